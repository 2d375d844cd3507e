/*
 * Keeps one ordered map in two stores: a sorted array filled in bulk and a tree for keys that come
 * later. A key is in at most one of them, so a lookup turns to the tree only when the array has no
 * such key, erased or not. Iterators carry a position in both stores and merge them as they
 * advance; copying walks that merge and packs the result into a new array.
 */
#include "external/ZetClassification/FlatIdMap.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>

namespace zet::classification {

FlatIdMap::FlatIdMap(const FlatIdMap& other)
{
    // A copy holds every entry in its array, whatever the original added or erased.
    vFill(other);
}

FlatIdMap::FlatIdMap(FlatIdMap&& other) noexcept
{
    // The swap leaves `other` empty and every entry at its address, but iterators taken before
    // still refer to the old map object.
    vSwap(other);
}

FlatIdMap& FlatIdMap::operator=(const FlatIdMap& other)
{
    if (this != &other) {
        // The copy is complete before anything is swapped, so a failed allocation leaves this map
        // as it was.
        FlatIdMap copy(other);
        vSwap(copy);
    }
    return *this;
}

FlatIdMap& FlatIdMap::operator=(FlatIdMap&& other) noexcept
{
    if (this != &other) {
        FlatIdMap taken(std::move(other));
        vSwap(taken);
    }
    return *this;
}

template <class Entries>
void FlatIdMap::vFill(const Entries& entries)
{
    // Nothing is sorted or checked here: the entries must come in ascending key order, without
    // duplicates.
    m_base.reserve(entries.size());
    for (const auto& [key, values] : entries) {
        m_base.emplace_back(key, values);
    }
}

FlatIdMap::FlatIdMap(const IdMap& entries)
{
    vFill(entries);
}

FlatIdMap::FlatIdMap(std::initializer_list<value_type> entries)
{
    // The list may be unsorted or repeat a key, and the first one wins: b=1, a=2, b=3 gives a=2,
    // b=1.
    Added sorted;
    for (const value_type& entry : entries) {
        sorted.emplace(entry);
    }
    vFill(sorted);
}

void FlatIdMap::vSwap(FlatIdMap& other) noexcept
{
    m_base.swap(other.m_base);
    m_erased.swap(other.m_erased);
    std::swap(m_erasedCount, other.m_erasedCount);
    m_added.swap(other.m_added);
}

void FlatIdMap::clear() noexcept
{
    std::vector<value_type>().swap(m_base);
    std::vector<bool>().swap(m_erased);
    m_erasedCount = 0;
    m_added.clear();
}

FlatIdMap::size_type FlatIdMap::baseLowerBound(std::string_view key) const noexcept
{
    const auto position = std::lower_bound(m_base.begin(), m_base.end(), key,
                                           [](const value_type& entry, std::string_view sought) {
                                               return std::string_view(entry.first) < sought;
                                           });
    return static_cast<size_type>(position - m_base.begin());
}

FlatIdMap::size_type FlatIdMap::baseIndexOf(std::string_view key) const noexcept
{
    const size_type index = baseLowerBound(key);
    return index < m_base.size() && m_base[index].first == key ? index : m_base.size();
}

FlatIdMap::iterator FlatIdMap::find(std::string_view key)
{
    if (const size_type index = baseIndexOf(key); index != m_base.size()) {
        // The tree position is the first added key above this one, so that the walk goes on in
        // order. With a, c in the array and b, d in the tree, finding c pairs index 1 with d;
        // finding b pairs b with index 1, and the smaller, b, is the entry.
        return boErased(index) ? end() : iterator(*this, index, m_added.lower_bound(key));
    }
    const auto added = m_added.find(key);
    return added == m_added.end() ? end() : iterator(*this, baseLowerBound(key), added);
}

FlatIdMap::const_iterator FlatIdMap::find(std::string_view key) const
{
    if (const size_type index = baseIndexOf(key); index != m_base.size()) {
        return boErased(index) ? end() : const_iterator(*this, index, m_added.lower_bound(key));
    }
    const auto added = m_added.find(key);
    return added == m_added.end() ? end() : const_iterator(*this, baseLowerBound(key), added);
}

EntryIds& FlatIdMap::at(std::string_view key)
{
    const iterator entry = find(key);
    if (entry == end()) {
        throw std::out_of_range("FlatIdMap::at: no such source id");
    }
    return entry->second;
}

const EntryIds& FlatIdMap::at(std::string_view key) const
{
    const const_iterator entry = find(key);
    if (entry == end()) {
        throw std::out_of_range("FlatIdMap::at: no such source id");
    }
    return entry->second;
}

EntryIds& FlatIdMap::operator[](std::string_view key)
{
    return emplace(key, EntryIds{}).first->second;
}

std::pair<FlatIdMap::iterator, bool> FlatIdMap::emplace(std::string_view key, EntryIds values)
{
    if (const size_type index = baseIndexOf(key); index != m_base.size()) {
        const bool boRevived = boErased(index);
        if (boRevived) {
            m_erased[index] = false;
            --m_erasedCount;
            m_base[index].second = std::move(values);
        }
        // The mark must be cleared by now: an iterator made on an erased entry would move on to
        // the next one.
        return {iterator(*this, index, m_added.lower_bound(key)), boRevived};
    }
    auto [added, boAdded] = m_added.try_emplace(std::string(key), std::move(values));
    return {iterator(*this, baseLowerBound(key), added), boAdded};
}

FlatIdMap::iterator FlatIdMap::erase(iterator position)
{
    // Advanced before the erasure, because a tree node is gone afterwards. `position` must be at
    // an entry, not the end.
    iterator next = position;
    ++next;
    if (position.m_boInBase) {
        if (m_erased.empty()) {
            m_erased.resize(m_base.size());
        }
        m_erased[position.m_base] = true;
        // Counted without a look at the old mark, so erasing one position twice would make size()
        // too small.
        ++m_erasedCount;
        m_base[position.m_base].second.clear();
    } else {
        m_added.erase(position.m_added);
    }
    return next;
}

FlatIdMap::size_type FlatIdMap::erase(std::string_view key)
{
    const iterator entry = find(key);
    if (entry == end()) {
        return 0;
    }
    erase(entry);
    return 1;
}

EntryIds* FlatIdMap::pAppend(std::string_view key)
{
    // After b, only a key above b can be appended; a or a second b gives null.
    if (!m_added.empty() || m_erasedCount != 0 || (!m_base.empty() && !(std::string_view(m_base.back().first) < key))) {
        return nullptr;
    }
    return &m_base.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple()).second;
}

bool operator==(const FlatIdMap& left, const FlatIdMap& right)
{
    // The sizes come first because std::equal does not check for the end of `right`.
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin());
}

} // namespace zet::classification
