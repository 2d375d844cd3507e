#pragma once
// Fixtures of the edit-access tests: an administrator over three fresh level folders, and direct
// reading and writing of level files past it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "external/ZetClassification/Mapping.h"
#include "tests/native/TestSupport.h"

namespace zet::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The root folder's layout, shared with the helper programs: sys/, user/ and project/ below it.
void vDirectoriesInstall(const std::filesystem::path& root);
// Where the administrator keeps the level's files below `root`.
std::filesystem::path levelFolder(const std::filesystem::path& root, zet::cache::Level level);
// Writes the level file past any administrator (creating its folder).
void vLevelFileWrite(const std::filesystem::path& root, zet::cache::Level level,
                     const zet::classification::Mapping& mapping);
// The level file as a document; nullopt when it is missing or no document of ours.
std::optional<zet::classification::Mapping> levelFileRead(const std::filesystem::path& root, zet::cache::Level level,
                                                          const std::string& sId);

// A document with the given fields and pairs.
zet::classification::Mapping mappingMake(const std::string& sId, const std::string& sSourceDefinition,
                                         const Pairs& pairs = {});
// Every (source, classified) pair of a document.
Pairs pairsOf(const zet::classification::Mapping& mapping);

// Counts the level files it reads, so a test can tell whether a refresh read anything.
class CountingAdmin : public zet::classification::Admin {
public:
    bool boReadLevel(std::istream& stream, const zet::cache::Level& level,
                     zet::classification::ClassificationCache& cache) override
    {
        ++m_reads;
        return Admin::boReadLevel(stream, level, cache);
    }
    int m_reads = 0;
};

class EditFixture {
public:
    EditFixture();
    EditFixture(const EditFixture&) = delete;
    EditFixture& operator=(const EditFixture&) = delete;
    ~EditFixture();

    const std::filesystem::path& root() const noexcept { return m_dir.path(); }
    std::filesystem::path folder(zet::cache::Level level) const { return levelFolder(root(), level); }
    std::filesystem::path file(zet::cache::Level level, const std::string& sId) const
    {
        return folder(level) / (sId + ".xml");
    }
    void vFileWrite(zet::cache::Level level, const zet::classification::Mapping& mapping) const
    {
        vLevelFileWrite(root(), level, mapping);
    }
    std::optional<zet::classification::Mapping> fileRead(zet::cache::Level level, const std::string& sId) const
    {
        return levelFileRead(root(), level, sId);
    }

    CountingAdmin& admin() { return *m_pAdmin; }

private:
    TempDir m_dir;
    std::unique_ptr<CountingAdmin> m_pAdmin;
};

} // namespace zet::test
