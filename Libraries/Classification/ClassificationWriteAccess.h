#pragma once
// Edit access to one classification: lock the user or project level, change its mappings (seen
// by lookups at once), and have every locked level written back when the access ends or when
// boSave() is called.

#include <array>
#include <mutex>
#include <cstdint>
#include <string>
#include <string_view>

#include "Libraries/CacheAdmin/CacheWriteAccess.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "Source/Resource/Classification/ClassificationCacheLevels.h"

namespace zet::classification {

class Admin;
class EditorSharedState;

// The cache entry and stamps it edits belong to the administrator's registry, which queries on
// other threads read under the administrator's mutex; so every piece of work on them here takes
// that mutex too (never while it is held: construction takes none). One edit access is used by
// one thread at a time; its destructor may run on any thread.
class WriteAccess : public zet::cache::CacheWriteAccess<CacheLevels<zet::cache::Level>> {
public:
    using Base = zet::cache::CacheWriteAccess<CacheLevels<zet::cache::Level>>;

    // Over the registry entry and the stamps of `sClassificationMappingId` in `admin`, which must
    // outlive this object. Called by Admin::writeAccessGet with the mutex held; locks nothing.
    WriteAccess(CacheLevels<zet::cache::Level>& cache, Stamps& fileStamps, EditorSharedState& admin,
                std::string_view sClassificationMappingId);
    WriteAccess(WriteAccess&& other) noexcept;
    // Writes every locked level edited since its last successful write (as boSave does,
    // reporting a failure), then releases the locks. A level whose write failed has its stamp
    // cleared, so that the next refresh reads what the disk holds rather than keep showing edits
    // that are on no disk; every other level's next refresh compares the file's content with what
    // this object last read or wrote, since no refresh looked at the file while it was locked.
    ~WriteAccess() override;

    void vCreateFileIfNotAtLevel(const zet::cache::Level& level) override;
    bool isBinary() const override;

    // Each edit needs the level locked by this object; otherwise it is reported and nothing
    // changes. The merged view is rebuilt at once; nothing is written to disk.
    bool boAddMapping(const std::string& sSourceId, const std::string& sClassId, zet::cache::Level level);
    bool boSetMapping(const std::string& sSourceId, const std::string& sClassId, zet::cache::Level level);
    // Lists the source id with no classified id at the level: the merged view then gives it an
    // empty set, whatever the levels below list for it.
    bool boHideSource(const std::string& sSourceId, zet::cache::Level level);
    void vMappingRemove(const std::string& sSourceId, const std::string& sClassId, zet::cache::Level level);
    void vMappedToSourceRemove(const std::string& sSourceId, zet::cache::Level level);
    void vMappedToClassifiedRemove(const std::string& sClassId, zet::cache::Level level);

    // Writes every locked level edited since its last successful write now, crash-safely, and
    // keeps the locks; an unchanged level is on disk already. true when every write succeeded; a
    // failure is also reported. A level whose write failed keeps its old file, and its edits stay
    // in the cache to be saved again. Every level is tried; an exception while one was written
    // leaves this once all were tried.
    bool boSave();
    // Why the last boSave (or the end) left a level unwritten: eChangedOutside when a program that
    // takes no lock replaced or rewrote a locked file (its content is kept, the edits stay here),
    // else eWriteFailed; eNone after a save that wrote everything, and before any.
    zet::utilities::FileLock::CommitFailure lastSaveFailure() const noexcept { return m_lastSaveFailure; }
    // Why the last boSave left the level unwritten, in words: the system's error of the call that
    // failed (code, text and the level's file), or ours for an outsider's change; nothing failed
    // when that save wrote the level or had nothing to write there, and before any.
    const zet::utilities::FileFailure& lastSaveReason(zet::cache::Level level) const noexcept;
    // The same for the first level (from the highest) that the last boSave left unwritten.
    const zet::utilities::FileFailure& lastSaveReason() const noexcept;

    // Ends the edit without writing: every level edited since its last successful write goes
    // back to what its file holds (read again through the lock; a file that cannot be read is
    // dropped from the cache, to be read by the next refresh), the merged view is rebuilt, and
    // every lock is released. What boSave wrote stays written. The end then writes nothing; the
    // object may lock again.
    void vDiscard();

protected:
    zet::cache::ExclusiveLock sharedStateLock() override;
    // Another editor may have saved the level between the refresh that issued this object and
    // the lock: its file is read again when it is newer than the stamp, and the merged view
    // rebuilt, so that the end does not write a stale document over that save. A newer file that
    // cannot be read (not a document of ours: a later format, or damaged) is reported and not
    // kept locked, since whatever this object would write there is older than it. From then on
    // until this object ends, no refresh reads the level again: its document is this editor's.
    bool boLevelLocked(const zet::cache::Level& level) override;

private:
    // The shared body of boSave and the destructor (`boFinal`); the caller holds the mutex.
    bool boLockedLevelsWrite(bool boFinal);
    // At the end, with the mutex held: no level is held by this object any more (see
    // FileStamp::boHeld).
    void vLevelsReleased();
    // Called before an edit at a locked level, with the mutex held.
    void vChanging(zet::cache::Level level);
    // Called once the level's document is on disk.
    void vWritten(zet::cache::Level level);
    bool boChanged(zet::cache::Level level) const;
    zet::utilities::FileFailure& saveReason(zet::cache::Level level) noexcept;

    EditorSharedState* m_pAdmin;
    std::string m_sClassificationMappingId;
    // The locked levels edited since their last successful write, one bit per level: those are
    // the ones written.
    std::uint8_t m_changedLevels = 0;
    zet::utilities::FileLock::CommitFailure m_lastSaveFailure = zet::utilities::FileLock::CommitFailure::eNone;
    // lastSaveReason by level.
    std::array<zet::utilities::FileFailure, 3> m_saveReasons;
};

} // namespace zet::classification
