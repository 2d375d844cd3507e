#pragma once
// The generic part of an administrator of level caches: the registry of caches by id, the file
// stamps by id, the one readers-writer lock over both, and loading an item's changed level files
// into its cache.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "Libraries/CacheAdmin/ReadersWriterLock.h"
#include "Source/Core/Utilities/Cache/CacheFilesWithLevels.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "external/ZetString/ZetString.h"
#include "external/ZetUtilities/FileLock.h"
#include "external/ZetUtilities/FileSystem.h"

namespace zet::cache {

// `T` is the cache of one item; it offers vRebuild() and vLevelRemove(level) and is default
// constructible. Registry entries are never removed, so references to them stay valid for the
// administrator's life.
template <class T>
class CacheAdminBase : public zet::utilities::CacheFilesAtLevels<T, Level> {
public:
    using Stamps = zet::utilities::FileStampLevels<Level>;

    // Drops the project level of `sId`, so that the next refresh reads it again. The caller holds
    // m_mutex.
    virtual void vResetProjectLevel(const std::string& sId) { vLevelReset(iProject, sId); }
    // The folder inside each level's directory that holds the files.
    virtual std::string sSubfolder() const = 0;

    // Sets the project folder to `directory` / sSubfolder(); see vLevelFolderSet.
    void vProjectFolderSet(const std::filesystem::path& directory)
    {
        std::filesystem::path folder = directory;
        folder /= zet::str::pathFromUtf8(sSubfolder());
        vLevelFolderSet(iProject, zet::str::utf8FromPath(folder));
    }

    // Sets the folder of `level` and drops that level from every registered item, so that the
    // next refresh reads it from the new folder. Takes m_mutex: never call it with m_mutex held.
    void vLevelFolderSet(Level level, const std::string& sFolder)
    {
        std::lock_guard lock(m_mutex);
        // Under the lock: readers of the folders hold it shared.
        this->vPathSet(zet::str::pathFromUtf8(sFolder), level);
        for (const auto& entry : m_caches) {
            vLevelReset(level, entry.first);
        }
    }

    // What the level's cached document is, compared with the file read (the one that the caller
    // has locked, or the one at the path).
    enum class LockedLevel {
        eCurrent,    // the document is the file's
        eReloaded,   // the file held another version, which is now the level's document
        eUnreadable, // the file holds another version that cannot be read
    };

protected:
    CacheAdminBase() = default;
    ~CacheAdminBase() = default;

    // Everything below is called with m_mutex held and takes no lock: held exclusively for what
    // changes the registry, a cache or a stamp; shared suffices for pCacheFind.

    // Reads every level file of `sId` that changed since its stamp, highest level first, and
    // rebuilds the merged view once if anything was read.
    void vRefresh(std::string_view sId) { boRefreshLevels(sId); }

    // vRefresh, telling whether a level was read.
    bool boRefreshLevels(std::string_view sId)
    {
        bool boChanged = false;
        {
            // Let go before the rebuild, which needs the memory more than a next read would.
            this->vLevelReadsBegin();
            struct ReadsEnd {
                CacheAdminBase& admin;
                ~ReadsEnd() { admin.vLevelReadsEnd(); }
            } const readsEnd{*this};
            for (auto folder = this->m_folders.rbegin(); folder != this->m_folders.rend(); ++folder) {
                if (!folder->second.empty() && boLoadLevel(sId, folder->first)) {
                    boChanged = true;
                }
            }
        }
        if (boChanged) {
            cacheAt(sId).vRebuild();
        }
        return boChanged;
    }

    // Reads the level's file of `sId` when it may not be the version its stamp describes: its
    // identity differs, or the file is so young that an equal identity proves nothing, and then
    // its content decides (so that the last of two saves within one tick of a coarse clock, on an
    // inode number given again, is not missed). The id is registered as soon as the file is to be
    // read, also when reading then fails, and the stamp only changes after a successful read, so
    // a failed file is tried again next time. A missing file, or one whose status cannot be told,
    // is not read: the level keeps what it holds. Nor is a level that a live edit access holds:
    // its document is the editor's until the access ends.
    bool boLoadLevel(std::string_view sId, Level level)
    {
        vFilePathSetIfEmpty(sId, level);
        const auto stamps = m_fileStamps.find(sId);
        if (stamps == m_fileStamps.end()) {
            return false;
        }
        zet::utilities::FileStamp& stamp = stamps->second[level];
        if (stamp.m_filePath.empty() || stamp.boHeld()) {
            return false;
        }
        zet::utilities::FileIdentity current;
        const zet::utilities::FileError found = zet::utilities::identityAt(stamp.m_filePath, current);
        if (found == zet::utilities::FileError::eMissing || found == zet::utilities::FileError::eFailed ||
            !stamp.boToBeRead(current)) {
            return false;
        }
        // A file that the path finds under another name (in another case) is not this id's.
        if (zet::utilities::exactNameAt(stamp.m_filePath) == zet::utilities::FileError::eOtherName) {
            return false;
        }
        T& cache = cacheAt(sId);
        // Whatever else carries the name (a folder, a pipe, a device) counts as present but is
        // not opened.
        if (found == zet::utilities::FileError::eNotRegular) {
            return false;
        }
        // The stamp is what the descriptor read from said of itself, never what the path names
        // after the read: another editor may have saved a new version meanwhile.
        std::string bytes;
        zet::utilities::FileIdentity read;
        const auto seen = zet::utilities::fileClockNow();
        if (zet::utilities::fileRead(stamp.m_filePath, bytes, read) != zet::utilities::FileError::eNone) {
            return false;
        }
        return versionTaken(stamp, level, cache, std::move(bytes), read, seen) == LockedLevel::eReloaded;
    }

