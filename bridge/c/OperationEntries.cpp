// Written by bridge/generator/ZetOperations.cpp from bridge/ZetOperations.txt: change the table,
// then rebuild (the native build says the command that rewrites this file).
//
// The entry points of the rows that name their native member: each converts its arguments and
// makes the one call inside the frame of its answer shape (bridge/c/Boundary.h). The entries of
// other shapes are written by hand in the *Entries.cpp of their object.

#include <string>

#include "bridge/ClassificationNative.h"
#include "bridge/c/Boundary.h"

using namespace zet::bridge::c;

extern "C" {

// Translates C calls into one operation each on the administrator, a cache or an edit access, and
// turns the outcome into a status. Answer places are checked first, then the arguments in reverse
// parameter order, then the handle; the first refusal decides which failure the thread can read,
// and the operation does not run. After a failure the answer places hold what they held before,
// because they are written only once the work has succeeded. Cache calls read under the
// administrator's shared guard, while wrapper and edit calls take no guard here.
ZetStatus zet_classification_has(const char16_t* mappingName, int32_t mappingNameLength, int32_t* pResult)
{
    return boolOut(pResult, [&] {
        // Up to 85 code units (256 / 3, rounded down) the UTF-8 stays inside this object; from 86
        // on it goes to the heap. Either way the view passed on ends with this lambda.
        const Utf8 sMappingName(mappingName, mappingNameLength);
        return zet::bridge::ClassificationNative::hasClassification(sMappingName);
    });
}

ZetStatus zet_admin_has_classification(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                       int32_t* pResult)
{
    return boolOut(pResult, [&] {
        const Utf8 sId(id, idLength);
        // The handle's release count must equal the holder's: a wrapper made at count 3 and used
        // at count 4 answers ZET_STATUS_RELEASED before its wrapper is touched.
        return wrapperOf(wrapper).boHasClassification(sId);
    });
}

ZetStatus zet_admin_source_definition(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                      const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        // A length of 0 passes even with a null pointer and reaches the wrapper as an empty id.
        const Utf8 sId(id, idLength);
        // The answer is converted into the thread's own buffer, so *pUnits does not point into the
        // wrapper; the thread's next string answer overwrites it, and the caller must have copied
        // it by then.
        return wrapperOf(wrapper).sSourceDefinitionGet(sId);
    });
}

ZetStatus zet_admin_classified_definition(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                          const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        const Utf8 sId(id, idLength);
        return wrapperOf(wrapper).sClassifiedDefinitionGet(sId);
    });
}

ZetStatus zet_admin_layout_type(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        const Utf8 sId(id, idLength);
        return wrapperOf(wrapper).sLayoutType(sId);
    });
}

ZetStatus zet_admin_source_root(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        const Utf8 sId(id, idLength);
        return wrapperOf(wrapper).sSourceRoot(sId);
    });
}

ZetStatus zet_admin_classified_root(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                    const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        const Utf8 sId(id, idLength);
        return wrapperOf(wrapper).sClassifiedRoot(sId);
    });
}

ZetStatus zet_admin_mapping_exists(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                   const char16_t* sourceId, int32_t sourceIdLength, const char16_t* classId,
                                   int32_t classIdLength, int32_t* pResult)
{
    return boolOut(pResult, [&] {
        // With both the class id and the source id malformed, the failure tells of the class id,
        // since it is converted first.
        const Utf8 sClassId(classId, classIdLength);
        const Utf8 sSourceId(sourceId, sourceIdLength);
        const Utf8 sId(id, idLength);
        // All three arguments are views of the same type, so a swapped order would still compile:
        // classification, source, class.
        return wrapperOf(wrapper).boMappingExists(sId, sSourceId, sClassId);
    });
}

ZetStatus zet_cache_layout_type(const ZetCache* cache, const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        // cacheRead checks the handle before it takes the guard, because the guard comes from the
        // administrator stored in that handle. The lambda returns a plain value, so even a member
        // that returned a reference would be copied while the guard is held.
        return cacheRead(cache, [&](const Cache& read) { return read.sLayoutType(); });
    });
}

