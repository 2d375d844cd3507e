#pragma once
// The classified ids of one source id in a document. Almost every source id has exactly one, so
// that one is held inline, with no node of its own; two or more are held in an IdSet. Queries
// answer with a pointer to an IdSet: set() makes one from the inline id the first time it is asked
// for, and from then on that set is where the ids are, through every edit, so a pointer handed out
// sees later edits as it would with a plain IdSet.
// Reading, set() included, may run on several threads at once; editing only while nothing reads.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "external/ZetClassification/IdTypes.h"

namespace zet::classification {

class EntryIds {
public:
    class const_iterator;
    using iterator = const_iterator;
    using value_type = std::string;
    using size_type = std::size_t;

    EntryIds() noexcept = default;
    EntryIds(std::initializer_list<std::string> ids);
    EntryIds(const IdSet& ids);
    EntryIds(const EntryIds& other);
    EntryIds(EntryIds&& other) noexcept;
    // Assignment keeps a set already made (and so every pointer to it), giving it the new ids.
    EntryIds& operator=(const EntryIds& other);
    EntryIds& operator=(EntryIds&& other) noexcept;
    ~EntryIds();

    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    size_type size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    const_iterator find(std::string_view id) const noexcept;
    bool contains(std::string_view id) const noexcept;
    size_type count(std::string_view id) const noexcept { return contains(id) ? 1 : 0; }

    // The ids as an IdSet, made on the first call; it stays until this object is destroyed.
    const IdSet& set() const;

    // Whether `id` was added, as IdSet::emplace says it.
    bool emplace(std::string_view id);
    std::pair<const_iterator, bool> insert(std::string_view id);
    size_type erase(std::string_view id);
    void clear() noexcept;

    friend bool operator==(const EntryIds& left, const EntryIds& right) noexcept;
    friend bool operator==(const EntryIds& left, const IdSet& right) noexcept;

private:
    // What m_pSet holds while the one id is m_one's; null means no id, anything else is the set.
    static IdSet s_inlineMark;
    static IdSet* pInline() noexcept { return &s_inlineMark; }
    IdSet* pHeld() const noexcept { return m_pSet.load(std::memory_order_acquire); }
    // The set every id is in from now on, made if need be; for editing only.
    IdSet& owned();
    template <class Ids>
    void vAssign(Ids&& ids);

    std::string m_one;
    mutable std::atomic<IdSet*> m_pSet{nullptr};
};

// A position is the id it is at, so the end is the same however the ids are held: a walk that
// began before another reader made the set still ends.
class EntryIds::const_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    const_iterator() noexcept = default;

    reference operator*() const noexcept { return *m_pId; }
    pointer operator->() const noexcept { return m_pId; }
    const_iterator& operator++() noexcept
    {
        if (m_pSet == nullptr || ++m_position == m_pSet->end()) {
            m_pId = nullptr;
        } else {
            m_pId = &*m_position;
        }
        return *this;
    }
    const_iterator operator++(int) noexcept
    {
        const_iterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const const_iterator& left, const const_iterator& right) noexcept
    {
        return left.m_pId == right.m_pId;
    }

private:
    friend class EntryIds;
    friend class IdsView;
    explicit const_iterator(const std::string& one) noexcept : m_pId(&one) {}
    const_iterator(const IdSet& set, IdSet::const_iterator position) noexcept
        : m_pSet(&set), m_position(position), m_pId(position == set.end() ? nullptr : &*position)
    {
    }

    const IdSet* m_pSet = nullptr;
    IdSet::const_iterator m_position{};
    const std::string* m_pId = nullptr;
};

// The ids of an answer, wherever they are held: in a document's entry, read in place (no set is
// made for them), or in a set.
class IdsView {
public:
    using const_iterator = EntryIds::const_iterator;
    using iterator = const_iterator;
    using value_type = std::string;

    IdsView(const EntryIds& ids) noexcept : m_first(ids.begin()), m_size(ids.size()) {}
    IdsView(const IdSet& ids) noexcept : m_first(ids, ids.begin()), m_size(ids.size()) {}

    const_iterator begin() const noexcept { return m_first; }
    const_iterator end() const noexcept { return {}; }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }

private:
    const_iterator m_first;
    std::size_t m_size;
};

} // namespace zet::classification