    // Makes the level's document of `sId` the locked file's, read through the lock (the file at
    // the path, which nobody else can replace now). Where the stamp's identity cannot prove the
    // version, the bytes' hash decides. The caller rebuilds the merged view after eReloaded.
    LockedLevel lockedLevelRefresh(std::string_view sId, Level level, const zet::utilities::FileLock& lock)
    {
        zet::utilities::FileStamp& stamp = fileStampsGet(sId)[level];
        zet::utilities::FileIdentity current;
        if (!lock.boIdentityGet(current)) {
            return LockedLevel::eUnreadable;
        }
        if (!stamp.boToBeRead(current)) {
            // The lock's commit then knows what it replaces without reading it.
            if (stamp.m_boContentKnown) {
                lock.vContentKnown(stamp.m_contentHash);
            }
            return LockedLevel::eCurrent;
        }
        std::string bytes;
        zet::utilities::FileIdentity read;
        const auto seen = zet::utilities::fileClockNow();
        if (lock.read(bytes, read) != zet::utilities::FileError::eNone) {
            return LockedLevel::eUnreadable;
        }
        return versionTaken(stamp, level, cacheAt(sId), std::move(bytes), read, seen);
    }

    // Records the level's file path of `sId` once. An id that is no plain file name gets no stamps
    // entry and no path: it has no file.
    void vFilePathSetIfEmpty(std::string_view sId, Level level)
    {
        const auto stamps = m_fileStamps.find(sId);
        if (stamps != m_fileStamps.end() && !stamps->second.filePath(level).empty()) {
            return;
        }
        std::filesystem::path file = this->filePathAt(level, sId);
        if (file.empty()) {
            return;
        }
        fileStampsGet(sId)[level].m_filePath = std::move(file);
    }

    // The stamps of `sId`, inserted empty when absent.
    Stamps& fileStampsGet(std::string_view sId)
    {
        auto stamps = m_fileStamps.find(sId);
        if (stamps == m_fileStamps.end()) {
            stamps = m_fileStamps.try_emplace(std::string(sId)).first;
        }
        return stamps->second;
    }

    // The registry entry of `sId`, inserted empty when absent.
    T& cacheAt(std::string_view sId)
    {
        auto cache = m_caches.find(sId);
        if (cache == m_caches.end()) {
            cache = m_caches.try_emplace(std::string(sId)).first;
        }
        return cache->second;
    }

    // The registry entry of `sId`, or null; allocates nothing.
    T* pCacheFind(std::string_view sId)
    {
        const auto cache = m_caches.find(sId);
        return cache == m_caches.end() ? nullptr : &cache->second;
    }

    // Drops the level's document of `sId` and zeroes its stamp (the path stays), so that the next
    // refresh reads the level again.
    void vLevelReset(Level level, std::string_view sId)
    {
        if (T* pCache = pCacheFind(sId)) {
            pCache->vLevelRemove(level);
            pCache->vRebuild();
        } else {
            cacheAt(sId);
        }
        fileStampsGet(sId)[level].vReset();
    }

    std::map<std::string, Stamps, std::less<>> m_fileStamps;
    std::map<std::string, T, std::less<>> m_caches;
    // Writers (loading, refreshes, creations, edits, folder changes) hold it exclusively; queries
    // of what is registered hold it shared and run beside each other.
    ReadersWriterLock m_mutex;

private:
    // One version's bytes, read (seen at `seen`) from the level's file: when they are the stamp's
    // own version (the same identity and content), only the stamp learns whether its times may
    // still repeat; otherwise they become the level's document and the stamp describes them.
    // eUnreadable, and the stamp unchanged, when they are no document.
    LockedLevel versionTaken(zet::utilities::FileStamp& stamp, Level level, T& cache, std::string&& bytes,
                             const zet::utilities::FileIdentity& identity, std::filesystem::file_time_type seen)
    {
        const std::size_t hash = zet::utilities::contentHash(bytes);
        const bool boTimesMayRepeat = zet::utilities::boTimesMayRepeat(identity, seen);
        if (!stamp.boDiffers(identity) && stamp.boContentEquals(hash)) {
            stamp.vRecord(identity, hash, boTimesMayRepeat);
            return LockedLevel::eCurrent;
        }
        std::istringstream stream(std::move(bytes));
        if (!this->boReadLevel(stream, level, cache)) {
            return LockedLevel::eUnreadable;
        }
        stamp.vRecord(identity, hash, boTimesMayRepeat);
        return LockedLevel::eReloaded;
    }
};

} // namespace zet::cache