ZetStatus zet_cache_classification_filter(const ZetCache* cache, const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        return cacheRead(cache, [&](const Cache& read) { return read.sClassificationFilter(); });
    });
}

ZetStatus zet_cache_classified_id(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                  const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        // Converted before cacheRead, so a malformed id is refused without taking the guard and
        // the conversion does not lengthen the time it is held.
        const Utf8 sSourceId(sourceId, sourceIdLength);
        return cacheRead(cache, [&](const Cache& read) { return read.sClassifiedIdGet(sSourceId); });
    });
}

ZetStatus zet_cache_source_id(const ZetCache* cache, const char16_t* classifiedId, int32_t classifiedIdLength,
                              const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        const Utf8 sClassifiedId(classifiedId, classifiedIdLength);
        // The id must be captured by reference: Utf8 cannot be copied, since its view may point
        // into its own inline bytes.
        return cacheRead(cache, [&](const Cache& read) { return read.sSourceIdGet(sClassifiedId); });
    });
}

ZetStatus zet_cache_mapping_exists(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                   const char16_t* classId, int32_t classIdLength, int32_t* pResult)
{
    return boolOut(pResult, [&] {
        const Utf8 sClassId(classId, classIdLength);
        const Utf8 sSourceId(sourceId, sourceIdLength);
        return cacheRead(cache, [&](const Cache& read) { return read.boMappingExists(sSourceId, sClassId); });
    });
}

ZetStatus zet_write_access_lock(ZetWriteAccess* writeAccess, int32_t level, int32_t* pResult)
{
    return boolOut(pResult, [&] {
        // Checked before the handle: a level of -1 or 3 is refused as a level even when
        // writeAccess is null.
        const zet::cache::Level nativeLevel = levelOf(level);
        // A false from boLock is an answer, not a failure: the status is ZET_STATUS_OK with 0 in
        // *pResult.
        return accessOf(writeAccess).boLock(nativeLevel);
    });
}

ZetStatus zet_write_access_hide_source(ZetWriteAccess* writeAccess, const char16_t* sourceId, int32_t sourceIdLength,
                                       int32_t level, int32_t* pResult)
{
    return boolOut(pResult, [&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        // The Utf8 is a temporary that dies at the end of this statement, so the text is copied
        // into an owned string; keeping only its view would leave it dangling.
        const std::string sSourceId = Utf8(sourceId, sourceIdLength).string();
        return accessOf(writeAccess).boHideSource(sSourceId, nativeLevel);
    });
}

ZetStatus zet_write_access_mapping_remove(ZetWriteAccess* writeAccess, const char16_t* sourceId, int32_t sourceIdLength,
                                          const char16_t* classId, int32_t classIdLength, int32_t level)
{
    return guarded([&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        const std::string sClassId = Utf8(classId, classIdLength).string();
        const std::string sSourceId = Utf8(sourceId, sourceIdLength).string();
        // With no answer place, ZET_STATUS_OK says only that nothing was thrown.
        accessOf(writeAccess).vMappingRemove(sSourceId, sClassId, nativeLevel);
    });
}

ZetStatus zet_write_access_mapped_to_source_remove(ZetWriteAccess* writeAccess, const char16_t* sourceId,
                                                   int32_t sourceIdLength, int32_t level)
{
    return guarded([&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        const std::string sSourceId = Utf8(sourceId, sourceIdLength).string();
        accessOf(writeAccess).vMappedToSourceRemove(sSourceId, nativeLevel);
    });
}

ZetStatus zet_write_access_mapped_to_classified_remove(ZetWriteAccess* writeAccess, const char16_t* classId,
                                                       int32_t classIdLength, int32_t level)
{
    return guarded([&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        const std::string sClassId = Utf8(classId, classIdLength).string();
        // Takes the same argument types as the removal by source id; only the member called sets
        // the direction.
        accessOf(writeAccess).vMappedToClassifiedRemove(sClassId, nativeLevel);
    });
}

