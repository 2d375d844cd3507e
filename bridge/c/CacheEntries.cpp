// The entry points of one classification's cache, read without any lock: the host keeps edits of
// the same classification away meanwhile.

#include "bridge/c/Boundary.h"

using namespace zet::bridge::c;

namespace {

// A set of the merged view by a key in one direction, read in place.
using SetQuery = const zet::classification::IdSet* (Cache::*)(std::string_view) const;

ZetStatus setOut(SetQuery query, const ZetCache* cache, const char16_t* key, int32_t keyLength, char16_t* buffer,
                 int64_t capacity, int64_t* pNeeded, int32_t* pCount, int32_t* pFound) noexcept
{
    return idsOut(buffer, capacity, pNeeded, pCount, pFound, [&](IdsOut& out) {
        const zet::classification::IdSet* pIds = (cacheOf(cache).*query)(Utf8(key, keyLength));
        if (pIds != nullptr) {
            out.vPut(*pIds);
        }
        return pIds != nullptr;
    });
}

} // namespace

extern "C" {

void zet_cache_delete(const ZetCache* cache)
{
    delete cache;
}

ZetStatus zet_cache_layout_type(const ZetCache* cache, const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] { return cacheOf(cache).sLayoutType(); });
}

ZetStatus zet_cache_classification_filter(const ZetCache* cache, const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] { return cacheOf(cache).sClassificationFilter(); });
}

ZetStatus zet_cache_classified_ids(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                   char16_t* buffer, int64_t capacity, int64_t* pNeeded, int32_t* pCount,
                                   int32_t* pFound)
{
    return setOut(&Cache::pClassifiedIdsGet, cache, sourceId, sourceIdLength, buffer, capacity, pNeeded, pCount,
                  pFound);
}

ZetStatus zet_cache_classified_id(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                  const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength,
                     [&] { return cacheOf(cache).sClassifiedIdGet(Utf8(sourceId, sourceIdLength)); });
}

ZetStatus zet_cache_source_ids(const ZetCache* cache, const char16_t* classifiedId, int32_t classifiedIdLength,
                               char16_t* buffer, int64_t capacity, int64_t* pNeeded, int32_t* pCount,
                               int32_t* pFound)
{
    return setOut(&Cache::pSourceIdsGet, cache, classifiedId, classifiedIdLength, buffer, capacity, pNeeded, pCount,
                  pFound);
}

ZetStatus zet_cache_source_id(const ZetCache* cache, const char16_t* classifiedId, int32_t classifiedIdLength,
                              const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength,
                     [&] { return cacheOf(cache).sSourceIdGet(Utf8(classifiedId, classifiedIdLength)); });
}

ZetStatus zet_cache_all_source_ids(const ZetCache* cache, char16_t* buffer, int64_t capacity, int64_t* pNeeded,
                                   int32_t* pCount)
{
    return allIdsOut(buffer, capacity, pNeeded, pCount,
                     [&](IdsOut& out) { out.vPut(cacheOf(cache).allSourceIdsGet()); });
}

ZetStatus zet_cache_all_classified_ids(const ZetCache* cache, char16_t* buffer, int64_t capacity, int64_t* pNeeded,
                                       int32_t* pCount)
{
    return allIdsOut(buffer, capacity, pNeeded, pCount,
                     [&](IdsOut& out) { out.vPut(cacheOf(cache).allClassifiedIdsGet()); });
}

ZetStatus zet_cache_mapping_exists(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                   const char16_t* classId, int32_t classIdLength, int32_t* pResult)
{
    return boolOut(pResult, [&] {
        const Utf8 sClassId(classId, classIdLength);
        const Utf8 sSourceId(sourceId, sourceIdLength);
        return cacheOf(cache).boMappingExists(sSourceId, sClassId);
    });
}

ZetStatus zet_cache_winning_level(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                  int32_t* pLevel, int32_t* pResult)
{
    return levelOut(pLevel, pResult, [&](zet::cache::Level& level) {
        return cacheOf(cache).boWinningLevelGet(Utf8(sourceId, sourceIdLength), level);
    });
}

ZetStatus zet_cache_has_level(const ZetCache* cache, int32_t level, int32_t* pResult)
{
    return boolOut(pResult, [&] { return cacheOf(cache).boHasLevel(levelOf(level)); });
}

} // extern "C"
