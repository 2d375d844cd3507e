// The entry points of an administrator wrapper: the whole administrator surface of the managed
// Admin.

#include <string>

#include "bridge/c/Boundary.h"

using namespace zet::bridge::c;

namespace {

using Creation = bool (Wrapper::*)(const std::string&, const std::string&, const std::string&, const std::string&,
                                   const std::string&, bool, bool, const zet::cache::Level&);

// Both creations take the same arguments and differ only in whether they may replace a file.
ZetStatus createdOut(Creation creation, ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                     const char16_t* sourceDefinitionId, int32_t sourceDefinitionIdLength,
                     const char16_t* classDefinitionId, int32_t classDefinitionIdLength, const char16_t* sourceRoot,
                     int32_t sourceRootLength, const char16_t* classificationRoot, int32_t classificationRootLength,
                     int32_t multipleSource, int32_t multipleClassification, int32_t level, int32_t* pResult) noexcept
{
    // Everything that can throw stays inside this lambda: createdOut is noexcept, so an exception
    // that boolOut has no chance to see would end the process. The two flags arrive as int32_t,
    // and any value but 0 counts as true, so 2 or -1 means the same as 1.
    return boolOut(pResult, [&] {
        // The order of these statements decides which failure is met first when several arguments
        // are bad: the level, then the texts from the last parameter back to the id, and the
        // wrapper handle only in the call itself. Moving the conversions into the argument list
        // would leave their order to the compiler.
        const zet::cache::Level nativeLevel = levelOf(level);
        // Named strings, because the creation takes its texts by reference and each Utf8 temporary
        // ends with its own statement.
        const std::string sClassificationRoot = Utf8(classificationRoot, classificationRootLength).string();
        const std::string sSourceRoot = Utf8(sourceRoot, sourceRootLength).string();
        const std::string sClassDefinitionId = Utf8(classDefinitionId, classDefinitionIdLength).string();
        const std::string sSourceDefinitionId = Utf8(sourceDefinitionId, sourceDefinitionIdLength).string();
        const std::string sId = Utf8(id, idLength).string();
        return (wrapperOf(wrapper).*creation)(sId, sSourceDefinitionId, sClassDefinitionId, sSourceRoot,
                                              sClassificationRoot, multipleSource != 0, multipleClassification != 0,
                                              nativeLevel);
    });
}

// The wrapper behind a handle, checked when the call asks for it.
auto checked(const ZetAdminWrapper* wrapper) noexcept
{
    // Only the pointer is captured, so building the accessor cannot fail and may happen in an
    // argument list, outside the helper that later runs it. The spelled-out return type matters:
    // without it the lambda would return a copy of the Wrapper instead of a reference.
    return [wrapper]() -> const Wrapper& { return wrapperOf(wrapper); };
}

} // namespace

