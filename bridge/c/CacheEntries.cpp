// The entry points of one classification's cache. Each reads under the administrator's guard
// (cacheRead), so it may run beside edits, refreshes and creations on other threads; the arguments
// are converted before the guard is taken and the answers go out after, where they can.

#include "bridge/c/Boundary.h"

using namespace zet::bridge::c;

namespace {

// A set of the merged view by a key in one direction, read in place.
template <class Ids>
using SetQuery = const Ids* (Cache::*)(std::string_view) const;

template <class Ids>
ZetStatus setOut(SetQuery<Ids> query, const ZetCache* cache, const char16_t* key, int32_t keyLength, char16_t* buffer,
                 int64_t capacity, int64_t* pNeeded, int32_t* pCount, int32_t* pFound) noexcept
{
    return idsOut(buffer, capacity, pNeeded, pCount, pFound, [&](IdsOut& out) {
        const Utf8 sKey(key, keyLength);
        // The set is copied out while the guard holds it.
        return cacheRead(cache, [&](const Cache& read) {
            const Ids* pIds = (read.*query)(sKey);
            if (pIds != nullptr) {
                out.vPut(*pIds);
            }
            return pIds != nullptr;
        });
    });
}

} // namespace

extern "C" {

void zet_cache_delete(const ZetCache* cache)
{
    delete cache;
}

ZetStatus zet_cache_classified_ids(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                   char16_t* buffer, int64_t capacity, int64_t* pNeeded, int32_t* pCount,
                                   int32_t* pFound)
{
    return setOut(&Cache::pClassifiedIdsHeld, cache, sourceId, sourceIdLength, buffer, capacity, pNeeded, pCount,
                  pFound);
}

ZetStatus zet_cache_source_ids(const ZetCache* cache, const char16_t* classifiedId, int32_t classifiedIdLength,
                               char16_t* buffer, int64_t capacity, int64_t* pNeeded, int32_t* pCount,
                               int32_t* pFound)
{
    return setOut(&Cache::pSourceIdsGet, cache, classifiedId, classifiedIdLength, buffer, capacity, pNeeded, pCount,
                  pFound);
}

ZetStatus zet_cache_all_source_ids(const ZetCache* cache, char16_t* buffer, int64_t capacity, int64_t* pNeeded,
                                   int32_t* pCount)
{
    return allIdsOut(buffer, capacity, pNeeded, pCount,
                     [&](IdsOut& out) {
                         out.vPut(cacheRead(cache, [](const Cache& read) { return read.allSourceIdsGet(); }));
                     });
}

ZetStatus zet_cache_all_classified_ids(const ZetCache* cache, char16_t* buffer, int64_t capacity, int64_t* pNeeded,
                                       int32_t* pCount)
{
    return allIdsOut(buffer, capacity, pNeeded, pCount,
                     [&](IdsOut& out) {
                         out.vPut(cacheRead(cache, [](const Cache& read) { return read.allClassifiedIdsGet(); }));
                     });
}

} // extern "C"
