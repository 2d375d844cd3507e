#pragma once
// What every entry point of the C ABI shares: its handles, the checks of what a caller hands in,
// the statuses and failures, and the ways answers go out. An entry point is then the native
// operation between these, and nothing else.

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "Source/Resource/Classification/ClassificationCacheLevels.h"
#include "bridge/AdminWrapper.h"
#include "bridge/ClassificationNative.h"
#include "bridge/ZetClassificationBridgeC.h"
#include "external/ZetString/ZetString.h"

// Each handle of an administrator's object notes which administrator that is (the holder's count
// of releases when the handle was made), so that a handle kept across a release is refused
// instead of reaching freed memory.
struct ZetAdminWrapper {
    zet::bridge::classification::AdminWrapper wrapper;
    std::uint64_t releases;
};

struct ZetCache {
    const zet::classification::CacheLevels<zet::cache::Level>* pCache;
    // The administrator that owns the cache: every read takes its guard (see cacheRead).
    zet::bridge::classification::AdminWrapper admin;
    std::uint64_t releases;
};

// Counted while it lives: the administrator is not released under an edit access.
struct ZetWriteAccess {
    explicit ZetWriteAccess(zet::classification::WriteAccess&& from);
    ZetWriteAccess(const ZetWriteAccess&) = delete;
    ZetWriteAccess& operator=(const ZetWriteAccess&) = delete;
    ~ZetWriteAccess();

    zet::classification::WriteAccess access;
};

namespace zet::bridge::c {

using Cache = zet::classification::CacheLevels<zet::cache::Level>;

// Thrown inside an entry point to answer with a status of its own; its text is the failure's.
class StatusError : public std::runtime_error {
public:
    StatusError(ZetStatus status, const std::string& message) : std::runtime_error(message), m_status(status) {}
    ZetStatus status() const noexcept { return m_status; }

private:
    ZetStatus m_status;
};

// What zet_failure_get tells next on this thread.
void vFailureSet(const std::type_info* pType, const char* message) noexcept;

// Runs one entry point's work; whatever it throws stays on this side and becomes a status.
template <class Work>
ZetStatus guarded(Work&& work) noexcept
{
    try {
        std::forward<Work>(work)();
        return ZET_STATUS_OK;
    } catch (const StatusError& error) {
        vFailureSet(&typeid(error), error.what());
        return error.status();
    } catch (const std::exception& exception) {
        vFailureSet(&typeid(exception), exception.what());
    } catch (...) {
        vFailureSet(nullptr, "unknown");
    }
    return ZET_STATUS_FAILED;
}

// ---- What comes in ----------------------------------------------------------------------------

// A string argument as UTF-8, converted once: on the stack for ordinary lengths, so a query
// allocates nothing for its arguments; a view of it lives as long as the object. Refused (a
// StatusError, before anything is done with it): a negative length, a null pointer with a length
// above 0, and, unless it is a report's text, text that is not UTF-16 (an unpaired surrogate),
// which no id may silently become U+FFFD for.
class Utf8 {
public:
    enum class Malformed {
        eRefused,  // ids, definitions, folders: what is stored or names something
        eReplaced, // a report's texts, which must get through: U+FFFD, as the converter does
    };
    Utf8(const char16_t* units, int32_t length, Malformed malformed = Malformed::eRefused);
    Utf8(const Utf8&) = delete;
    Utf8& operator=(const Utf8&) = delete;

