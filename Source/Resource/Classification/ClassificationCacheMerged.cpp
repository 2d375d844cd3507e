#include "Source/Resource/Classification/ClassificationCacheMerged.h"

#include <algorithm>
#include <vector>

#include "diagnostics/ZetCheck.h"

namespace zet::classification {

namespace {

// The levels' maps are sorted and the merge walks them in key order, so every insert goes to the
// end of the map: built with end hints, both maps cost linear time instead of a search per id.
void vMergeLevels(const CacheMerged<zet::cache::Level>::Levels& levels, IdMap& merged)
{
    struct Cursor {
        IdMap::const_iterator position;
        IdMap::const_iterator end;
    };
    // In ascending level order, so that the last cursor at a source id is the highest level.
    std::vector<Cursor> cursors;
    const IdMap* pOnly = nullptr;
    cursors.reserve(levels.size());
    for (const auto& level : levels) {
        const IdMap& map = level.second.m_sourceToClassified;
        if (!map.empty()) {
            cursors.push_back({map.begin(), map.end()});
            pOnly = &map;
        }
    }
    if (cursors.size() == 1) {
        // A copy of a sorted tree is a copy of its shape: no comparison at all.
        merged = *pOnly;
        return;
    }
    while (!cursors.empty()) {
        const std::string* pSmallest = &cursors.front().position->first;
        for (const Cursor& cursor : cursors) {
            if (cursor.position->first < *pSmallest) {
                pSmallest = &cursor.position->first;
            }
        }
        const IdMap::value_type* pWinner = nullptr;
        for (Cursor& cursor : cursors) {
            if (cursor.position->first == *pSmallest) {
                pWinner = &*cursor.position;
            }
        }
        merged.emplace_hint(merged.end(), *pWinner);
        const std::string& sWinner = pWinner->first;
        for (Cursor& cursor : cursors) {
            if (cursor.position->first == sWinner) {
                ++cursor.position;
            }
        }
        std::erase_if(cursors, [](const Cursor& cursor) { return cursor.position == cursor.end; });
    }
}

// The inverse of `sourceToClassified`: its pairs turned round and sorted, then appended in order.
void vInvert(const IdMap& sourceToClassified, IdMap& classifiedToSource)
{
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    std::size_t count = 0;
    for (const auto& source : sourceToClassified) {
        count += source.second.size();
    }
    pairs.reserve(count);
    // Sources come in order, so a stable sort by classified id keeps each set's sources sorted.
    for (const auto& source : sourceToClassified) {
        for (const std::string& sClassified : source.second) {
            pairs.emplace_back(sClassified, source.first);
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    IdSet* pSources = nullptr;
    std::string_view sCurrent;
    for (const auto& [sClassified, sSource] : pairs) {
        if (pSources == nullptr || sClassified != sCurrent) {
            pSources = &classifiedToSource.emplace_hint(classifiedToSource.end(), sClassified, IdSet())->second;
            sCurrent = sClassified;
        }
        pSources->emplace_hint(pSources->end(), sSource);
    }
}

template <class Map>
IdSet keysGet(const Map& map)
{
    IdSet keys;
    for (const auto& entry : map) {
        keys.emplace_hint(keys.end(), entry.first);
    }
    return keys;
}

} // namespace

void CacheMerged<zet::cache::Level>::vBuildCache(const Levels& levels)
{
    m_sourceToClassified.clear();
    m_classifiedToSource.clear();
    vMergeLevels(levels, m_sourceToClassified);
    vInvert(m_sourceToClassified, m_classifiedToSource);
}

const IdSet* CacheMerged<zet::cache::Level>::pClassifiedIdsGet(std::string_view sSourceId) const
{
    const auto source = m_sourceToClassified.find(sSourceId);
    return source == m_sourceToClassified.end() ? nullptr : &source->second;
}

const IdSet* CacheMerged<zet::cache::Level>::pSourceIdsGet(std::string_view sClassifiedId) const
{
    const auto classified = m_classifiedToSource.find(sClassifiedId);
    return classified == m_classifiedToSource.end() ? nullptr : &classified->second;
}

std::string CacheMerged<zet::cache::Level>::sClassifiedIdGet(std::string_view sSourceId) const
{
    const IdSet* pClassified = pClassifiedIdsGet(sSourceId);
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
    return keysGet(m_classifiedToSource);
}

IdSet CacheMerged<zet::cache::Level>::allSourceIdsGet() const
{
    return keysGet(m_sourceToClassified);
}

IdPairs CacheMerged<zet::cache::Level>::allMappingsGet() const
{
    IdPairs pairs;
    for (const auto& [sSource, classified] : m_sourceToClassified) {
        for (const std::string& sClassified : classified) {
            pairs.emplace_hint(pairs.end(), sSource, sClassified);
        }
    }
    return pairs;
}

} // namespace zet::classification
