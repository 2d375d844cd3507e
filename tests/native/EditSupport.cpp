/*
 * Builds mapping documents in memory and carries them to and from level files with XmlDocument
 * alone, so a test can act as another editor or see what really reached the disk. LevelFolders
 * names the path in both directions: what vLevelFileWrite stores under the document's own id,
 * levelFileRead finds by that id.
 */
#include "tests/native/EditSupport.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "external/ZetClassificationXml/XmlDocument.h"
#include "external/ZetString/ZetString.h"

namespace zet::test {

using zet::cache::Level;
using zet::classification::Mapping;

Mapping documentMake(const std::string& sId, const std::string& sSourceDefinition, const Pairs& pairs)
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

std::string contentOf(const std::filesystem::path& file)
{
    // Binary mode keeps line ends as stored, so contents compare byte for byte on Windows too.
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

Pairs pairsOf(const Mapping& mapping)
{
    Pairs pairs;
    // A source with several classified ids gives one pair for each, and a source with none gives
    // no pair.
    for (const auto& [source, classifiedIds] : mapping.m_sourceToClassified) {
        for (const std::string& classified : classifiedIds) {
            pairs.emplace_back(source, classified);
        }
    }
    return pairs;
}

void vLevelFileWrite(const LevelFolders& folders, Level level, const Mapping& mapping)
{
    std::filesystem::create_directories(folders.folder(level));
    // XmlDocument works on the mapping it is given, as levelFileRead shows, so the caller's const
    // one is copied first.
    Mapping copy = mapping;
    if (!zet::classification::XmlDocument(copy).boWrite(zet::str::utf8FromPath(folders.file(level, mapping.m_sId)))) {
        throw std::runtime_error("cannot write a test fixture file");
    }
}

std::optional<Mapping> levelFileRead(const LevelFolders& folders, Level level, const std::string& sId)
{
    std::ifstream stream(folders.file(level, sId), std::ios::binary);
    Mapping mapping;
    // The stream is tested first, so a file that did not open is never parsed; a mapping left half
    // filled by a failed read is dropped.
    if (!stream || !zet::classification::XmlDocument(mapping).boRead(stream)) {
        return std::nullopt;
    }
    return mapping;
}

} // namespace zet::test
