#pragma once
// The native object behind a managed Admin: every administrator operation the managed class
// needs, with native arguments and results. It does not own the administrator; copying copies the
// pointer, destroying does nothing.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "Source/Resource/Classification/ClassificationCacheLevels.h"
#include "external/ZetClassification/Mapping.h"

namespace zet::bridge::classification {

class AdminWrapper {
public:
    // Bound to the process-wide administrator, built if the holder is empty.
    AdminWrapper();
    // Bound to `admin`, which must outlive every use of this wrapper.
    explicit AdminWrapper(zet::classification::Admin& admin) noexcept;
    AdminWrapper(const AdminWrapper&) = default;
    AdminWrapper& operator=(const AdminWrapper&) = default;
    ~AdminWrapper() = default;

    // Destroys the process-wide administrator. Nothing may use it meanwhile or afterwards:
    // wrappers, caches, sets and edit accesses obtained from it dangle.
    static void vAdminRelease();

    bool boHasClassification(std::string_view sClassificationMappingId) const;
    bool boCreateClassification(const std::string& sClassificationMappingId, const std::string& sSourceDefinitionId,
                                const std::string& sClassDefinitionId, const std::string& sSourceRoot,
                                const std::string& sClassificationRoot, bool boMultipleSource,
                                bool boMultipleClassification, const zet::cache::Level& level);
    // Taken under the administrator's mutex; read after it is released, so copy at once, or read
    // it under cacheReadLock() where other threads may change it.
    const zet::classification::CacheLevels<zet::cache::Level>& cacheGet(std::string_view sClassificationMappingId) const;
    zet::cache::SharedLock cacheReadLock() const { return m_pAdmin->cacheReadLock(); }
    std::string sSourceDefinitionGet(std::string_view sClassificationMappingId) const;
    std::string sClassifiedDefinitionGet(std::string_view sClassificationMappingId) const;
    std::string sLayoutType(std::string_view sClassificationMappingId) const;
    std::string sSourceRoot(std::string_view sClassificationMappingId) const;
    std::string sClassifiedRoot(std::string_view sClassificationMappingId) const;
    bool boMappingExists(std::string_view sClassificationMappingId, std::string_view sSourceId,
                         std::string_view sClassId) const;
    const zet::classification::IdSet* pClassifiedIdsGet(std::string_view sClassificationMappingId,
                                                        std::string_view sSourceId) const;
    const zet::classification::IdSet* pSourceIdsGet(std::string_view sClassificationMappingId,
                                                    std::string_view sClassifiedId) const;
    // The sets handed over under the administrator's mutex, for callers that copy them.
    bool boClassifiedIdsVisit(std::string_view sClassificationMappingId, std::string_view sSourceId,
                              const zet::classification::IdSetVisitor& visitor) const
    {
        return m_pAdmin->boClassifiedIdsVisit(sClassificationMappingId, sSourceId, visitor);
    }
    bool boSourceIdsVisit(std::string_view sClassificationMappingId, std::string_view sClassifiedId,
                          const zet::classification::IdSetVisitor& visitor) const
    {
        return m_pAdmin->boSourceIdsVisit(sClassificationMappingId, sClassifiedId, visitor);
    }
    std::string sClassifiedIdGet(std::string_view sClassificationMappingId, std::string_view sSourceId) const;
    std::string sSourceIdGet(std::string_view sClassificationMappingId, std::string_view sClassifiedId) const;
    zet::classification::WriteAccess writeAccessGet(std::string_view sClassificationMappingId);
    bool boWinningLevelGet(std::string_view sClassificationMappingId, std::string_view sSourceId,
                           zet::cache::Level& level) const;
    std::string sLevelFilePathGet(std::string_view sClassificationMappingId, const zet::cache::Level& level) const;
    bool boMultipleSourceGet(std::string_view sClassificationMappingId) const;
    bool boMultipleClassificationGet(std::string_view sClassificationMappingId) const;
    bool boRefresh(std::string_view sClassificationMappingId) const;
    bool boRefreshAll() const;
    zet::classification::IdSet allClassificationIdsGet() const;
    std::string sClassificationIdOfFileName(std::string_view sFileName) const;
    std::set<zet::cache::Level> allFileLevelsGet(std::string_view sClassificationMappingId) const;
    bool boCreateClassificationNew(const std::string& sClassificationMappingId, const std::string& sSourceDefinitionId,
                                   const std::string& sClassDefinitionId, const std::string& sSourceRoot,
                                   const std::string& sClassificationRoot, bool boMultipleSource,
                                   bool boMultipleClassification, const zet::cache::Level& level);

private:
    // The five id queries and existence go through the interface the quick queries use.
    zet::classification::AdminInterface& queries() const noexcept { return *m_pAdmin; }

    zet::classification::Admin* m_pAdmin;
};

} // namespace zet::bridge::classification
