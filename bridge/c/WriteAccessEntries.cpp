// The entry points of an edit access. Deleting one writes every locked level and releases the
// locks; it may run on any thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>

#include "bridge/c/Boundary.h"

using namespace zet::bridge::c;

namespace {

// Counts ZetWriteAccess objects in the whole process, not locks held: the constructor adds one and
// the destructor takes one off. zet_admin_release goes by it, so each way of making a handle must
// pass through that constructor.
std::atomic<std::int64_t> g_liveWriteAccesses{0};

// Adding and setting a pair take the same arguments and answer alike.
using PairEdit = bool (zet::classification::WriteAccess::*)(const std::string&, const std::string&, zet::cache::Level);

// Being noexcept, it must let no exception out, which is why the conversions stand inside the
// lambda given to boolOut and not before it.
ZetStatus pairEditedOut(PairEdit edit, ZetWriteAccess* writeAccess, const char16_t* sourceId, int32_t sourceIdLength,
                        const char16_t* classId, int32_t classIdLength, int32_t level, int32_t* pResult) noexcept
{
    return boolOut(pResult, [&] {
        // Level first, then the ids from the last to the first, so a call with several bad
        // arguments names the same one each time. Named locals fix that order; C++ leaves the
        // order of conversions written within one argument list open.
        const zet::cache::Level nativeLevel = levelOf(level);
        const std::string sClassId = Utf8(classId, classIdLength).string();
        const std::string sSourceId = Utf8(sourceId, sourceIdLength).string();
        // The ids go in as source, then class, the reverse of their conversion. The parentheses
        // around the member access are needed, since a call binds tighter than .* does.
        return (accessOf(writeAccess).*edit)(sSourceId, sClassId, nativeLevel);
    });
}

// A reason as it goes out: the system's code (0 for ours) and the words with the file.
ZetStatus reasonOut(const zet::utilities::FileFailure& reason, int32_t* pCode, const char16_t** pUnits,
                    int64_t* pLength)
{
    vPlacesCheck(pCode, pUnits, pLength);
    // The words go out before the code, so if describing the reason throws, the caller's code is
    // still unwritten.
    vStringOut(reason.sDescribe(), pUnits, pLength);
    *pCode = static_cast<int32_t>(reason.m_code);
    return ZET_STATUS_OK;
}

// The lock, tried again while another editor holds the file until the timeout (0: one try, as a
// plain lock); a negative timeout counts as 0.
bool boLockedWithin(ZetWriteAccess* writeAccess, int32_t level, int32_t timeoutMilliseconds)
{
    const zet::cache::Level nativeLevel = levelOf(level);
    // A timeout of 250 waits up to 250 ms, and -1 becomes 0, a single try: there is no value for
    // waiting without end.
    return accessOf(writeAccess).boLock(nativeLevel, std::chrono::milliseconds(std::max(timeoutMilliseconds, 0)));
}

} // namespace

// The count goes up after the access has been moved in. Should that move throw, neither this body
// nor the destructor runs, and the count stays right.
ZetWriteAccess::ZetWriteAccess(zet::classification::WriteAccess&& from) : access(std::move(from))
{
    g_liveWriteAccesses.fetch_add(1, std::memory_order_acq_rel);
}

ZetWriteAccess::~ZetWriteAccess()
{
    g_liveWriteAccesses.fetch_sub(1, std::memory_order_acq_rel);
}

bool zet::bridge::c::boAnyWriteAccessAlive() noexcept
{
    return g_liveWriteAccesses.load(std::memory_order_acquire) > 0;
}

