#pragma once
// The merged lookup view of one classification: for each source id the classified ids of the
// highest level that lists it, and the inverse.
//
// What it holds, and why:
// - No copy of the source ids' sets: an index (ClassificationIdIndex) from each source id to the
//   entry of the level that decides it, inside that level's own document. Lookups take one hash
//   probe and hand out that level's set; loading copies nothing.
// - The inverse, classified id to source ids, as its own ordered map (its sets exist nowhere
//   else) with an index of the same kind beside it.
// - The levels it was built over, which must stay where they are: the view refers into them.
// An edit of source ids goes through vSourceChange or vClassifiedRemove, which change only those
// sources' entries and the inverse sets of the classified ids that left or joined them; a load
// builds the view whole. A level document changed any other way leaves the view unusable until
// the next build. A set handed out stays valid until the next change of the classification.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "Source/Resource/Classification/ClassificationIdIndex.h"
#include "external/ZetClassification/Mapping.h"

namespace zet::classification {

// Every (source id, classified id) pair, ordered by source id, then classified id.
using IdPairs = std::set<std::pair<std::string, std::string>>;

template <class Level>
class CacheMerged;

template <>
class CacheMerged<zet::cache::Level> {
public:
    using Levels = std::map<zet::cache::Level, Mapping>;
    using SourceIndex = IdIndex<const IdMap::value_type>;
    using ClassifiedIndex = IdIndex<IdMap::value_type>;

    CacheMerged() = default;
    CacheMerged(const CacheMerged&) = delete;
    CacheMerged& operator=(const CacheMerged&) = delete;

    // Replaces the view by the merge of `levels`: a higher level overrides a lower one source id
    // by source id, with its whole set, an empty set included. `levels` must outlive the view, or
    // its next build. Every pointer handed out before is invalid afterwards.
    void vBuildCache(const Levels& levels);
    void vBuildCache(Levels&&) = delete;

    // Runs `edit`, which changes the entry of `sSourceId` in the document of `level` and nothing
    // else, and brings the view up to date with it.
    template <class Edit>
    void vSourceChange(zet::cache::Level level, std::string_view sSourceId, Edit&& edit)
    {
        if (boHiddenAbove(level, sSourceId)) {
            edit();
            return;
        }
        std::vector<Detached> detached;
        detached.push_back(detachedTake(sSourceId));
        edit();
        vAttach(detached);
    }
    // Runs `edit`, which removes `sClassifiedId` from sets of the document of `level` (and may
    // drop the sources it empties) and changes nothing else, and brings the view up to date:
    // only the sources of that level that list the classified id are touched.
    template <class Edit>
    void vClassifiedRemove(zet::cache::Level level, std::string_view sClassifiedId, Edit&& edit)
    {
        std::vector<Detached> detached = detachedListing(level, sClassifiedId);
        edit();
        vAttach(detached);
    }

    // The set of the id, or null when the view does not hold it.
    const IdSet* pClassifiedIdsGet(std::string_view sSourceId) const;
    const IdSet* pSourceIdsGet(std::string_view sClassifiedId) const;
    // The smallest id of the set, or empty; more than one is reported.
    std::string sClassifiedIdGet(std::string_view sSourceId) const;
    std::string sSourceIdGet(std::string_view sClassifiedId) const;

    IdSet allClassifiedIdsGet() const;
    IdSet allSourceIdsGet() const;
    IdPairs allMappingsGet() const;

private:
    // A source id taken out of the view while its documents change, with the set it had.
    struct Detached {
        std::string sSourceId;
        std::vector<std::string> before;
    };

    bool boHiddenAbove(zet::cache::Level level, std::string_view sSourceId) const;
    Detached detachedTake(std::string_view sSourceId);
    std::vector<Detached> detachedListing(zet::cache::Level level, std::string_view sClassifiedId);
    void vAttach(const std::vector<Detached>& detached);
    void vInverseJoin(const std::string& sClassifiedId, const std::string& sSourceId);
    void vInverseLeave(const std::string& sClassifiedId, std::string_view sSourceId);

    const Levels* m_pLevels = nullptr;
    SourceIndex m_sources;
    IdMap m_classifiedToSource;
    ClassifiedIndex m_classifieds;
};

} // namespace zet::classification
