#pragma once
// The merged lookup view of one classification: for each source id the classified ids of the
// highest level that lists it, and the inverse, so that lookups in both directions are
// logarithmic and allocate nothing.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "Source/Core/Utilities/Cache/CacheLevel.h"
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

    // Replaces both maps by the merge of `levels`: a higher level overrides a lower one source id
    // by source id, with its whole set, an empty set included. Every pointer handed out before is
    // invalid afterwards.
    void vBuildCache(const Levels& levels);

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
    IdMap m_sourceToClassified;
    IdMap m_classifiedToSource;
};

} // namespace zet::classification
