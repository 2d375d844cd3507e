#pragma once
// The generic base of an edit access over one item's level cache: it knows the cache and the
// stamps it works on and holds at most one file lock per level. A lock, once taken, is held until
// the edit access is destroyed; the locks are the only exclusion between edit accesses, in this
// process and in others.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "Libraries/CacheAdmin/ReadersWriterLock.h"
#include "Source/Core/Utilities/Cache/CacheFilesWithLevels.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "diagnostics/ZetCheck.h"
#include "external/ZetUtilities/FileLock.h"
#include "external/ZetUtilities/FileSystem.h"

namespace zet::cache {

namespace testing {
// Called by a waiting boLock after each try that found the file held, before it sleeps: where the
// other editor's work ends in a test. Empty: nothing. For tests only: set it while no lock waits.
inline std::function<void()>& lockRetryHook()
{
    static std::function<void()> hook;
    return hook;
}
} // namespace testing

template <class T>
class CacheWriteAccess {
public:
    using Stamps = zet::utilities::FileStampLevels<Level>;
    using Locks = std::map<Level, std::unique_ptr<zet::utilities::FileLock>>;

    // Over the cache and stamps of one item, which belong to the administrator that issued this
    // object and must outlive it. Takes no lock.
    CacheWriteAccess(T* pCache, Stamps* pFileStamps) noexcept : m_pCache(pCache), m_pFileStamps(pFileStamps) {}
    // Takes over every lock of `other`, which is left holding none.
    CacheWriteAccess(CacheWriteAccess&& other) noexcept
        : m_pCache(other.m_pCache),
          m_pFileStamps(other.m_pFileStamps),
          m_locks(std::exchange(other.m_locks, {})),
          m_lastRefusal(other.m_lastRefusal),
          m_sameFileLevel(other.m_sameFileLevel),
          m_lastLockReason(std::move(other.m_lastLockReason))
    {
    }
    CacheWriteAccess(const CacheWriteAccess&) = delete;
    CacheWriteAccess& operator=(const CacheWriteAccess&) = delete;
    CacheWriteAccess& operator=(CacheWriteAccess&&) = delete;
    // Releases every lock. A derived class writes its documents before this runs.
    virtual ~CacheWriteAccess() = default;

    // Makes sure the level has a file before it is locked; guards the shared state itself.
    virtual void vCreateFileIfNotAtLevel(const Level& level) = 0;
    // Passed on to the file lock as its binary flag.
    virtual bool isBinary() const = 0;

    // true when this call took the level's lock; false when it was already locked by this object
    // or the lock could not be taken (another editor holds the file, or there is no file), when
    // the file is also another level's file (an edit of one would be an edit of both, and a save,
    // which replaces the name as every crash-safe writer does, would part them), or when the
    // locked file turned out to be one that must not be edited (boLevelLocked).
    bool boLock(const Level& level)
    {
        m_lastLockReason = {};
        m_createFailure = {};
        const bool boTaken = boLockTry(level);
        if (m_lastRefusal == zet::utilities::FileLock::Refusal::eNone) {
            m_lastLockReason = {};
        } else if (m_lastRefusal == zet::utilities::FileLock::Refusal::eMissing && m_createFailure.boFailed()) {
            // The file was to be made and could not be: that is why there was none to lock.
            m_lastLockReason = m_createFailure;
        } else if (!m_lastLockReason.boFailed()) {
            std::filesystem::path file;
            {
                const auto guard = sharedStateLock();
                file = m_pFileStamps->filePath(level);
            }
            m_lastLockReason = zet::utilities::FileLock::reasonOf(m_lastRefusal, file);
        }
        return boTaken;
    }

    // boLock, tried again while another editor holds the file (eHeld) until it is taken or
    // `timeout` has passed, as a host would retry; every other refusal answers at once. Between
    // tries it sleeps, a little longer each time up to a bound, and holds nothing the
    // administrator's other callers need meanwhile.
    bool boLock(const Level& level, std::chrono::milliseconds timeout)
    {
        constexpr auto kLongestPause = std::chrono::milliseconds(50);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (boLock(level)) return true;
            if (m_lastRefusal != zet::utilities::FileLock::Refusal::eHeld) return false;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            if (testing::lockRetryHook()) testing::lockRetryHook()();
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, kLongestPause);
        }
    }

    // Why the last boLock took no lock, in words: the system's error (code and text) where the
    // file system failed or the file could not be made, else ours for the refusal; nothing failed
    // when lastLockRefusal() is eNone.
    const zet::utilities::FileFailure& lastLockReason() const noexcept { return m_lastLockReason; }

    bool boIsLocked(const Level& level) const
    {
        const auto entry = m_locks.find(level);
        return entry != m_locks.end() && entry->second != nullptr;
    }

