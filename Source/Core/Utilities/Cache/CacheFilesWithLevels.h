#pragma once
// The generic pieces under a classification's cache: its documents by level, the stamps that
// tell whether a level file changed since it was read, and the level folders with the file
// paths formed in them.

#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "Source/Core/Utilities/Cache/PlainFileName.h"
#include "diagnostics/ZetCheck.h"
#include "external/ZetString/ZetString.h"

namespace zet::utilities {

// The documents of one item, one per level. The registry that owns an instance never copies or
// moves it, so pointers to it and to its documents stay valid.
template <class Level, class Mapping>
class CacheLevels {
public:
    CacheLevels() = default;
    CacheLevels(const CacheLevels&) = delete;
    CacheLevels& operator=(const CacheLevels&) = delete;
    virtual ~CacheLevels() = default;

    // Told that the documents changed; derived caches rebuild what they derive from them.
    virtual void vRebuild() {}

    // The document of the highest level held, whose descriptive fields count for the whole item;
    // null when no level is held.
    const Mapping* getFirst() const noexcept
    {
        return m_levels.empty() ? nullptr : &m_levels.rbegin()->second;
    }

    // Stores the document at `level`, replacing the one there in place (its address stays), and
    // takes the item's id from it.
    void vLevelSet(const Level& level, const Mapping& mapping, bool boRebuild)
    {
        m_sId = mapping.m_sId;
        m_levels[level] = mapping;
        if (boRebuild) {
            vRebuild();
        }
    }
    // The same for a document the caller no longer needs: a freshly read file is not copied.
    void vLevelSet(const Level& level, Mapping&& mapping, bool boRebuild)
    {
        m_sId = mapping.m_sId;
        m_levels[level] = std::move(mapping);
        if (boRebuild) {
            vRebuild();
        }
    }

    // The document at `level`, an empty one inserted first when the level has none.
    Mapping& operator[](const Level& level) { return m_levels[level]; }

    // Drops the level's document, if any. Derived views are stale until vRebuild().
    void vLevelRemove(const Level& level) { m_levels.erase(level); }

    const std::map<Level, Mapping>& levels() const noexcept { return m_levels; }
    const std::string& sId() const noexcept { return m_sId; }

protected:
    std::string m_sId;
    std::map<Level, Mapping> m_levels;
};

// The file of one level and its last-write time as seen when it was last read or written.
// The file clock's epoch lies after every real file time, so real times are negative: the
// clock's minimum, not 0, is what is older than every real time. It stands both for "never read
// or reset" and for "the time could not be read".
class FileStamp {
public:
    static constexpr std::filesystem::file_time_type kNever = std::filesystem::file_time_type::min();

    FileStamp() = default;

    const std::filesystem::path& filePath() const noexcept { return m_filePath; }

    // Whether a file whose last-write time is now `current` must be read again. A time that
    // could not be read (kNever) never is.
    bool boOlderThan(std::filesystem::file_time_type current) const noexcept { return m_lastWriteTime < current; }

    // The next look reads the file again; the path stays.
    void vReset() noexcept { m_lastWriteTime = kNever; }

    std::filesystem::path m_filePath;
    std::filesystem::file_time_type m_lastWriteTime = kNever;
};

// The last-write time of the file at `path`, following symbolic links; FileStamp::kNever when it
// cannot be read (missing file, empty path, access error). Never throws.
std::filesystem::file_time_type lastWriteTimeGet(const std::filesystem::path& path) noexcept;

// Whether something (a file, a folder, anything) is at `path`, following symbolic links. An
// entry whose status cannot be determined counts as absent. Never throws.
bool boExists(const std::filesystem::path& path) noexcept;

// Whether a regular file is at `path`, following symbolic links. Never throws.
bool boIsRegularFile(const std::filesystem::path& path) noexcept;

// The stamps of one item by level. Every access to a level inserts its stamp, also through a
// constant object.
template <class Level>
class FileStampLevels {
public:
    // The recorded path of the level's file; empty until recorded.
    const std::filesystem::path& filePath(const Level& level) const { return m_stamps[level].m_filePath; }