ZetStatus zet_write_access_save(ZetWriteAccess* writeAccess, int32_t* pResult)
{
    return boolOut(pResult, [&] {
        // The caller must look at both outputs: an exception gives a failure status and leaves
        // *pResult alone, while a plain false gives ZET_STATUS_OK with 0.
        return accessOf(writeAccess).boSave();
    });
}

ZetStatus zet_write_access_discard(ZetWriteAccess* writeAccess)
{
    return guarded([&] {
        // The ZetWriteAccess itself is not deleted here, so the handle still exists afterwards.
        accessOf(writeAccess).vDiscard();
    });
}

ZetStatus zet_admin_winning_level(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                  const char16_t* sourceId, int32_t sourceIdLength, int32_t* pLevel, int32_t* pResult)
{
    return levelOut(pLevel, pResult, [&](zet::cache::Level& level) {
        const Utf8 sSourceId(sourceId, sourceIdLength);
        const Utf8 sId(id, idLength);
        // `level` is a local of levelOut, copied to *pLevel only when this returns true. A find at
        // user level gives *pLevel 1 and *pResult 1; a miss gives *pResult 0 and leaves *pLevel
        // unchanged, so *pResult must be read first.
        return wrapperOf(wrapper).boWinningLevelGet(sId, sSourceId, level);
    });
}

ZetStatus zet_admin_level_file_path(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength, int32_t level,
                                    const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        const Utf8 sId(id, idLength);
        return wrapperOf(wrapper).sLevelFilePathGet(sId, nativeLevel);
    });
}

ZetStatus zet_cache_winning_level(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                  int32_t* pLevel, int32_t* pResult)
{
    return levelOut(pLevel, pResult, [&](zet::cache::Level& level) {
        const Utf8 sSourceId(sourceId, sourceIdLength);
        // The level is written while the guard is held and read after it is gone, which works
        // because it is a value outside the cache.
        return cacheRead(cache, [&](const Cache& read) { return read.boWinningLevelGet(sSourceId, level); });
    });
}

ZetStatus zet_cache_has_level(const ZetCache* cache, int32_t level, int32_t* pResult)
{
    return boolOut(pResult, [&] {
        // A number outside 0 to 2 is refused rather than answered with 0, so the caller can tell
        // an absent level from an invalid one.
        const zet::cache::Level nativeLevel = levelOf(level);
        return cacheRead(cache, [&](const Cache& read) { return read.boHasLevel(nativeLevel); });
    });
}

ZetStatus zet_admin_refresh(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength, int32_t* pResult)
{
    return boolOut(pResult, [&] {
        const Utf8 sId(id, idLength);
        // The const handle selects the const overload of wrapperOf, so this compiles only while
        // boRefresh is a const member.
        return wrapperOf(wrapper).boRefresh(sId);
    });
}

ZetStatus zet_admin_refresh_all(const ZetAdminWrapper* wrapper, int32_t* pResult)
{
    return boolOut(pResult, [&] {
        // With no text to convert, the handle check directly follows the check of pResult.
        return wrapperOf(wrapper).boRefreshAll();
    });
}

ZetStatus zet_admin_classification_id_of_file(const ZetAdminWrapper* wrapper, const char16_t* fileName,
                                              int32_t fileNameLength, const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        // Windows file names may hold unpaired surrogates; such a name is refused here instead of
        // being looked up with U+FFFD in its place.
        const Utf8 sFileName(fileName, fileNameLength);
        return wrapperOf(wrapper).sClassificationIdOfFileName(sFileName);
    });
}

ZetStatus zet_admin_multiple_source(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                    int32_t* pResult)
{
    return boolOut(pResult, [&] {
        const Utf8 sId(id, idLength);
        return wrapperOf(wrapper).boMultipleSourceGet(sId);
    });
}

ZetStatus zet_admin_multiple_classification(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                            int32_t* pResult)
{
    return boolOut(pResult, [&] {
        const Utf8 sId(id, idLength);
        // Same shape as zet_admin_multiple_source, so a mix-up of the two members would compile
        // and still answer 0 or 1.
        return wrapperOf(wrapper).boMultipleClassificationGet(sId);
    });
}

} // extern "C"
