#include "Source/Resource/Classification/ClassificationCacheMerged.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diagnostics/ZetCheck.h"

namespace zet::classification {

namespace {

// One pair of the inverse, sortable mostly without touching its strings: the first 16 bytes of
// the classified id, zero-padded, as two numbers that order as the bytes do. Sorting a million
// pairs by comparing the strings themselves would chase pointers into the map at every step.
struct InversePair {
    std::uint64_t high;
    std::uint64_t low;
    const std::string* pClassified;
    const std::string* pSource;
    // The id's length, where 17 stands for every longer one: those alone need their strings.
    std::uint32_t length;
    // The pair's place in source order, which breaks ties between the sources of one classified
    // id; only a hint for building the set (it wraps beyond 2^32 pairs, and the set stays right).
    std::uint32_t order;
};

constexpr std::size_t kPrefix = 16;

std::uint64_t bigEndian(const unsigned char* pBytes) noexcept
{
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < 8; ++index) {
        value = value << 8 | pBytes[index];
    }
    return value;
}

InversePair inversePairMake(const std::string& sClassified, const std::string& sSource, std::size_t order) noexcept
{
    unsigned char bytes[kPrefix] = {};
    if (!sClassified.empty()) {
        std::memcpy(bytes, sClassified.data(), std::min(sClassified.size(), kPrefix));
    }
    return {bigEndian(bytes), bigEndian(bytes + 8), &sClassified, &sSource,
            static_cast<std::uint32_t>(std::min(sClassified.size(), kPrefix + 1)), static_cast<std::uint32_t>(order)};
}

// Orders the classified ids of two pairs as their bytes do. When the prefixes are equal and one
// id fits in the prefix, it is a prefix of the other, and the shorter is the smaller.
int compareClassified(const InversePair& left, const InversePair& right) noexcept
{
    if (left.high != right.high) {
        return left.high < right.high ? -1 : 1;
    }
    if (left.low != right.low) {
        return left.low < right.low ? -1 : 1;
    }
    if (left.length <= kPrefix || right.length <= kPrefix) {
        return left.length == right.length ? 0 : (left.length < right.length ? -1 : 1);
    }
    return left.pClassified->compare(*right.pClassified);
}

using InversePairs = std::vector<InversePair>;

void vPairsAppend(const IdMap::value_type& entry, InversePairs& pairs)
{
    for (const std::string& sClassified : entry.second) {
        pairs.push_back(inversePairMake(sClassified, entry.first, pairs.size()));
    }
}

// The levels' maps are sorted and the merge walks them in key order, so every insert goes to the
// end of the map: built with end hints, both maps cost linear time instead of a search per id.
// The pairs of each entry are collected for the inverse while its nodes are still in the cache,
// which spares the inverse a walk of its own through a million nodes.
void vMergeLevels(const CacheMerged<zet::cache::Level>::Levels& levels, IdMap& merged, InversePairs& pairs)
{
    struct Cursor {
        IdMap::const_iterator position;
        IdMap::const_iterator end;
        bool boAtSmallest;
    };
    // In ascending level order, so that the last cursor at a source id is the highest level.
    std::vector<Cursor> cursors;
    const IdMap* pOnly = nullptr;
    std::size_t entries = 0;
    cursors.reserve(levels.size());
    for (const auto& level : levels) {
        const IdMap& map = level.second.m_sourceToClassified;
        if (!map.empty()) {
            cursors.push_back({map.begin(), map.end(), false});
            pOnly = &map;
            entries += map.size();
        }
    }
    if (cursors.size() == 1) {
        // A copy of a sorted tree is a copy of its shape: no comparison at all.
        merged = *pOnly;
        pairs.reserve(merged.size());
        for (const auto& entry : merged) {
            vPairsAppend(entry, pairs);
        }
        return;
    }
    // Room for one classified id per source of every level: the most sources the merge can give.
    pairs.reserve(entries);
    while (!cursors.empty()) {
        // One comparison per cursor finds the smallest source id and, among the cursors at it,
        // the highest level.
        const IdMap::value_type* pWinner = &*cursors.front().position;
        for (Cursor& cursor : cursors) {
            const int comparison = cursor.position->first.compare(pWinner->first);
            if (comparison < 0) {
                for (Cursor& before : cursors) {
                    before.boAtSmallest = false;
                }
            }
            if (comparison <= 0) {
                pWinner = &*cursor.position;
                cursor.boAtSmallest = true;
            }
        }
        vPairsAppend(*merged.emplace_hint(merged.end(), *pWinner), pairs);
        for (Cursor& cursor : cursors) {
            if (cursor.boAtSmallest) {
                ++cursor.position;
                cursor.boAtSmallest = false;
            }
        }
        std::erase_if(cursors, [](const Cursor& cursor) { return cursor.position == cursor.end; });
    }
}

// The inverse of the merged map from its pairs: turned round, sorted, then appended in order.
// Among the pairs of one classified id the sources keep the order they were gathered in, the
// merged map's, so that each goes to the end of its set. (Their addresses are no such order: a
// copied tree allocates its nodes in tree order, and the heap hands memory back as it likes; a
// failed end hint costs a search with string comparisons, for every source of a large set.)
void vInvert(InversePairs& pairs, IdMap& classifiedToSource)
{
    std::sort(pairs.begin(), pairs.end(), [](const InversePair& left, const InversePair& right) {
        const int comparison = compareClassified(left, right);
        return comparison != 0 ? comparison < 0 : left.order < right.order;
    });
    IdSet* pSources = nullptr;
    const InversePair* pGroup = nullptr;
    // In classified order the ids' strings are scattered over the merged map, a cache miss for
    // each: asking for them some pairs ahead overlaps those misses with the inserts.
    constexpr std::size_t kAhead = 8;
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        if (index + kAhead < pairs.size()) {
            __builtin_prefetch(pairs[index + kAhead].pSource);
            __builtin_prefetch(pairs[index + kAhead].pClassified);
        }
        const InversePair& pair = pairs[index];
        if (pGroup == nullptr || compareClassified(*pGroup, pair) != 0) {
            pSources = &classifiedToSource.emplace_hint(classifiedToSource.end(), *pair.pClassified, IdSet())->second;
            pGroup = &pair;
        }
        pSources->emplace_hint(pSources->end(), *pair.pSource);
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
    InversePairs pairs;
    vMergeLevels(levels, m_sourceToClassified, pairs);
    vInvert(pairs, m_classifiedToSource);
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
