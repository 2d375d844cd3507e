#include "bridge/AdminWrapper.h"

#include <mutex>

#include "bridge/ClassificationNative.h"

namespace zet::bridge::classification {

using zet::classification::IdSet;

AdminWrapper::AdminWrapper() : m_pAdmin(&ClassificationNative::adminInstance().adminGet()) {}

AdminWrapper::AdminWrapper(zet::classification::Admin& admin) noexcept : m_pAdmin(&admin) {}

void AdminWrapper::vAdminRelease()
{
    ClassificationNative::adminInstance().vRelease();
}

bool AdminWrapper::boHasClassification(std::string_view sClassificationMappingId) const
{
    return queries().boHasClassification(sClassificationMappingId);
}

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
    std::lock_guard lock(m_pAdmin->m_mutex);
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

const IdSet* AdminWrapper::pClassifiedIdsGet(std::string_view sClassificationMappingId, std::string_view sSourceId) const
{
    return queries().pClassifiedIdsGet(sClassificationMappingId, sSourceId);
}

const IdSet* AdminWrapper::pSourceIdsGet(std::string_view sClassificationMappingId, std::string_view sClassifiedId) const
{
    return queries().pSourceIdsGet(sClassificationMappingId, sClassifiedId);
}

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

} // namespace zet::bridge::classification