    operator std::string_view() const noexcept { return m_view; }
    // For the operations that take a std::string.
    std::string string() const { return std::string(m_view); }

private:
    static constexpr std::size_t kInlineBytes = 256;
    char m_inline[kInlineBytes];
    std::string m_heap;
    std::string_view m_view;
};

// The checked level: one of 0 (system), 1 (user), 2 (project), else refused.
zet::cache::Level levelOf(int32_t level);

// Refuses a call that is given no place for one of its answers, before it does anything.
void vPlaceCheck(const void* pPlace);
template <class... Places>
void vPlacesCheck(const Places*... pPlaces)
{
    (vPlaceCheck(pPlaces), ...);
}
// Refuses a caller's buffer that is not there for the room it claims, or claims less than none.
void vRoomCheck(const void* buffer, int64_t capacity);

// The object behind a handle, once the handle is checked: not null, and (for a wrapper or a
// cache) made under the administrator that is current.
zet::bridge::classification::AdminWrapper& wrapperOf(ZetAdminWrapper* wrapper);
const zet::bridge::classification::AdminWrapper& wrapperOf(const ZetAdminWrapper* wrapper);
const ZetCache& cacheHandleOf(const ZetCache* cache);
zet::classification::WriteAccess& accessOf(ZetWriteAccess* writeAccess);

namespace testing {
// Calls `hook` in every cache read, with the read's guard held, just before the cache is read:
// where a change on another thread would get in if nothing kept it out. An empty function turns it
// off. For tests only: set it while no cache is read.
void vInCacheRead(std::function<void()> hook);
void vInCacheReadRun();
} // namespace testing

// Runs `read` on the cache behind a checked handle and gives its answer as a value: nothing that
// points into the cache may leave, since another thread may change the cache once the guard is
// gone. The one place where the C ABI's cache reads meet the changes that other threads make
// (edits, refreshes, creations, writeAccessGet: see Admin::cacheReadLock); the guard is shared, so
// reads on several threads do not wait for each other.
template <class Read>
auto cacheRead(const ZetCache* cache, const Read& read)
{
    const ZetCache& checked = cacheHandleOf(cache);
    const auto guard = checked.admin.cacheReadLock();
    testing::vInCacheReadRun();
    return read(*checked.pCache);
}

zet::bridge::ClassificationNative::AdminHolder& holder() noexcept;
// Whether an edit access made by this layer is alive.
bool boAnyWriteAccessAlive() noexcept;

// ---- What goes out ----------------------------------------------------------------------------

// Text converted for the managed side, as the C ABI spells its code units.
inline const char16_t* unitsOut(const zet::str::WString& text) noexcept
{
    return reinterpret_cast<const char16_t*>(text.data());
}

// A string answer, in the calling thread's buffer until its next call.
void vStringOut(std::string_view sUtf8, const char16_t** pUnits, int64_t* pLength);

template <class Query>
ZetStatus stringOut(const char16_t** pUnits, int64_t* pLength, const Query& query) noexcept
{
    return guarded([&] {
        vPlacesCheck(pUnits, pLength);
        vStringOut(query(), pUnits, pLength);
    });
}

template <class Query>
ZetStatus boolOut(int32_t* pResult, const Query& query) noexcept
{
    return guarded([&] {
        vPlacesCheck(pResult);
        *pResult = query() ? 1 : 0;
    });
}

// A level answer: the level only when the query found one.
template <class Query>
ZetStatus levelOut(int32_t* pLevel, int32_t* pResult, const Query& query) noexcept
{
    return guarded([&] {
        vPlacesCheck(pLevel, pResult);
        zet::cache::Level level = zet::cache::iSys;
        const bool boFound = query(level);
        if (boFound) {
            *pLevel = static_cast<int32_t>(level);
        }
        *pResult = boFound ? 1 : 0;
    });
}

// The ids of a set written into the caller's buffer, each as its length in two code units (low
// half first) and then its code units; whatever does not fit is only counted, so that the caller
// learns the room the whole answer needs.
class IdsOut {
public:
    IdsOut(char16_t* buffer, int64_t capacity) noexcept;

    template <class Ids>
    void vPut(const Ids& ids)
    {
        for (const auto& id : ids) {
            vPutId(id);
        }
    }
    // Writes the totals; only once the answer is complete.
    void vAnswer(int64_t* pNeeded, int32_t* pCount) const noexcept;

private:
    void vPutId(std::string_view id);

