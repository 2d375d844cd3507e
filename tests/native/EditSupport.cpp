#include "tests/native/EditSupport.h"

#include <fstream>
#include <stdexcept>

#include "external/ZetClassificationXml/XmlDocument.h"
#include "external/ZetDirectories/ZetDirectories.h"

namespace zet::test {

using zet::cache::Level;
using zet::classification::Mapping;

void vDirectoriesInstall(const std::filesystem::path& root)
{
    zet::Directories::setInstance(
        std::make_unique<zet::FixedDirectories>(root / "sys", std::vector{root / "user"}, root / "project"));
}

std::filesystem::path levelFolder(const std::filesystem::path& root, Level level)
{
    switch (level) {
    case zet::cache::iSys:
        return root / "sys" / "Resources" / "Classification";
    case zet::cache::iUser:
        return root / "user" / "Classification";
    case zet::cache::iProject:
        break;
    }
    return root / "project" / "Classification";
}

void vLevelFileWrite(const std::filesystem::path& root, Level level, const Mapping& mapping)
{
    const std::filesystem::path folder = levelFolder(root, level);
    std::filesystem::create_directories(folder);
    Mapping copy = mapping;
    if (!zet::classification::XmlDocument(copy).boWrite((folder / (mapping.m_sId + ".xml")).string())) {
        throw std::runtime_error("cannot write a test fixture file");
    }
}

std::optional<Mapping> levelFileRead(const std::filesystem::path& root, Level level, const std::string& sId)
{
    std::ifstream stream(levelFolder(root, level) / (sId + ".xml"), std::ios::binary);
    Mapping mapping;
    if (!stream || !zet::classification::XmlDocument(mapping).boRead(stream)) {
        return std::nullopt;
    }
    return mapping;
}

Mapping mappingMake(const std::string& sId, const std::string& sSourceDefinition, const Pairs& pairs)
{
    Mapping mapping;
    mapping.m_sId = sId;
    mapping.m_sSourceDefinitionId = sSourceDefinition;
    mapping.m_sClassDefinitionId = sSourceDefinition + "-classified";
    mapping.m_sSourceRoot = "sourceRoot";
    mapping.m_sClassificationRoot = "classifiedRoot";
    mapping.m_sLayoutType = "layout";
    mapping.m_sClassificationFilter = "filter";
    mapping.m_boMultipleSource = true;
    for (const auto& [source, classified] : pairs) {
        mapping.vMappingAdd(source, classified);
    }
    return mapping;
}

Pairs pairsOf(const Mapping& mapping)
{
    Pairs pairs;
    for (const auto& [source, classifiedIds] : mapping.m_sourceToClassified) {
        for (const std::string& classified : classifiedIds) {
            pairs.emplace_back(source, classified);
        }
    }
    return pairs;
}

EditFixture::EditFixture()
{
    vDirectoriesInstall(m_dir.path());
    m_pAdmin = std::make_unique<CountingAdmin>();
}

EditFixture::~EditFixture()
{
    m_pAdmin.reset();
    zet::Directories::setInstance(nullptr);
}

} // namespace zet::test
