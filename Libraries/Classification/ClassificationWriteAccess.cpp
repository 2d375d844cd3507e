#include "Libraries/Classification/ClassificationWriteAccess.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <sstream>
#include <utility>

#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "diagnostics/ZetCheck.h"
#include "external/ZetClassification/Mapping.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileLock.h"

namespace zet::classification {

using zet::cache::Level;

WriteAccess::WriteAccess(CacheLevels<Level>& cache, Stamps& fileStamps, EditorSharedState& admin,
                         std::string_view sClassificationMappingId)
    : Base(&cache, &fileStamps), m_pAdmin(&admin), m_sClassificationMappingId(sClassificationMappingId)
{
}

WriteAccess::WriteAccess(WriteAccess&& other) noexcept
    : Base(std::move(other)),
      m_pAdmin(other.m_pAdmin),
      m_sClassificationMappingId(std::move(other.m_sClassificationMappingId)),
      m_changedLevels(std::exchange(other.m_changedLevels, 0)),
      m_lastSaveFailure(other.m_lastSaveFailure),
      m_saveReasons(std::move(other.m_saveReasons))
{
}

WriteAccess::~WriteAccess()
{
    if (m_locks.empty()) {
        return;
    }
    for (const auto& entry : m_locks) {
        ZET_CHECK(entry.second == nullptr, "No file locked", "zet::classification::WriteAccess::~WriteAccess");
    }
    // A destructor may run on a finaliser thread: nothing may escape it. What failed is already
    // reported and its stamp cleared by the write itself, unless the failure was the mutex.
    try {
        const auto guard = sharedStateLock();
        try {
            boLockedLevelsWrite(true);
        } catch (...) {
            vLevelsReleased();
            throw;
        }
        vLevelsReleased();
    } catch (...) {
        ZET_CHECK(true, "Writing the locked levels failed", "zet::classification::WriteAccess::~WriteAccess");
    }
}

void WriteAccess::vCreateFileIfNotAtLevel(const Level& level)
{
    const auto guard = sharedStateLock();
    const std::filesystem::path file = m_pFileStamps->filePath(level);
    // Anything at the path counts as the level's file, as loading sees it: a file that exists but
    // cannot be read must not be replaced by an empty document. So does a path whose status
    // cannot be told: the lock then finds out what is there.
    zet::utilities::FileIdentity ignored;
    if (zet::utilities::identityAt(file, ignored) != zet::utilities::FileError::eMissing) {
        return;
    }
    ZET_CHECK(m_pCache->getFirst() == nullptr, "No cached definition in lower level",
              "zet::classification::WriteAccess::vCreateFileIfNotAtLevel");
    const Mapping* pTop = m_pCache->getFirst();
    if (pTop == nullptr) {
        return;
    }
    Mapping created;
    created.m_sId = pTop->m_sId;
    created.m_sSourceDefinitionId = pTop->m_sSourceDefinitionId;
    created.m_sClassDefinitionId = pTop->m_sClassDefinitionId;
    created.m_sSourceRoot = pTop->m_sSourceRoot;
    created.m_sClassificationRoot = pTop->m_sClassificationRoot;
    created.m_boMultipleSource = pTop->m_boMultipleSource;
    created.m_boMultipleClassification = pTop->m_boMultipleClassification;
    std::ostringstream content;
    if (!XmlDocument(created).boWrite(content)) {
        return;
    }
    // Other editors may find the file missing at this same moment (or the look above missed a
    // file that is there). The file is never replaced here, and it is locked from the moment it
    // carries its name: whoever creates it first is the only one who can write it until that
    // editor is done. A creator that comes second leaves the cache alone, locks the file that is
    // there and reads it after locking.
    std::unique_ptr<zet::utilities::FileLock> pLock =
        zet::utilities::FileLock::tryCreate(file, content.view(), m_createFailure);
    if (!pLock) {
        return;
    }
    zet::utilities::FileIdentity identity;
    if (!pLock->boIdentityGet(identity)) {
        return;
    }
    (*m_pCache)[level].vSet(created);
    // The view refers into the documents: one replaced under it is taken in whole.
    m_pCache->vRebuild();
    (*m_pFileStamps)[level].vRecord(identity, pLock->writtenHash(), true);
    m_pCreatedLock = std::move(pLock);
}

bool WriteAccess::isBinary() const
{
    return false;
}

bool WriteAccess::boAddMapping(const std::string& sSourceId, const std::string& sClassId, Level level)
{
    ZET_CHECK(!boIsLocked(level), "File isn't locked", "zet::classification::WriteAccess::boAddMapping");
    if (!boIsLocked(level)) {
        return false;
    }
    const auto guard = sharedStateLock();
    vChanging(level);
    m_pCache->vMappingAdd(level, sSourceId, sClassId);
    return true;
}

bool WriteAccess::boSetMapping(const std::string& sSourceId, const std::string& sClassId, Level level)
{
    ZET_CHECK(!boIsLocked(level), "File isn't locked", "zet::classification::WriteAccess::boSetMapping");
    if (!boIsLocked(level)) {
        return false;
    }
    const auto guard = sharedStateLock();
    vChanging(level);
    m_pCache->vMappingSet(level, sSourceId, sClassId);
    return true;
}

bool WriteAccess::boHideSource(const std::string& sSourceId, Level level)
{
    ZET_CHECK(!boIsLocked(level), "File isn't locked", "zet::classification::WriteAccess::boHideSource");
    if (!boIsLocked(level)) {
        return false;
    }
    const auto guard = sharedStateLock();
    vChanging(level);
    m_pCache->vSourceHide(level, sSourceId);
    return true;
}

void WriteAccess::vMappingRemove(const std::string& sSourceId, const std::string& sClassId, Level level)
{
    ZET_CHECK(!boIsLocked(level), "File isn't locked", "zet::classification::WriteAccess::vMappingRemove");
    if (!boIsLocked(level)) {
        return;
    }
    const auto guard = sharedStateLock();
    vChanging(level);
    m_pCache->vMappingRemove(level, sSourceId, sClassId);
}

void WriteAccess::vMappedToSourceRemove(const std::string& sSourceId, Level level)
{
    ZET_CHECK(!boIsLocked(level), "File isn't locked", "zet::classification::WriteAccess::vMappedToSourceRemove");
    if (!boIsLocked(level)) {
        return;
    }
    const auto guard = sharedStateLock();
    vChanging(level);
    m_pCache->vMappedToSourceRemove(level, sSourceId);
}

void WriteAccess::vMappedToClassifiedRemove(const std::string& sClassId, Level level)
{
    ZET_CHECK(!boIsLocked(level), "File isn't locked", "zet::classification::WriteAccess::vMappedToClassifiedRemove");
    if (!boIsLocked(level)) {
        return;
    }
    const auto guard = sharedStateLock();
    vChanging(level);
    m_pCache->vMappedToClassifiedRemove(level, sClassId);
}

bool WriteAccess::boSave()
{
    if (m_locks.empty()) {
        return true;
    }
    const auto guard = sharedStateLock();
    return boLockedLevelsWrite(false);
}

zet::cache::ExclusiveLock WriteAccess::sharedStateLock()
{
    return m_pAdmin->sharedLockGet();
}

bool WriteAccess::boLevelLocked(const Level& level)
{
    const auto guard = sharedStateLock();
    if (boHeldByAnother(level)) {
        return false;
    }
    switch (m_pAdmin->lockedLevelReread(m_sClassificationMappingId, level, *m_locks.at(level))) {
    case LockedLevel::eCurrent:
        (*m_pFileStamps)[level].vHold();
        return true;
    case LockedLevel::eReloaded:
        m_pCache->vRebuild();
        (*m_pFileStamps)[level].vHold();
        return true;
    case LockedLevel::eUnreadable:
        break;
    }
    ZET_CHECK(true, "Locked file changed on disk and cannot be read; it is not locked",
              "zet::classification::WriteAccess::boLevelLocked");
    m_lastLockReason.m_call = zet::utilities::FileFailure::Call::eRead;
    m_lastLockReason.m_code = 0;
    m_lastLockReason.m_sText = "the file changed on disk and cannot be read as a classification";
    m_lastLockReason.m_path = m_pFileStamps->filePath(level);
    return false;
}

bool WriteAccess::boLockedLevelsWrite(bool boFinal)
{
    using CommitFailure = zet::utilities::FileLock::CommitFailure;
    bool boAllWritten = true;
    std::exception_ptr pFirstFailure;
    m_lastSaveFailure = CommitFailure::eNone;
    m_saveReasons = {};
    // An outsider's change is what the owner must hear of, whichever level it was.
    const auto vFailed = [this](CommitFailure failure) {
        if (m_lastSaveFailure != CommitFailure::eChangedOutside) m_lastSaveFailure = failure;
    };
    for (const auto& [level, pLock] : m_locks) {
        // A level unchanged since its last successful write is on disk already: the lock kept
        // every other writer out since then.
        if (pLock == nullptr || !m_pCache->levels().contains(level) || !boChanged(level)) {
            continue;
        }
        zet::utilities::FileStamp& stamp = (*m_pFileStamps)[level];
        // At the end nobody will write these edits any more: a level whose write fails (or is cut
        // short by an exception) gets a stamp that makes the next refresh read what the disk
        // holds, instead of the cache going on showing edits that are on no disk. While this
        // object lives on, a failed level keeps its stamp: the disk still holds what the stamp
        // says, the lock keeps other editors out, and so no refresh throws away the edits that
        // the owner can still save.
        if (boFinal) {
            stamp.vReset();
        }
        // One level's failure, an exception too, neither keeps the others from being written nor
        // leaves its stamp saying something the disk does not hold.
        try {
            // Straight into the new file: a large document is not copied in memory on its way.
            Mapping& document = (*m_pCache)[level];
            const bool boWritten =
                pLock->boCommit([&](std::ostream& stream) { return XmlDocument(document).boWrite(stream); });
            ZET_CHECK(!boWritten, "Didn't manage to write locked file",
                      "zet::classification::WriteAccess::boLockedLevelsWrite");
            zet::utilities::FileIdentity identity;
            if (boWritten && pLock->boIdentityGet(identity)) {
                // What the lock's descriptor says of the file it wrote, which nobody else can
                // replace while it is locked.
                stamp.vRecord(identity, pLock->writtenHash(), true);
                vWritten(level);
            } else if (boWritten) {
                stamp.vReset();
                vWritten(level);
            } else {
                boAllWritten = false;
                vFailed(pLock->lastCommitFailure());
                saveReason(level) = pLock->lastCommitReason();
            }
        } catch (...) {
            ZET_CHECK(true, "Didn't manage to write locked file",
                      "zet::classification::WriteAccess::boLockedLevelsWrite");
            boAllWritten = false;
            vFailed(CommitFailure::eWriteFailed);
            if (!pFirstFailure) {
                pFirstFailure = std::current_exception();
            }
            zet::utilities::FileFailure& reason = saveReason(level);
            reason = zet::utilities::FileLock::reasonOf(CommitFailure::eWriteFailed, pLock->path());
            try {
                std::rethrow_exception(std::current_exception());
            } catch (const std::exception& exception) {
                reason.m_sText.append(": ").append(exception.what());
            } catch (...) {
            }
            // Cut short before or after its file took the name: the stamp stays only if it still
            // describes the file there.
            zet::utilities::FileIdentity identity;
            if (zet::utilities::identityAt(stamp.m_filePath, identity) != zet::utilities::FileError::eNone ||
                stamp.boDiffers(identity)) {
                stamp.vReset();
            }
        }
    }
    // boSave passes the first exception on once every level was tried; the end cannot.
    if (pFirstFailure && !boFinal) {
        std::rethrow_exception(pFirstFailure);
    }
    return boAllWritten;
}

const zet::utilities::FileFailure& WriteAccess::lastSaveReason(Level level) const noexcept
{
    return m_saveReasons[static_cast<std::size_t>(level) % m_saveReasons.size()];
}

const zet::utilities::FileFailure& WriteAccess::lastSaveReason() const noexcept
{
    for (auto reason = m_saveReasons.rbegin(); reason != m_saveReasons.rend(); ++reason) {
        if (reason->boFailed()) return *reason;
    }
    return m_saveReasons.front();
}

zet::utilities::FileFailure& WriteAccess::saveReason(Level level) noexcept
{
    return m_saveReasons[static_cast<std::size_t>(level) % m_saveReasons.size()];
}

void WriteAccess::vDiscard()
{
    if (m_locks.empty()) {
        return;
    }
    std::exception_ptr pFirstFailure;
    {
        const auto guard = sharedStateLock();
        for (const auto& [level, pLock] : m_locks) {
            if (pLock == nullptr) {
                continue;
            }
            zet::utilities::FileStamp& stamp = (*m_pFileStamps)[level];
            if (boChanged(level) && m_pCache->levels().contains(level)) {
                // Whatever the stamp says, the document is not the file's any more: it is read
                // again through the lock, which nobody else can have written through.
                stamp.vReset();
                try {
                    if (m_pAdmin->lockedLevelReread(m_sClassificationMappingId, level, *pLock) ==
                        LockedLevel::eUnreadable) {
                        m_pCache->vLevelRemove(level);
                    }
                } catch (...) {
                    m_pCache->vLevelRemove(level);
                    stamp.vReset();
                    if (!pFirstFailure) pFirstFailure = std::current_exception();
                }
            }
            stamp.vRelease();
        }
        m_changedLevels = 0;
        m_pCache->vRebuild();
    }
    m_locks.clear();
    if (pFirstFailure) {
        std::rethrow_exception(pFirstFailure);
    }
}

void WriteAccess::vLevelsReleased()
{
    for (const auto& entry : m_locks) {
        if (entry.second != nullptr) {
            (*m_pFileStamps)[entry.first].vRelease();
        }
    }
}

namespace {

unsigned levelBit(Level level)
{
    return 1u << static_cast<unsigned>(level);
}

} // namespace

void WriteAccess::vChanging(Level level)
{
    m_changedLevels = static_cast<std::uint8_t>(m_changedLevels | levelBit(level));
}

void WriteAccess::vWritten(Level level)
{
    m_changedLevels = static_cast<std::uint8_t>(m_changedLevels & ~levelBit(level));
}

bool WriteAccess::boChanged(Level level) const
{
    return (m_changedLevels & levelBit(level)) != 0;
}

} // namespace zet::classification
