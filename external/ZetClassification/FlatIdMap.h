#pragma once
// Source ids to their classified ids as a loaded document holds them: the entries read, in one
// sorted array, and the source ids added since, in a tree beside it. A million-pair document
// then costs one array element a source id instead of a tree node, and is walked in memory order.
// It reads like IdMap: entries of a source id and its ids, in key order, with writable ids.
// Every entry stays where it is until the map is cleared or assigned: erasing an entry of the
// array only marks it (and empties its ids), and adding its source id again revives it in place.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "external/ZetClassification/EntryIds.h"
#include "external/ZetClassification/IdTypes.h"

namespace zet::classification {

class FlatIdMap {
    template <bool boConst>
    class Iterator;

public:
    using key_type = std::string;
    using mapped_type = EntryIds;
    using value_type = std::pair<const std::string, EntryIds>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    FlatIdMap() = default;
    FlatIdMap(const FlatIdMap& other);
    FlatIdMap(FlatIdMap&& other) noexcept;
    FlatIdMap& operator=(const FlatIdMap& other);
    FlatIdMap& operator=(FlatIdMap&& other) noexcept;
    ~FlatIdMap() = default;
    // The entries of `entries`, as an IdMap would take them.
    FlatIdMap(const IdMap& entries);
    FlatIdMap(std::initializer_list<value_type> entries);

    bool empty() const noexcept { return size() == 0; }
    size_type size() const noexcept { return m_base.size() - m_erasedCount + m_added.size(); }
    void clear() noexcept;

    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept;
    const_iterator cend() const noexcept;

    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    bool contains(std::string_view key) const;
    // The ids of `key`; std::out_of_range when it is not held.
    EntryIds& at(std::string_view key);
    const EntryIds& at(std::string_view key) const;
    // The ids of `key`, none added when it is not held.
    EntryIds& operator[](std::string_view key);
    // Adds `key` with `values` unless it is held; the entry of `key` and whether it was added.
    std::pair<iterator, bool> emplace(std::string_view key, EntryIds values);
    // The entry after the one erased.
    iterator erase(iterator position);
    size_type erase(std::string_view key);

    // For a reader of entries in ascending order: reserves room for `count` entries.
    void vReserve(size_type count) { m_base.reserve(count); }
    // Adds `key` with no ids and gives its ids, if `key` is above every key held and nothing
    // was added or erased otherwise; else gives null and changes nothing.
    EntryIds* pAppend(std::string_view key);

    friend bool operator==(const FlatIdMap& left, const FlatIdMap& right);

private:
    using Added = std::map<std::string, EntryIds, std::less<>>;
    template <class Entries>
    void vFill(const Entries& entries);
    // The index of the array's entry of `key`, or the array's size.
    size_type baseIndexOf(std::string_view key) const noexcept;
    size_type baseLowerBound(std::string_view key) const noexcept;
    bool boErased(size_type index) const noexcept { return !m_erased.empty() && m_erased[index]; }
    void vSwap(FlatIdMap& other) noexcept;

    std::vector<value_type> m_base;
    // Marks of the array's erased entries; none until the first is erased.
    std::vector<bool> m_erased;
    size_type m_erasedCount = 0;
    // The source ids that the array does not hold.
    Added m_added;
};

// Walks the array and the tree in step: each position is the smaller of their current keys, the
// array's erased entries skipped. The end is the position at no entry.
template <bool boConst>
class FlatIdMap::Iterator {
    using Map = std::conditional_t<boConst, const FlatIdMap, FlatIdMap>;
    using Added = std::conditional_t<boConst, FlatIdMap::Added::const_iterator, FlatIdMap::Added::iterator>;

public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FlatIdMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<boConst, const value_type*, value_type*>;
    using reference = std::conditional_t<boConst, const value_type&, value_type&>;

    Iterator() = default;
    // The mutable iterator becomes a const one.
    template <bool boOther, class = std::enable_if_t<boConst && !boOther>>
    Iterator(const Iterator<boOther>& other) noexcept
        : m_pMap(other.m_pMap), m_base(other.m_base), m_added(other.m_added), m_pEntry(other.m_pEntry),
          m_boInBase(other.m_boInBase)
    {
    }

    reference operator*() const noexcept { return *m_pEntry; }
    pointer operator->() const noexcept { return m_pEntry; }
    Iterator& operator++()
    {
        if (m_boInBase) {
            ++m_base;
        } else {
            ++m_added;
        }
        vSettle();
        return *this;
    }
    Iterator operator++(int)
    {
        Iterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const Iterator& left, const Iterator& right) noexcept
    {
        return left.m_pEntry == right.m_pEntry;
    }

private:
    friend class FlatIdMap;
    template <bool>
    friend class Iterator;

    Iterator(Map& map, size_type base, Added added) : m_pMap(&map), m_base(base), m_added(added) { vSettle(); }

    void vSettle()
    {
        const size_type count = m_pMap->m_base.size();
        while (m_base < count && m_pMap->boErased(m_base)) {
            ++m_base;
        }
        const bool boBaseLeft = m_base < count;
        const bool boAddedLeft = m_added != m_pMap->m_added.end();
        if (boBaseLeft && (!boAddedLeft || m_pMap->m_base[m_base].first < m_added->first)) {
            m_pEntry = &m_pMap->m_base[m_base];
            m_boInBase = true;
        } else if (boAddedLeft) {
            m_pEntry = &*m_added;
            m_boInBase = false;
        } else {
            m_pEntry = nullptr;
        }
    }

    Map* m_pMap = nullptr;
    size_type m_base = 0;
    Added m_added{};
    pointer m_pEntry = nullptr;
    bool m_boInBase = false;
};

inline FlatIdMap::iterator FlatIdMap::begin() noexcept
{
    return iterator(*this, 0, m_added.begin());
}
inline FlatIdMap::iterator FlatIdMap::end() noexcept
{
    return iterator();
}
inline FlatIdMap::const_iterator FlatIdMap::begin() const noexcept
{
    return const_iterator(*this, 0, m_added.begin());
}
inline FlatIdMap::const_iterator FlatIdMap::end() const noexcept
{
    return const_iterator();
}
inline FlatIdMap::const_iterator FlatIdMap::cbegin() const noexcept
{
    return begin();
}
inline FlatIdMap::const_iterator FlatIdMap::cend() const noexcept
{
    return end();
}
inline bool FlatIdMap::contains(std::string_view key) const
{
    return find(key) != end();
}

} // namespace zet::classification
