#include "Source/Resource/Classification/ClassificationCacheMerged.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "diagnostics/ZetCheck.h"

namespace zet::classification {

namespace {

// Calls `visit` with the deciding entry of every source id of the merge, in key order. The
// levels' maps are sorted, so one walk through all of them in step finds them, without a search.
template <class Visit>
void vForEachWinner(const CacheMerged<zet::cache::Level>::Levels& levels, Visit&& visit)
{
    struct Cursor {
        FlatIdMap::const_iterator position;
        FlatIdMap::const_iterator end;
        bool boAtSmallest;
    };
    // In ascending level order, so that the last cursor at a source id is the highest level.
    std::vector<Cursor> cursors;
    cursors.reserve(levels.size());
    for (const auto& level : levels) {
        const FlatIdMap& map = level.second.m_sourceToClassified;
        if (!map.empty()) {
            cursors.push_back({map.begin(), map.end(), false});
        }
    }
    if (cursors.size() == 1) {
        for (auto entry = cursors.front().position; entry != cursors.front().end; ++entry) {
            visit(*entry);
        }
        return;
    }
    while (!cursors.empty()) {
        // One comparison per cursor finds the smallest source id and, among the cursors at it,
        // the highest level.
        const FlatIdMap::value_type* pWinner = &*cursors.front().position;
        cursors.front().boAtSmallest = true;
        for (auto cursor = cursors.begin() + 1; cursor != cursors.end(); ++cursor) {
            const int comparison = cursor->position->first.compare(pWinner->first);
            if (comparison < 0) {
                for (auto before = cursors.begin(); before != cursor; ++before) {
                    before->boAtSmallest = false;
                }
            }
            if (comparison <= 0) {
                pWinner = &*cursor->position;
                cursor->boAtSmallest = true;
            }
        }
        visit(*pWinner);
        for (Cursor& cursor : cursors) {
            if (cursor.boAtSmallest) {
                ++cursor.position;
                cursor.boAtSmallest = false;
            }
        }
        std::erase_if(cursors, [](const Cursor& cursor) { return cursor.position == cursor.end; });
    }
}

} // namespace

void CacheMerged<zet::cache::Level>::vBuildCache(const Levels& levels)
{
    m_pLevels = &levels;
    m_sources.vClear();
    m_runs.clear();
    m_classified.clear();
    m_holes.clear();
    m_classifieds.vClear();
    // Room for the most source ids the merge can have, each with one classified id: what is not
    // used of it is never touched, and so costs no memory.
    std::size_t entries = 0;
    for (const auto& level : levels) {
        entries += level.second.m_sourceToClassified.size();
    }
    // The hashes are taken while each key is at hand; the indexes are filled afterwards, asking
    // for their slots some entries ahead. Each pair is noted with its classified id's hash; once
    // that id is found, its entry takes the id's place.
    struct Member {
        std::uint64_t hash;
        union {
            const std::string* pClassified;
            Classified* pGroup;
        };
        const std::string* pSource;
    };
    std::vector<IdIndex<const FlatIdMap::value_type>::Slot> hashed;
    hashed.reserve(entries);
    std::vector<Member> members;
    members.reserve(entries);
    vForEachWinner(levels, [&](const FlatIdMap::value_type& entry) {
        hashed.push_back({IdIndex<const FlatIdMap::value_type>::hashOf(entry.first), &entry});
        for (const std::string& sClassified : entry.second) {
            members.push_back({IdIndex<Classified>::hashOf(sClassified), {&sClassified}, &entry.first});
        }
    });
    // The classified ids as they come, each counted.
    constexpr std::size_t kAhead = 16;
    for (std::size_t index = 0; index < members.size(); ++index) {
        if (index + kAhead < members.size()) {
            m_classifieds.vPrefetch(members[index + kAhead].hash);
        }
        Member& member = members[index];
        Classified* pClassified = m_classifieds.pFind(*member.pClassified, member.hash);
        if (pClassified == nullptr) {
            pClassified = &m_classified.emplace_back();
            pClassified->sId = *member.pClassified;
            m_classifieds.vInsert(*pClassified, member.hash);
        }
        ++pClassified->count;
        member.pGroup = pClassified;
    }
    m_sources.vBuild(hashed);
    // Each classified id's run where the counts put it, its source ids in the order they came:
    // source order, the order of the set made from them.
    std::size_t first = 0;
    for (Classified& classified : m_classified) {
        classified.first = first;
        first += classified.count;
        classified.count = 0;
    }
    m_runs.resize(members.size());
    for (const Member& member : members) {
        m_runs[member.pGroup->first + member.pGroup->count++] = member.pSource;
    }
}

IdSet& CacheMerged<zet::cache::Level>::sourcesOf(const Classified& classified) const
{
    if (IdSet* pMade = classified.pSources.get()) {
        return *pMade;
    }
    const std::lock_guard lock(m_making);
    if (IdSet* pMade = classified.pSources.get()) {
        return *pMade;
    }
    auto pSources = std::make_unique<IdSet>();
    for (std::size_t index = classified.first; index < classified.first + classified.count; ++index) {
        pSources->emplace_hint(pSources->end(), *m_runs[index]);
    }
    IdSet& sources = *pSources;
    classified.pSources.reset(std::move(pSources));
    return sources;
}

bool CacheMerged<zet::cache::Level>::boHiddenAbove(zet::cache::Level level, std::string_view sSourceId) const
{
    if (m_pLevels == nullptr) {
        return false;
    }
    for (auto above = m_pLevels->upper_bound(level); above != m_pLevels->end(); ++above) {
        const FlatIdMap& map = above->second.m_sourceToClassified;
        if (map.find(sSourceId) != map.end()) {
            return true;
        }
    }
    return false;
}

CacheMerged<zet::cache::Level>::Detached CacheMerged<zet::cache::Level>::detachedTake(std::string_view sSourceId)
{
    Detached detached{std::string(sSourceId), {}};
    if (const FlatIdMap::value_type* pEntry = m_sources.pFind(sSourceId)) {
        detached.before.assign(pEntry->second.begin(), pEntry->second.end());
        // The runs of these classified ids point at this entry's key, which the change may free:
        // their sets are made now, while it is there. Every other run stays as the load made it.
        for (const std::string& sClassified : detached.before) {
            if (const Classified* pClassified = m_classifieds.pFind(sClassified)) {
                sourcesOf(*pClassified);
            }
        }
        m_sources.vErase(sSourceId);
    }
    return detached;
}

std::vector<CacheMerged<zet::cache::Level>::Detached>
CacheMerged<zet::cache::Level>::detachedListing(zet::cache::Level level, std::string_view sClassifiedId)
{
    std::vector<Detached> detached;
    const IdSet* pSources = pSourceIdsGet(sClassifiedId);
    if (m_pLevels == nullptr || pSources == nullptr) {
        return detached;
    }
    const auto held = m_pLevels->find(level);
    if (held == m_pLevels->end()) {
        return detached;
    }
    // The sources the view shows with this classified id are its inverse set; of those, the ones
    // decided by this level are the ones the removal can change.
    const FlatIdMap& map = held->second.m_sourceToClassified;
    std::vector<std::string_view> decided;
    for (const std::string& sSource : *pSources) {
        const auto entry = map.find(sSource);
        if (entry != map.end() && m_sources.pFind(sSource) == &*entry) {
            decided.push_back(sSource);
        }
    }
    // Taken before any is detached: detaching leaves the inverse alone, so the views stay valid.
    detached.reserve(decided.size());
    for (const std::string_view sSource : decided) {
        detached.push_back(detachedTake(sSource));
    }
    return detached;
}

void CacheMerged<zet::cache::Level>::vAttach(const std::vector<Detached>& detached)
{
    for (const Detached& each : detached) {
        const FlatIdMap::value_type* pWinner = nullptr;
        if (m_pLevels != nullptr) {
            for (auto level = m_pLevels->rbegin(); level != m_pLevels->rend() && pWinner == nullptr; ++level) {
                const FlatIdMap& map = level->second.m_sourceToClassified;
                if (const auto entry = map.find(each.sSourceId); entry != map.end()) {
                    pWinner = &*entry;
                }
            }
        }
        static const EntryIds kNone;
        const EntryIds& after = pWinner == nullptr ? kNone : pWinner->second;
        if (pWinner != nullptr) {
            m_sources.vInsert(*pWinner);
        }
        // Both sides are sorted: one walk finds what left and what joined.
        auto before = each.before.begin();
        auto now = after.begin();
        while (before != each.before.end() || now != after.end()) {
            const int comparison = before == each.before.end() ? 1 : now == after.end() ? -1 : before->compare(*now);
            if (comparison < 0) {
                vInverseLeave(*before++, each.sSourceId);
            } else if (comparison > 0) {
                vInverseJoin(*now++, each.sSourceId);
            } else {
                ++before;
                ++now;
            }
        }
    }
}

void CacheMerged<zet::cache::Level>::vInverseJoin(const std::string& sClassifiedId, const std::string& sSourceId)
{
    Classified* pClassified = m_classifieds.pFind(sClassifiedId);
    if (pClassified == nullptr) {
        if (m_holes.empty()) {
            pClassified = &m_classified.emplace_back();
        } else {
            pClassified = m_holes.back();
            m_holes.pop_back();
        }
        pClassified->sId = sClassifiedId;
        pClassified->pSources.reset(std::make_unique<IdSet>());
        pClassified->boHole = false;
        m_classifieds.vInsert(*pClassified);
    }
    sourcesOf(*pClassified).insert(sSourceId);
}

void CacheMerged<zet::cache::Level>::vInverseLeave(const std::string& sClassifiedId, std::string_view sSourceId)
{
    Classified* pClassified = m_classifieds.pFind(sClassifiedId);
    if (pClassified == nullptr) {
        return;
    }
    IdSet& sources = sourcesOf(*pClassified);
    if (const auto source = sources.find(sSourceId); source != sources.end()) {
        sources.erase(source);
    }
    if (sources.empty()) {
        m_classifieds.vErase(sClassifiedId);
        pClassified->sId.clear();
        pClassified->count = 0;
        pClassified->pSources.reset();
        pClassified->boHole = true;
        m_holes.push_back(pClassified);
    }
}

const IdSet* CacheMerged<zet::cache::Level>::pClassifiedIdsGet(std::string_view sSourceId) const
{
    const EntryIds* pClassified = pClassifiedIdsHeld(sSourceId);
    return pClassified == nullptr ? nullptr : &pClassified->set();
}

const IdSet* CacheMerged<zet::cache::Level>::pSourceIdsGet(std::string_view sClassifiedId) const
{
    const Classified* pClassified = m_classifieds.pFind(sClassifiedId);
    return pClassified == nullptr ? nullptr : &sourcesOf(*pClassified);
}
const EntryIds* CacheMerged<zet::cache::Level>::pClassifiedIdsHeld(std::string_view sSourceId) const
{
    const FlatIdMap::value_type* pEntry = m_sources.pFind(sSourceId);
    return pEntry == nullptr ? nullptr : &pEntry->second;
}

bool CacheMerged<zet::cache::Level>::boMappingExists(std::string_view sSourceId, std::string_view sClassifiedId) const
{
    const EntryIds* pClassified = pClassifiedIdsHeld(sSourceId);
    return pClassified != nullptr && pClassified->contains(sClassifiedId);
}

std::string CacheMerged<zet::cache::Level>::sClassifiedIdGet(std::string_view sSourceId) const
{
    const EntryIds* pClassified = pClassifiedIdsHeld(sSourceId);
    if (pClassified == nullptr || pClassified->empty()) {
        return {};
    }
    ZET_CHECK(pClassified->size() > 1,
              "sClassifiedIdGet called when there is multiple classified. Use pClassifiedIdsGet() instead",
              "zet::classification::CacheMerged<enum zet::cache::Level>::sClassifiedIdGet");
    return *pClassified->begin();
}

std::string CacheMerged<zet::cache::Level>::sSourceIdGet(std::string_view sClassifiedId) const
{
    const IdSet* pSources = pSourceIdsGet(sClassifiedId);
    if (pSources == nullptr || pSources->empty()) {
        return {};
    }
    ZET_CHECK(pSources->size() > 1, "sSourceIdGet called when there is multiple source. Use pSourceIdsGet() instead",
              "zet::classification::CacheMerged<enum zet::cache::Level>::sSourceIdGet");
    return *pSources->begin();
}

IdSet CacheMerged<zet::cache::Level>::allClassifiedIdsGet() const
{
    // In the order of the load, then the classified ids that edits added: sorted before use.
    std::vector<std::string_view> ids;
    ids.reserve(m_classifieds.size());
    for (const Classified& classified : m_classified) {
        if (!classified.boHole) {
            ids.push_back(classified.sId);
        }
    }
    std::sort(ids.begin(), ids.end());
    IdSet keys;
    for (const std::string_view sId : ids) {
        keys.emplace_hint(keys.end(), sId);
    }
    return keys;
}

IdSet CacheMerged<zet::cache::Level>::allSourceIdsGet() const
{
    IdSet keys;
    if (m_pLevels != nullptr) {
        vForEachWinner(*m_pLevels, [&](const FlatIdMap::value_type& entry) { keys.emplace_hint(keys.end(), entry.first); });
    }
    return keys;
}

IdPairs CacheMerged<zet::cache::Level>::allMappingsGet() const
{
    IdPairs pairs;
    if (m_pLevels != nullptr) {
        vForEachWinner(*m_pLevels, [&](const FlatIdMap::value_type& entry) {
            for (const std::string& sClassified : entry.second) {
                pairs.emplace_hint(pairs.end(), entry.first, sClassified);
            }
        });
    }
    return pairs;
}

} // namespace zet::classification