    FileStamp& operator[](const Level& level) const { return m_stamps[level]; }

    // Renews the level's time from the file at its recorded path.
    void vStampUpdate(const Level& level) const
    {
        FileStamp& stamp = m_stamps[level];
        stamp.m_lastWriteTime = lastWriteTimeGet(stamp.m_filePath);
    }

    const std::map<Level, FileStamp>& stamps() const noexcept { return m_stamps; }

private:
    mutable std::map<Level, FileStamp> m_stamps;
};

// The folder of each level, and the file of an item at a level: the folder, the item's id and
// the extension. `T` is the cache of one item, filled by boReadLevel.
template <class T, class Level>
class CacheFilesAtLevels {
public:
    CacheFilesAtLevels(const CacheFilesAtLevels&) = delete;
    CacheFilesAtLevels& operator=(const CacheFilesAtLevels&) = delete;

    // The extension of the level files, without the dot.
    virtual std::filesystem::path fileExtension() const = 0;
    // Reads one level's document from `stream` into `cache`; false when nothing usable was read.
    virtual bool boReadLevel(std::istream& stream, const Level& level, T& cache) = 0;

    // A copy of the level's folder; empty (and reported) when the level has none.
    std::filesystem::path path(const Level& level) const
    {
        const auto folder = m_folders.find(level);
        ZET_CHECK(folder == m_folders.end(), "No path found at given level",
                  "zet::utilities::CacheFilesAtLevels<class zet::classification::CacheLevels<enum "
                  "zet::cache::Level>,enum zet::cache::Level>::path");
        return folder == m_folders.end() ? std::filesystem::path() : folder->second;
    }

    void vPathSet(const std::filesystem::path& folder, const Level& level) { m_folders[level] = folder; }

    // Creates the level's folder with its parents when nothing is at its path. Whatever is there
    // already, a regular file too, is left alone.
    void vCreateFolderIfNotAtLevel(const Level& level)
    {
        const std::filesystem::path folder = path(level);
        if (!boExists(folder)) {
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
        }
        ZET_CHECK(!boExists(folder), "Didn't manage to create folder",
                  "zet::utilities::CacheFilesAtLevels<class zet::classification::CacheLevels<enum "
                  "zet::cache::Level>,enum zet::cache::Level>::vCreateFolderIfNotAtLevel");
    }

    // The file of the item `sId` at `level` as loading records it: the id appended to the folder
    // as a path element, then "." and the extension. Empty when the id is no plain file name or
    // the level has no folder: such an id or level has no file, and nothing outside the level
    // folders (nor a file relative to the current directory) is ever named.
    std::filesystem::path filePathAt(const Level& level, std::string_view sId) const
    {
        if (!boIsPlainFileName(sId)) {
            return {};
        }
        std::filesystem::path file = path(level);
        if (file.empty()) {
            return file;
        }
        file /= zet::str::pathFromUtf8(sId);
        file += ".";
        file += fileExtension();
        return file;
    }

    // The same file as creation names it: the folder's text, "/", the id, "." and the extension,
    // joined as text. On this platform "/" is the separator, so both forms name one file.
    std::filesystem::path filePathJoinedAt(const Level& level, std::string_view sId) const
    {
        if (!boIsPlainFileName(sId)) {
            return {};
        }
        const std::filesystem::path folder = path(level);
        if (folder.empty()) {
            return {};
        }
        std::string text = zet::str::utf8FromPath(folder);
        text += '/';
        text += sId;
        text += '.';
        text += zet::str::utf8FromPath(fileExtension());
        return zet::str::pathFromUtf8(text);
    }

    const std::map<Level, std::filesystem::path>& folders() const noexcept { return m_folders; }

protected:
    CacheFilesAtLevels() = default;
    // Not virtual: the administrator built on this is destroyed through its own interface.
    ~CacheFilesAtLevels() = default;

    std::map<Level, std::filesystem::path> m_folders;
};

} // namespace zet::utilities