private:
    bool boLockTry(const Level& level)
    {
        ZET_CHECK(level == iSys, "Not allowed to edit on sys",
                  "zet::cache::CacheWriteAccess<class zet::classification::CacheLevels<enum "
                  "zet::cache::Level> >::boLock");
        if (boIsLocked(level)) {
            m_lastRefusal = zet::utilities::FileLock::Refusal::eNone;
            return false;
        }
        {
            const auto guard = sharedStateLock();
            if (boHeldByAnother(level)) {
                return false;
            }
        }
        {
            std::filesystem::path file;
            {
                const auto guard = sharedStateLock();
                file = m_pFileStamps->filePath(level);
            }
            // Before anything below opens the level file: where the holder's save must find the
            // old file closed, a poll that opens it, again and again, can make that save fail.
            if (zet::utilities::FileLock::boGuardHeldForWriting(file)) {
                m_lastRefusal = zet::utilities::FileLock::Refusal::eHeld;
                return false;
            }
        }
        m_lastRefusal = zet::utilities::FileLock::Refusal::eFailed;
        m_pCreatedLock.reset();
        vCreateFileIfNotAtLevel(level);
        // A file that this object created is locked already, from before it carried its name.
        std::unique_ptr<zet::utilities::FileLock> pLock = std::move(m_pCreatedLock);
        const bool boBinary = isBinary();
        std::filesystem::path file;
        {
            const auto guard = sharedStateLock();
            file = m_pFileStamps->filePath(level);
            if (boSameFileAsAnother(level)) {
                return false;
            }
        }
        if (pLock) {
            m_lastRefusal = zet::utilities::FileLock::Refusal::eNone;
        } else {
            pLock = zet::utilities::FileLock::tryLock(file, boBinary, zet::utilities::FileLock::Access(1),
                                                      m_lastRefusal, m_lastLockReason);
            if (m_lastRefusal == zet::utilities::FileLock::Refusal::eOtherName) {
                std::filesystem::path other;
                zet::utilities::exactNameAt(file, &other);
                ZET_CHECK(true, zet::utilities::sOtherNameReason(other),
                          "zet::cache::CacheWriteAccess<class zet::classification::CacheLevels<enum "
                          "zet::cache::Level> >::boLock");
            }
        }
        if (!pLock) {
            return false;
        }
        const auto entry = m_locks.emplace(level, std::move(pLock)).first;
        bool boEditable = false;
        try {
            boEditable = boLevelLocked(level);
        } catch (...) {
            m_locks.erase(entry);
            throw;
        }
        if (!boEditable) {
            m_locks.erase(entry);
            if (m_lastRefusal == zet::utilities::FileLock::Refusal::eNone) {
                m_lastRefusal = zet::utilities::FileLock::Refusal::eFailed;
            }
        }
        return boEditable;
    }

public:
    // Why the last boLock took no lock: eHeld when another editor holds the file, eMissing when
    // there is no file to lock, eSameFile when the file is also the file of sameFileLevel(),
    // eOtherName when the path finds a file of another name (another id's, where case is ignored),
    // eFailed when the file system failed or refused the lock (or the locked file could not be
    // read); eNone after a boLock that took it or found it held by this object, and before any.
    zet::utilities::FileLock::Refusal lastLockRefusal() const noexcept { return m_lastRefusal; }
    // After eSameFile: the other level whose file it is.
    Level sameFileLevel() const noexcept { return m_sameFileLevel; }

protected:
    // Guards the cache and stamps, which are shared with the administrator and its queries on
    // other threads, for the duration of one piece of work on them; never taken while held. An
    // empty lock by default.
    virtual ExclusiveLock sharedStateLock() { return {}; }
    // Whether another edit access over the same cache holds the level (the file it locked may have
    // been renamed over by a program outside, so that this one's lock found no one holding the
    // new file): its document is that editor's, and this object must not take it. Sets the refusal
    // eHeld when so. The caller holds the shared state.
    bool boHeldByAnother(const Level& level)
    {
        if (!(*m_pFileStamps)[level].boHeld()) {
            return false;
        }
        m_lastRefusal = zet::utilities::FileLock::Refusal::eHeld;
        return true;
    }
    // Whether the level's file is the very file of another level (the same identity in every
    // field, as each path leads to it: on Windows, where the volume is left out, the file index
    // alone could repeat on another volume); sets the refusal eSameFile and sameFileLevel() when
    // so, and reports it. The caller holds the shared state.
    bool boSameFileAsAnother(const Level& level)
    {
        zet::utilities::FileIdentity file;
        if (zet::utilities::identityAt(m_pFileStamps->filePath(level), file) != zet::utilities::FileError::eNone ||
            file.m_inode == 0) {
            return false;
        }
        for (const auto& [other, stamp] : m_pFileStamps->stamps()) {
            zet::utilities::FileIdentity otherFile;
            if (other == level || stamp.filePath().empty() ||
                zet::utilities::identityAt(stamp.filePath(), otherFile) != zet::utilities::FileError::eNone ||
                otherFile != file) {
                continue;
            }
            ZET_CHECK(true, "The level's file is another level's file too; it is not locked",
                      "zet::cache::CacheWriteAccess<class zet::classification::CacheLevels<enum "
                      "zet::cache::Level> >::boLock");
            m_lastRefusal = zet::utilities::FileLock::Refusal::eSameFile;
            m_sameFileLevel = other;
            return true;
        }
        return false;
    }
    // Called by boLock right after the level's lock was taken, before any edit can be made at it;
    // guards the shared state itself. false releases the lock again: the level is not locked (for
    // the reason it sets in m_lastRefusal, else eFailed).
    virtual bool boLevelLocked(const Level& level)
    {
        static_cast<void>(level);
        return true;
    }

    T* m_pCache;
    Stamps* m_pFileStamps;
    Locks m_locks;
    // Set by vCreateFileIfNotAtLevel when it brought the level's file into being, locked; taken
    // over by boLock at once.
    std::unique_ptr<zet::utilities::FileLock> m_pCreatedLock;
    zet::utilities::FileLock::Refusal m_lastRefusal = zet::utilities::FileLock::Refusal::eNone;
    Level m_sameFileLevel = iSys;
    // Why the last boLock took no lock (see lastLockReason); boLevelLocked may set it.
    zet::utilities::FileFailure m_lastLockReason;
    // Set by vCreateFileIfNotAtLevel when it could not bring the level's file into being.
    zet::utilities::FileFailure m_createFailure;
};

} // namespace zet::cache
