#pragma once
// Fixtures of the edit-access tests: an administrator over fresh level folders, and reading and
// writing level files past it.

#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>
#include <string_view>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "external/ZetClassification/Mapping.h"
#include "tests/native/LevelFilesSupport.h"

namespace zet::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A document with every descriptive field set (the classified definition is the source
// definition followed by "-classified") and the given pairs.
zet::classification::Mapping documentMake(const std::string& sId, const std::string& sSourceDefinition,
                                          const Pairs& pairs = {});
// The whole content of a file, empty when it cannot be read.
std::string contentOf(const std::filesystem::path& file);
// Every (source, classified) pair of a document, in order.
Pairs pairsOf(const zet::classification::Mapping& mapping);

// Writes the level file as another editor would, past every administrator: its last-write time
// is the clock's, later than any time the file had.
void vLevelFileWrite(const LevelFolders& folders, zet::cache::Level level, const zet::classification::Mapping& mapping);
// The level file as a document; nullopt when it is missing or no document of ours.
std::optional<zet::classification::Mapping> levelFileRead(const LevelFolders& folders, zet::cache::Level level,
                                                          const std::string& sId);

// Counts the level files it reads, so that a test can tell whether a refresh read anything.
class CountingAdmin : public zet::classification::Admin {
public:
    bool boReadLevel(std::istream& stream, const zet::cache::Level& level,
                     zet::classification::ClassificationCache& cache) override
    {
        ++m_reads;
        return Admin::boReadLevel(stream, level, cache);
    }
    // The stamp of a level, as the administrator keeps it.
    zet::utilities::FileStamp stampGet(std::string_view sId, zet::cache::Level level)
    {
        const zet::cache::ExclusiveLock lock = sharedState().sharedLockGet();
        return fileStampsGet(sId)[level];
    }
    int m_reads = 0;
};

// Level folders and an administrator built over them.
class EditFixture {
public:
    EditFixture() : m_pAdmin(std::make_unique<CountingAdmin>()) {}

    const std::filesystem::path& root() const noexcept { return m_folders.root(); }
    std::filesystem::path folder(zet::cache::Level level) const { return m_folders.folder(level); }
    std::filesystem::path file(zet::cache::Level level, const std::string& sId) const
    {
        return m_folders.file(level, sId);
    }
    void vFileWrite(zet::cache::Level level, const zet::classification::Mapping& mapping) const
    {
        vLevelFileWrite(m_folders, level, mapping);
    }
    std::optional<zet::classification::Mapping> fileRead(zet::cache::Level level, const std::string& sId) const
    {
        return levelFileRead(m_folders, level, sId);
    }

    CountingAdmin& admin() { return *m_pAdmin; }

private:
    LevelFolders m_folders;
    std::unique_ptr<CountingAdmin> m_pAdmin;
};

} // namespace zet::test