extern "C" {

// The new handle takes over the access, but the old one is not deleted: both count as alive, one
// becoming two, until the caller deletes each of them.
ZetStatus zet_write_access_move(ZetWriteAccess* from, ZetWriteAccess** pWriteAccess)
{
    return guarded([&] {
        // Checked before the move; otherwise a null place would be noticed only after the access
        // had left its old handle.
        vPlacesCheck(pWriteAccess);
        *pWriteAccess = new ZetWriteAccess(std::move(accessOf(from)));
    });
}

// Null is allowed and does nothing. There is no status to return, so a caller learns nothing here
// about how the writing went.
void zet_write_access_delete(ZetWriteAccess* writeAccess)
{
    delete writeAccess;
}

ZetStatus zet_write_access_lock_refusal(ZetWriteAccess* writeAccess, int32_t* pRefusal)
{
    return guarded([&] {
        vPlacesCheck(pRefusal);
        *pRefusal = static_cast<int32_t>(accessOf(writeAccess).lastLockRefusal());
    });
}

ZetStatus zet_write_access_save_failure(ZetWriteAccess* writeAccess, int32_t* pFailure)
{
    return guarded([&] {
        vPlacesCheck(pFailure);
        *pFailure = static_cast<int32_t>(accessOf(writeAccess).lastSaveFailure());
    });
}

// The level is filled in whatever the last refusal was; the result says whether that refusal was
// eSameFile, and so whether the level answers anything.
ZetStatus zet_write_access_lock_same_file(ZetWriteAccess* writeAccess, int32_t* pLevel, int32_t* pResult)
{
    return levelOut(pLevel, pResult, [&](zet::cache::Level& level) {
        const zet::classification::WriteAccess& access = accessOf(writeAccess);
        level = access.sameFileLevel();
        return access.lastLockRefusal() == zet::utilities::FileLock::Refusal::eSameFile;
    });
}

ZetStatus zet_write_access_add_mapping(ZetWriteAccess* writeAccess, const char16_t* sourceId, int32_t sourceIdLength,
                                       const char16_t* classId, int32_t classIdLength, int32_t level,
                                       int32_t* pResult)
{
    return pairEditedOut(&zet::classification::WriteAccess::boAddMapping, writeAccess, sourceId, sourceIdLength,
                         classId, classIdLength, level, pResult);
}

ZetStatus zet_write_access_set_mapping(ZetWriteAccess* writeAccess, const char16_t* sourceId, int32_t sourceIdLength,
                                       const char16_t* classId, int32_t classIdLength, int32_t level,
                                       int32_t* pResult)
{
    return pairEditedOut(&zet::classification::WriteAccess::boSetMapping, writeAccess, sourceId, sourceIdLength,
                         classId, classIdLength, level, pResult);
}

ZetStatus zet_write_access_save_reason(ZetWriteAccess* writeAccess, int32_t level, int32_t* pCode,
                                       const char16_t** pUnits, int64_t* pLength)
{
    return guarded([&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        // The status of reasonOut can be dropped: it returns ZET_STATUS_OK or throws, and guarded
        // makes the status of this call.
        reasonOut(accessOf(writeAccess).lastSaveReason(nativeLevel), pCode, pUnits, pLength);
    });
}

ZetStatus zet_write_access_lock_reason(ZetWriteAccess* writeAccess, int32_t* pCode, const char16_t** pUnits,
                                       int64_t* pLength)
{
    return guarded([&] { reasonOut(accessOf(writeAccess).lastLockReason(), pCode, pUnits, pLength); });
}

ZetStatus zet_write_access_lock_wait(ZetWriteAccess* writeAccess, int32_t level, int32_t timeoutMilliseconds,
                                     int32_t* pResult)
{
    return boolOut(pResult, [&] { return boLockedWithin(writeAccess, level, timeoutMilliseconds); });
}

// Locks and reads the refusal in one crossing, so the refusal belongs to this very try. A lock not
// taken is no failure of the call: it gives result 0, with the refusal beside it.
ZetStatus zet_write_access_lock_with_refusal(ZetWriteAccess* writeAccess, int32_t level, int32_t timeoutMilliseconds,
                                             int32_t* pRefusal, int32_t* pResult)
{
    return guarded([&] {
        // Both places are checked before the lock is tried, so no lock is taken that could not be
        // reported.
        vPlacesCheck(pRefusal, pResult);
        const bool boTaken = boLockedWithin(writeAccess, level, timeoutMilliseconds);
        *pRefusal = static_cast<int32_t>(accessOf(writeAccess).lastLockRefusal());
        *pResult = boTaken ? 1 : 0;
    });
}

} // extern "C"