    char16_t* m_buffer;
    std::size_t m_capacity;
    std::size_t m_needed = 0;
    std::size_t m_count = 0;
};

// A set answer: the query puts the set into the IdsOut it is given and tells whether there was one.
template <class Query>
ZetStatus idsOut(char16_t* buffer, int64_t capacity, int64_t* pNeeded, int32_t* pCount, int32_t* pFound,
                 const Query& query) noexcept
{
    return guarded([&] {
        vPlacesCheck(pNeeded, pCount, pFound);
        vRoomCheck(buffer, capacity);
        IdsOut out(buffer, capacity);
        const bool boFound = query(out);
        out.vAnswer(pNeeded, pCount);
        *pFound = boFound ? 1 : 0;
    });
}

// The same for a whole list, which is always there.
template <class Query>
ZetStatus allIdsOut(char16_t* buffer, int64_t capacity, int64_t* pNeeded, int32_t* pCount, const Query& query) noexcept
{
    return guarded([&] {
        vPlacesCheck(pNeeded, pCount);
        vRoomCheck(buffer, capacity);
        IdsOut out(buffer, capacity);
        query(out);
        out.vAnswer(pNeeded, pCount);
    });
}

// ---- Shapes that several entry points share ---------------------------------------------------

using Wrapper = zet::bridge::classification::AdminWrapper;

// A set of one classification, by a key in one direction, copied under the administrator's mutex.
using IdsVisit = bool (Wrapper::*)(std::string_view, std::string_view, const zet::classification::IdSetVisitor&) const;
// The first id of such a set.
using IdQuery = std::string (Wrapper::*)(std::string_view, std::string_view) const;

// `visit(id, key, visitor)` answers, inside the guarded call (so whatever it builds or checks may
// refuse), by handing its set to the visitor: the process's quick queries pass ClassificationNative's
// functions, a wrapper handle's entry points its wrapper's.
template <class Visit>
ZetStatus visitedIdsOut(const Visit& visit, const char16_t* id, int32_t idLength, const char16_t* key,
                        int32_t keyLength, char16_t* buffer, int64_t capacity, int64_t* pNeeded, int32_t* pCount,
                        int32_t* pFound) noexcept
{
    return idsOut(buffer, capacity, pNeeded, pCount, pFound, [&](IdsOut& out) {
        const Utf8 sKey(key, keyLength);
        const Utf8 sId(id, idLength);
        return visit(sId, sKey, [&out](const zet::classification::IdsView& ids) { out.vPut(ids); });
    });
}

// `query(id, key)` answers with the first id, as visitedIdsOut's `visit` with the set.
template <class Query>
ZetStatus idOut(const Query& query, const char16_t* id, int32_t idLength, const char16_t* key, int32_t keyLength,
                const char16_t** pUnits, int64_t* pLength) noexcept
{
    return stringOut(pUnits, pLength, [&] {
        const Utf8 sKey(key, keyLength);
        const Utf8 sId(id, idLength);
        return query(sId, sKey);
    });
}

// The same for a wrapper's member: `wrapper` makes the wrapper to ask, inside the guarded call: a
// handle's check may refuse it.
template <class WrapperOf>
ZetStatus visitedIdsOut(IdsVisit visit, const WrapperOf& wrapper, const char16_t* id, int32_t idLength,
                        const char16_t* key, int32_t keyLength, char16_t* buffer, int64_t capacity, int64_t* pNeeded,
                        int32_t* pCount, int32_t* pFound) noexcept
{
    return visitedIdsOut(
        [&](std::string_view sId, std::string_view sKey, const zet::classification::IdSetVisitor& visitor) {
            return (wrapper().*visit)(sId, sKey, visitor);
        },
        id, idLength, key, keyLength, buffer, capacity, pNeeded, pCount, pFound);
}

template <class WrapperOf>
ZetStatus idOut(IdQuery query, const WrapperOf& wrapper, const char16_t* id, int32_t idLength, const char16_t* key,
                int32_t keyLength, const char16_t** pUnits, int64_t* pLength) noexcept
{
    return idOut([&](std::string_view sId, std::string_view sKey) { return (wrapper().*query)(sId, sKey); }, id,
                 idLength, key, keyLength, pUnits, pLength);
}

} // namespace zet::bridge::c
