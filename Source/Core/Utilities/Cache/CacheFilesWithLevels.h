#pragma once
// The generic pieces under a classification's cache: its documents by level, the stamps that
// tell whether a level file changed since it was read, and the level folders with the file
// paths formed in them.

#include <cstddef>
#include <cstdint>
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
#include "external/ZetUtilities/FileSystem.h"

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

    // Whether a document of `level` is held: a level whose file was missing or unreadable is not.
    bool boHasLevel(const Level& level) const { return m_levels.find(level) != m_levels.end(); }
    const std::map<Level, Mapping>& levels() const noexcept { return m_levels; }
    const std::string& sId() const noexcept { return m_sId; }

protected:
    std::string m_sId;
    std::map<Level, Mapping> m_levels;
};

// The file of one level and what the file system said of the version last read or written:
// device and inode, size, last-write and status-change times, and a hash of its bytes. A level is
// read again whenever the file at its path may not be that version; a deleted file is not (its
// cached document stays). The file clock's epoch lies after every real file time, so real times
// are negative: the clock's minimum, not 0, is what is older than every real time. It stands both
// for "never read or reset" and for "the time could not be read".
class FileStamp {
public:
    static constexpr std::filesystem::file_time_type kNever = std::filesystem::file_time_type::min();

    FileStamp() = default;

    const std::filesystem::path& filePath() const noexcept { return m_filePath; }

    // The version this stamp describes; a never-read or reset stamp matches no real file.
    FileIdentity identity() const noexcept
    {
        return {m_device, m_inode, m_size, m_lastWriteTime, m_statusChangeTime};
    }
    // Whether the file whose identity is now `current` may be another version than this stamp's.
    bool boDiffers(const FileIdentity& current) const noexcept { return m_lastWriteTime == kNever || identity() != current; }
    // Whether an equal identity does not prove the same version (see boTimesMayRepeat): then the
    // content decides, so the file is read and its hash compared.
    bool boContentDecides() const noexcept { return m_boTimesMayRepeat; }
    // Whether the file whose identity is now `current` is to be read to tell: its identity differs,
    // or an equal one proves nothing.
    bool boToBeRead(const FileIdentity& current) const noexcept { return boDiffers(current) || boContentDecides(); }

    // Whether a live edit access holds the level: then its document is the truth, and no refresh
    // reads the file again behind the editor's back (a program outside may have touched it or
    // rewritten the same bytes; the editor's unsaved edits must survive that).
    bool boHeld() const noexcept { return m_boHeld; }
    void vHold() noexcept { m_boHeld = true; }
    // The edit access ended: nothing vouches any more for the file being what the editor last read
    // or wrote, so the next refresh reads it and compares its content.
    void vRelease() noexcept
    {
        m_boHeld = false;
        m_boTimesMayRepeat = true;
    }
    bool boContentEquals(std::size_t hash) const noexcept { return m_boContentKnown && m_contentHash == hash; }

    // Records the version read or written: its identity, the hash of its bytes, and whether its
    // times may repeat.
    void vRecord(const FileIdentity& identity, std::size_t hash, bool boTimesMayRepeat) noexcept
    {
        vRecord(identity, boTimesMayRepeat);
        m_contentHash = hash;
        m_boContentKnown = true;
    }
    // The same for a version whose bytes are not known: its content never proves it unchanged.
    void vRecord(const FileIdentity& identity, bool boTimesMayRepeat) noexcept
    {
        m_device = identity.m_device;
        m_inode = identity.m_inode;
        m_size = identity.m_size;
        m_lastWriteTime = identity.m_lastWriteTime;
        m_statusChangeTime = identity.m_statusChangeTime;
        m_contentHash = 0;
        m_boContentKnown = false;
        m_boTimesMayRepeat = boTimesMayRepeat;
    }

    // The next look reads the file again; the path stays.
    void vReset() noexcept { vRecord(FileIdentity{}, false); }

    std::filesystem::path m_filePath;
    std::filesystem::file_time_type m_lastWriteTime = kNever;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::uint64_t m_size = 0;
    std::filesystem::file_time_type m_statusChangeTime = kNever;
    std::size_t m_contentHash = 0;
    bool m_boContentKnown = false;
    bool m_boTimesMayRepeat = false;
    // Neither recording nor resetting changes it: only the edit access's end does.
    bool m_boHeld = false;
};

// The last-write time of the file at `path`, following symbolic links; FileStamp::kNever when it
// cannot be read (missing file, empty path, access error). Never throws.
std::filesystem::file_time_type lastWriteTimeGet(const std::filesystem::path& path) noexcept;

// Whether something (a file, a folder, anything) is at `path`, following symbolic links. An
// entry whose status cannot be determined counts as absent. Never throws.
bool boExists(const std::filesystem::path& path) noexcept;

// Whether a regular file is at `path`, following symbolic links. Never throws.
bool boIsRegularFile(const std::filesystem::path& path) noexcept;

// What is reported when the entry at an item's level path carries another name (exactNameAt says
// eOtherName, and `other` is that name, empty when unknown): ids keep their case, so that file is
// another item's, and it is neither read, locked, created over nor replaced.
inline std::string sOtherNameReason(const std::filesystem::path& other)
{
    const std::string sOther = zet::str::utf8FromPath(other);
    const std::string sWhich = sOther.empty() ? std::string("a file of another name") : "\"" + sOther + "\"";
    return "Another file answers to this name at this level: " + sWhich +
           "; ids keep their case, so it is not this classification's file and was left alone.";
}

// The stamps of one item by level. Every access to a level inserts its stamp, also through a
// constant object.
template <class Level>
class FileStampLevels {
public:
    // The recorded path of the level's file; empty until recorded.
    const std::filesystem::path& filePath(const Level& level) const { return m_stamps[level].m_filePath; }

    FileStamp& operator[](const Level& level) const { return m_stamps[level]; }

    // Records what is at the level's recorded path now, whose bytes are unknown (so that their
    // content never proves it unchanged); a reset stamp when nothing can be seen there.
    void vStampUpdate(const Level& level) const
    {
        FileStamp& stamp = m_stamps[level];
        FileIdentity identity;
        if (identityAt(stamp.m_filePath, identity) == FileError::eMissing || identity == FileIdentity{}) {
            stamp.vReset();
            return;
        }
        stamp.vRecord(identity, true);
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
    // Around the reading of one item's level files: a reader that can make one read cheaper for
    // the next gets ready, and lets go at the end. Nothing by default.
    virtual void vLevelReadsBegin() {}
    virtual void vLevelReadsEnd() noexcept {}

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