extern "C" {

ZetStatus zet_admin_wrapper_new(ZetAdminWrapper** pWrapper)
{
    return guarded([&] {
        // Comes before the allocation, since the place written to below is the only thing that
        // will hold the new handle.
        vPlacesCheck(pWrapper);
        // The count first: a release between the two leaves the wrapper refused, never dangling.
        const std::uint64_t releases = holder().releases();
        *pWrapper = new ZetAdminWrapper{Wrapper(), releases};
    });
}

// Ends a handle made by zet_admin_wrapper_new. Null is accepted, as delete does nothing with it,
// but a handle may be passed only once. There is no status to return and no guard around the call.
void zet_admin_wrapper_delete(ZetAdminWrapper* wrapper)
{
    delete wrapper;
}

ZetStatus zet_admin_create_classification(ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                          const char16_t* sourceDefinitionId, int32_t sourceDefinitionIdLength,
                                          const char16_t* classDefinitionId, int32_t classDefinitionIdLength,
                                          const char16_t* sourceRoot, int32_t sourceRootLength,
                                          const char16_t* classificationRoot, int32_t classificationRootLength,
                                          int32_t multipleSource, int32_t multipleClassification, int32_t level,
                                          int32_t* pResult)
{
    // Neighbouring texts share one type pair, pointer and length, so two swapped here would still
    // compile. Keep this list in step with the parameters of createdOut.
    return createdOut(&Wrapper::boCreateClassification, wrapper, id, idLength, sourceDefinitionId,
                      sourceDefinitionIdLength, classDefinitionId, classDefinitionIdLength, sourceRoot,
                      sourceRootLength, classificationRoot, classificationRootLength, multipleSource,
                      multipleClassification, level, pResult);
}

ZetStatus zet_admin_create_classification_new(ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                              const char16_t* sourceDefinitionId, int32_t sourceDefinitionIdLength,
                                              const char16_t* classDefinitionId, int32_t classDefinitionIdLength,
                                              const char16_t* sourceRoot, int32_t sourceRootLength,
                                              const char16_t* classificationRoot, int32_t classificationRootLength,
                                              int32_t multipleSource, int32_t multipleClassification, int32_t level,
                                              int32_t* pResult)
{
    // Only the member pointer differs from the call in zet_admin_create_classification. Both
    // members must keep the signature that Creation spells out, or the one that departs from it
    // stops compiling here.
    return createdOut(&Wrapper::boCreateClassificationNew, wrapper, id, idLength, sourceDefinitionId,
                      sourceDefinitionIdLength, classDefinitionId, classDefinitionIdLength, sourceRoot,
                      sourceRootLength, classificationRoot, classificationRootLength, multipleSource,
                      multipleClassification, level, pResult);
}

// Allocates a new handle on each call, even for an id asked for before. The handle takes its
// release count from the wrapper instead of reading holder() again: a fresh count could make a
// cache from an outdated wrapper look current.
ZetStatus zet_admin_cache_get(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                              const ZetCache** pCache)
{
    return guarded([&] {
        vPlacesCheck(pCache);
        // Must stay ahead of the next statement, which reads wrapper->releases directly: a handle
        // that wrapperOf refuses by throwing is then never dereferenced there. The id is converted
        // only after this.
        const Wrapper& admin = wrapperOf(wrapper);
        *pCache = new ZetCache{&admin.cacheGet(Utf8(id, idLength)), admin, wrapper->releases};
    });
}

ZetStatus zet_admin_classified_ids(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                   const char16_t* sourceId, int32_t sourceIdLength, char16_t* buffer,
                                   int64_t capacity, int64_t* pNeeded, int32_t* pCount, int32_t* pFound)
{
    // The member pointer and the accessor travel separately, and visitedIdsOut brings them
    // together, so the handle is looked up only when the accessor runs.
    return visitedIdsOut(&Wrapper::boClassifiedIdsVisit, checked(wrapper), id, idLength, sourceId, sourceIdLength,
                         buffer, capacity, pNeeded, pCount, pFound);
}

ZetStatus zet_admin_source_ids(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                               const char16_t* classId, int32_t classIdLength, char16_t* buffer, int64_t capacity,
                               int64_t* pNeeded, int32_t* pCount, int32_t* pFound)
{
    return visitedIdsOut(&Wrapper::boSourceIdsVisit, checked(wrapper), id, idLength, classId, classIdLength, buffer,
                         capacity, pNeeded, pCount, pFound);
}

ZetStatus zet_admin_classified_id(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                  const char16_t* sourceId, int32_t sourceIdLength, const char16_t** pUnits,
                                  int64_t* pLength)
{
    // Unlike the list calls, this one takes no buffer from the caller: the text goes out as a
    // pointer and a length.
    return idOut(&Wrapper::sClassifiedIdGet, checked(wrapper), id, idLength, sourceId, sourceIdLength, pUnits,
                 pLength);
}

ZetStatus zet_admin_source_id(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                              const char16_t* classId, int32_t classIdLength, const char16_t** pUnits,
                              int64_t* pLength)
{
    return idOut(&Wrapper::sSourceIdGet, checked(wrapper), id, idLength, classId, classIdLength, pUnits, pLength);
}

ZetStatus zet_admin_write_access_get(ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                     ZetWriteAccess** pWriteAccess)
{
    return guarded([&] {
        // If the lookup or the id's conversion throws afterwards, the new expression frees its
        // memory and the assignment is not reached.
        vPlacesCheck(pWriteAccess);
        *pWriteAccess = new ZetWriteAccess(wrapperOf(wrapper).writeAccessGet(Utf8(id, idLength)));
    });
}

ZetStatus zet_admin_classification_ids(const ZetAdminWrapper* wrapper, char16_t* buffer, int64_t capacity,
                                       int64_t* pNeeded, int32_t* pCount)
{
    // The list is fetched inside the lambda, so a failure of wrapperOf or of the lookup arises
    // within allIdsOut and not in this function's own body.
    return allIdsOut(buffer, capacity, pNeeded, pCount,
                     [&](IdsOut& out) { out.vPut(wrapperOf(wrapper).allClassificationIdsGet()); });
}

// Packs the levels into one number, a bit for each: levels 0 and 2 give 1 | 4 = 5. No levels give
// 0, and a repeated level changes nothing.
ZetStatus zet_admin_file_levels(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                int32_t* pLevelMask)
{
    return guarded([&] {
        vPlacesCheck(pLevelMask);
        // Collected locally and stored after the loop, so a failure on the way never hands out a
        // partial mask.
        int32_t mask = 0;
        for (const zet::cache::Level level : wrapperOf(wrapper).allFileLevelsGet(Utf8(id, idLength))) {
            // A level's numeric value is its bit position and must stay from 0 to 31, as a wider
            // shift of an int32_t is undefined.
            mask |= int32_t{1} << static_cast<int32_t>(level);
        }
        *pLevelMask = mask;
    });
}

} // extern "C"
