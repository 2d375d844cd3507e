#pragma once
// The merged lookup view of one classification: for each source id the classified ids of the
// highest level that lists it, and the inverse. What it holds, and why:
// - the levels it was built over (which must stay where they are), and an index from each source
//   id to its entry in the deciding level's own document: one hash probe, and no copy of a set;
// - the inverse as each classified id's run of pointers to its sources' keys, 8 bytes a pair. A
//   classified id's set of source ids, which exists nowhere else, is made from its run when it is
//   first asked for or touched by an edit, and kept: loading makes no set of strings.
// Edits go through vSourceChange and vClassifiedRemove, which change only the entries of the
// source ids edited and the inverse sets of the classified ids that left or joined them; a load
// builds the view whole, and a document changed any other way leaves the view unusable until
// then. A set handed out stays valid until the next change. Lookups may run on several threads
// at once (the making of a set is serialised inside, its reading is not), but never beside a change.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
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
    // The classified ids of the source id where its document holds them, or null: reading them
    // there makes no set.
    const EntryIds* pClassifiedIdsHeld(std::string_view sSourceId) const;
    // Whether the set of the source id holds the classified id.
    bool boMappingExists(std::string_view sSourceId, std::string_view sClassifiedId) const;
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
    // A classified id's made set, owned. Lookups on several threads read it without a lock once
    // it is there (acquire, against the release that published it), so a set once made costs its
    // readers no shared write; changes replace it only while no lookup runs.
    class MadeSet {
    public:
        MadeSet() = default;
        MadeSet(const MadeSet&) = delete;
        MadeSet& operator=(const MadeSet&) = delete;
        ~MadeSet() { delete m_pSet.load(std::memory_order_relaxed); }

        IdSet* get() const noexcept { return m_pSet.load(std::memory_order_acquire); }
        void reset(std::unique_ptr<IdSet> pSet = nullptr) noexcept
        {
            delete m_pSet.exchange(pSet.release(), std::memory_order_acq_rel);
        }

    private:
        std::atomic<IdSet*> m_pSet{nullptr};
    };
    // The source ids of one classified id: the run m_runs[first, first + count) until pSources is
    // made, then pSources alone. Kept in a deque, so that it stays where the index finds it; one
    // that lost its last source id is a hole, reused for the next new classified id.
    struct Classified {
        std::string sId;
        std::size_t first = 0;
        std::size_t count = 0;
        mutable MadeSet pSources;
        bool boHole = false;
        friend std::string_view idOf(const Classified& classified) noexcept { return classified.sId; }
    };

    bool boHiddenAbove(zet::cache::Level level, std::string_view sSourceId) const;
    Detached detachedTake(std::string_view sSourceId);
    std::vector<Detached> detachedListing(zet::cache::Level level, std::string_view sClassifiedId);
    void vAttach(const std::vector<Detached>& detached);
    void vInverseJoin(const std::string& sClassifiedId, const std::string& sSourceId);
    void vInverseLeave(const std::string& sClassifiedId, std::string_view sSourceId);
    // The classified id's set, made from its run if need be.
    IdSet& sourcesOf(const Classified& classified) const;

    const Levels* m_pLevels = nullptr;
    IdIndex<const FlatIdMap::value_type> m_sources;
    std::vector<const std::string*> m_runs;
    std::deque<Classified> m_classified;
    std::vector<Classified*> m_holes;
    IdIndex<Classified> m_classifieds;
    // Serialises the making of sets by lookups on several threads; a set already made is read
    // without it.
    mutable std::mutex m_making;
};

} // namespace zet::classification
