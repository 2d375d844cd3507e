#pragma once
// The cache of one classification: its document at each level it has a file at, and the merged
// view over them. Descriptive fields come from the highest level, id lookups from the view.

#include <string>
#include <string_view>

#include "Source/Core/Utilities/Cache/CacheFilesWithLevels.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "Source/Resource/Classification/ClassificationCacheMerged.h"
#include "external/ZetClassification/Mapping.h"

namespace zet::classification {

template <class Level>
class CacheLevels;

template <>
class CacheLevels<zet::cache::Level> : public zet::utilities::CacheLevels<zet::cache::Level, Mapping> {
public:
    CacheLevels() = default;
    ~CacheLevels() override = default;

    // Rebuilds the merged view from the levels held.
    void vRebuild() override;

    // True when the merged set of the source id holds exactly this classified id.
    bool boMappingExists(std::string_view sSourceId, std::string_view sClassId) const;
    IdSet allClassifiedIdsGet() const;
    IdSet allSourceIdsGet() const;
    std::string sSourceIdGet(std::string_view sClassifiedId) const;
    const IdSet* pSourceIdsGet(std::string_view sClassifiedId) const;
    std::string sClassifiedIdGet(std::string_view sSourceId) const;
    const IdSet* pClassifiedIdsGet(std::string_view sSourceId) const;
    // Of the top mapping, never merged; empty when no level is held.
    std::string sClassificationFilter() const;
    std::string sLayoutType() const;

    // The level's document, created when missing: set from the lowest level held, or empty (and
    // reported) when the cache holds no level. Does not rebuild; the caller does after changing it.
    Mapping& getOrCreate(const zet::cache::Level& level);
    // Remove from one level's document and rebuild; a level not held is reported and left alone.
    void vMappingRemove(const zet::cache::Level& level, std::string_view sSourceId, std::string_view sClassId);
    void vMappedToSourceRemove(const zet::cache::Level& level, std::string_view sSourceId);
    void vMappedToClassifiedRemove(const zet::cache::Level& level, std::string_view sClassId);

    const CacheMerged<zet::cache::Level>& merged() const noexcept { return m_merged; }

private:
    CacheMerged<zet::cache::Level> m_merged;
};

} // namespace zet::classification
