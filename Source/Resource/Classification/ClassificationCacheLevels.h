#pragma once
// The cache of one classification: its document at each level it has a file at, and the merged
// view over them. Descriptive fields come from the highest level, id lookups from the view.
//
// It takes no lock: its pointers and references (the sets, the documents, merged()) stay valid
// until the classification is next changed, by an edit or a refresh of it, its creation or
// writeAccessGet, which rebuild the merged view and may free what they point to. A native caller
// that reads it, or holds a pointer into it, keeps those away meanwhile, or reads under
// Admin::cacheReadLock() as the C ABI does.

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
    CacheLevels();
    ~CacheLevels() override = default;

    // Rebuilds the merged view from the levels held: after a load, or a document changed other
    // than through the edits below.
    void vRebuild() override;

    // True when the merged set of the source id holds exactly this classified id.
    bool boMappingExists(std::string_view sSourceId, std::string_view sClassId) const;
    IdSet allClassifiedIdsGet() const;
    IdSet allSourceIdsGet() const;
    std::string sSourceIdGet(std::string_view sClassifiedId) const;
    const IdSet* pSourceIdsGet(std::string_view sClassifiedId) const;
    std::string sClassifiedIdGet(std::string_view sSourceId) const;
    const IdSet* pClassifiedIdsGet(std::string_view sSourceId) const;
    // As pClassifiedIdsGet, the ids read where the document holds them: no set is made.
    const EntryIds* pClassifiedIdsHeld(std::string_view sSourceId) const;
    // The level that decides the source id's classified ids in the merged view: the highest level
    // whose document lists it, also with an empty set, which hides the lower levels' sets. False,
    // with `level` untouched, when no level lists it. Walks the levels; nothing is stored for it.
    bool boWinningLevelGet(std::string_view sSourceId, zet::cache::Level& level) const;
    // Of the top mapping, never merged; empty when no level is held.
    std::string sClassificationFilter() const;
    std::string sLayoutType() const;

    // The level's document, created when missing: set from the lowest level held, or empty (and
    // reported) when the cache holds no level. Does not rebuild; the caller does after changing it.
    Mapping& getOrCreate(const zet::cache::Level& level);
    // Add to, or set, a source id's set in one level's document (made by getOrCreate when
    // missing); the merged view follows.
    void vMappingAdd(const zet::cache::Level& level, std::string_view sSourceId, std::string_view sClassId);
    void vMappingSet(const zet::cache::Level& level, std::string_view sSourceId, std::string_view sClassId);
    // Lists the source id with an empty set in one level's document (made by getOrCreate when
    // missing), hiding the lower levels' sets for it; the merged view follows.
    void vSourceHide(const zet::cache::Level& level, std::string_view sSourceId);
    // Remove from one level's document; the merged view follows. A level not held is reported
    // and left alone.
    void vMappingRemove(const zet::cache::Level& level, std::string_view sSourceId, std::string_view sClassId);
    void vMappedToSourceRemove(const zet::cache::Level& level, std::string_view sSourceId);
    void vMappedToClassifiedRemove(const zet::cache::Level& level, std::string_view sClassId);

    const CacheMerged<zet::cache::Level>& merged() const noexcept { return m_merged; }

private:
    // getOrCreate for an edit: a level that comes into being is a new document, taken in whole.
    Mapping& levelForEdit(const zet::cache::Level& level);

    CacheMerged<zet::cache::Level> m_merged;
};

} // namespace zet::classification
