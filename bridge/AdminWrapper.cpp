/*
 * Forwards classification operations to the Admin behind m_pAdmin, passing arguments and answers
 * through without checks of its own. Existence and id lookups go through queries(), so they reach
 * the administrator by the same interface as the quick queries; the rest call Admin directly. Only
 * cacheGet takes a lock here, and other methods rely on what Admin does itself. The static
 * vAdminRelease acts on the process-wide holder rather than on m_pAdmin, so a wrapper keeps its
 * old pointer after a release and has to be replaced.
 */
#include "bridge/AdminWrapper.h"

#include <mutex>

#include "bridge/ClassificationNative.h"

namespace zet::bridge::classification {

using zet::classification::IdSet;

// adminGet may have to build the administrator, so this constructor can throw, unlike the one
// below. The address is taken once: a later release followed by a rebuild does not reach wrappers
// that already exist.
AdminWrapper::AdminWrapper() : m_pAdmin(&ClassificationNative::adminInstance().adminGet()) {}

AdminWrapper::AdminWrapper(zet::classification::Admin& admin) noexcept : m_pAdmin(&admin) {}

// Works without a wrapper object, and changes nothing in existing ones. The holder's release count
// goes up, which is how the C ABI recognises handles made before the call.
void AdminWrapper::vAdminRelease()
{
    ClassificationNative::adminInstance().vRelease();
}

bool AdminWrapper::boHasClassification(std::string_view sClassificationMappingId) const
{
    return queries().boHasClassification(sClassificationMappingId);
}

// The signature must stay identical to that of boCreateClassificationNew, because the C ABI
// selects either one through a single member pointer type. Neighbouring ids and roots are all
// plain strings, so the compiler does not notice two of them swapped.
bool AdminWrapper::boCreateClassification(const std::string& sClassificationMappingId,
                                          const std::string& sSourceDefinitionId, const std::string& sClassDefinitionId,
                                          const std::string& sSourceRoot, const std::string& sClassificationRoot,
                                          bool boMultipleSource, bool boMultipleClassification,
                                          const zet::cache::Level& level)
{
    return m_pAdmin->boCreateClassification(sClassificationMappingId, sSourceDefinitionId, sClassDefinitionId,
                                            sSourceRoot, sClassificationRoot, boMultipleSource,
                                            boMultipleClassification, level);
}

const zet::classification::CacheLevels<zet::cache::Level>&
AdminWrapper::cacheGet(std::string_view sClassificationMappingId) const
{
    // Held while the cache is looked up and let go on return, so it covers finding the reference
    // but not reading through it.
    const zet::cache::ExclusiveLock lock = m_pAdmin->sharedState().sharedLockGet();
    return m_pAdmin->cacheGet(sClassificationMappingId);
}

std::string AdminWrapper::sSourceDefinitionGet(std::string_view sClassificationMappingId) const
{
    return m_pAdmin->sSourceDefinitionGet(sClassificationMappingId);
}

std::string AdminWrapper::sClassifiedDefinitionGet(std::string_view sClassificationMappingId) const
{
    return m_pAdmin->sClassifiedDefinitionGet(sClassificationMappingId);
}

std::string AdminWrapper::sLayoutType(std::string_view sClassificationMappingId) const
{
    return m_pAdmin->sLayoutType(sClassificationMappingId);
}

std::string AdminWrapper::sSourceRoot(std::string_view sClassificationMappingId) const
{
    return m_pAdmin->sSourceRoot(sClassificationMappingId);
}

std::string AdminWrapper::sClassifiedRoot(std::string_view sClassificationMappingId) const
{
    return m_pAdmin->sClassifiedRoot(sClassificationMappingId);
}

bool AdminWrapper::boMappingExists(std::string_view sClassificationMappingId, std::string_view sSourceId,
                                   std::string_view sClassId) const
{
    return m_pAdmin->boMappingExists(sClassificationMappingId, sSourceId, sClassId);
}

// A null pointer means there is no set and is passed on as it is. Where other threads may edit or
// refresh, boClassifiedIdsVisit is the variant that keeps the lock while the set is read.
const IdSet* AdminWrapper::pClassifiedIdsGet(std::string_view sClassificationMappingId, std::string_view sSourceId) const
{
    return queries().pClassifiedIdsGet(sClassificationMappingId, sSourceId);
}

const IdSet* AdminWrapper::pSourceIdsGet(std::string_view sClassificationMappingId, std::string_view sClassifiedId) const
{
    return queries().pSourceIdsGet(sClassificationMappingId, sClassifiedId);
}

// The answer is a string of its own, so unlike the set lookups it stays valid after the
// administrator changes.
std::string AdminWrapper::sClassifiedIdGet(std::string_view sClassificationMappingId, std::string_view sSourceId) const
{
    return queries().sClassifiedIdGet(sClassificationMappingId, sSourceId);
}

std::string AdminWrapper::sSourceIdGet(std::string_view sClassificationMappingId, std::string_view sClassifiedId) const
{
    return queries().sSourceIdGet(sClassificationMappingId, sClassifiedId);
}

zet::classification::WriteAccess AdminWrapper::writeAccessGet(std::string_view sClassificationMappingId)
{
    return m_pAdmin->writeAccessGet(sClassificationMappingId);
}

// The level is an output that callers should read only after a true answer.
bool AdminWrapper::boWinningLevelGet(std::string_view sClassificationMappingId, std::string_view sSourceId,
                                     zet::cache::Level& level) const
{
    return m_pAdmin->boWinningLevelGet(sClassificationMappingId, sSourceId, level);
}

std::string AdminWrapper::sLevelFilePathGet(std::string_view sClassificationMappingId,
                                            const zet::cache::Level& level) const
{
    return m_pAdmin->sLevelFilePathGet(sClassificationMappingId, level);
}

bool AdminWrapper::boMultipleSourceGet(std::string_view sClassificationMappingId) const
{
    return m_pAdmin->boMultipleSourceGet(sClassificationMappingId);
}

bool AdminWrapper::boMultipleClassificationGet(std::string_view sClassificationMappingId) const
{
    return m_pAdmin->boMultipleClassificationGet(sClassificationMappingId);
}

// const covers only the wrapper's pointer: the administrator behind it may well change during a
// refresh.
bool AdminWrapper::boRefresh(std::string_view sClassificationMappingId) const
{
    return m_pAdmin->boRefresh(sClassificationMappingId);
}

bool AdminWrapper::boRefreshAll() const
{
    return m_pAdmin->boRefreshAll();
}

IdSet AdminWrapper::allClassificationIdsGet() const
{
    return m_pAdmin->allClassificationIdsGet();
}

std::string AdminWrapper::sClassificationIdOfFileName(std::string_view sFileName) const
{
    return m_pAdmin->sClassificationIdOfFileName(sFileName);
}

std::set<zet::cache::Level> AdminWrapper::allFileLevelsGet(std::string_view sClassificationMappingId) const
{
    return m_pAdmin->allFileLevelsGet(sClassificationMappingId);
}

// Same parameters in the same order as boCreateClassification; only the Admin method called
// differs.
bool AdminWrapper::boCreateClassificationNew(const std::string& sClassificationMappingId,
                                             const std::string& sSourceDefinitionId,
                                             const std::string& sClassDefinitionId, const std::string& sSourceRoot,
                                             const std::string& sClassificationRoot, bool boMultipleSource,
                                             bool boMultipleClassification, const zet::cache::Level& level)
{
    return m_pAdmin->boCreateClassificationNew(sClassificationMappingId, sSourceDefinitionId, sClassDefinitionId,
                                               sSourceRoot, sClassificationRoot, boMultipleSource,
                                               boMultipleClassification, level);
}

} // namespace zet::bridge::classification
