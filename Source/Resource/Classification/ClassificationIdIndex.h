#pragma once
// A hash index over id entries that live elsewhere: one probe finds an id
// where a tree compares about twenty strings at a million ids. It holds no ids of its own, only
// the entries' addresses and hashes (16 bytes a slot, at most three slots in four taken), so each
// entry must stay where it is while it is indexed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "external/ZetClassification/Mapping.h"

namespace zet::classification {

inline std::string_view idOf(const IdMap::value_type& entry) noexcept
{
    return entry.first;
}

// `Entry` is anything whose id idOf gives: IdMap::value_type, const or not, or a type of the
// index's user with an idOf of its own beside it.
template <class Entry>
class IdIndex {
public:
    struct Slot {
        std::uint64_t hash;
        Entry* pEntry; // null: free
    };

    static std::uint64_t hashOf(std::string_view sId) noexcept { return std::hash<std::string_view>()(sId); }

    // The entry whose key is `sId`, or null.
    Entry* pFind(std::string_view sId) const noexcept { return pFind(sId, hashOf(sId)); }
    Entry* pFind(std::string_view sId, std::uint64_t hash) const noexcept
    {
        return m_size == 0 ? nullptr : m_slots[slotOf(sId, hash)].pEntry;
    }
    // `entry`'s key must not be indexed yet.
    void vInsert(Entry& entry) { vInsert(entry, hashOf(idOf(entry))); }
    void vInsert(Entry& entry, std::uint64_t hash)
    {
        vReserve(m_size + 1);
        vPlace({hash, &entry});
        ++m_size;
    }
    // Asks for the slot where a probe for `hash` begins, ahead of the probe.
    void vPrefetch(std::uint64_t hash) const noexcept
    {
        if (!m_slots.empty()) {
            __builtin_prefetch(&m_slots[static_cast<std::size_t>(hash) & (m_slots.size() - 1)]);
        }
    }
    // Nothing happens when `sId` is not indexed.
    void vErase(std::string_view sId) noexcept
    {
        if (m_size == 0) {
            return;
        }
        const std::size_t mask = m_slots.size() - 1;
        std::size_t hole = slotOf(sId, hashOf(sId));
        if (m_slots[hole].pEntry == nullptr) {
            return;
        }
        // Backward shift: every later slot of the run whose probe started at or before the hole
        // moves into it, so that no probe meets a free slot before the entry it looks for.
        for (std::size_t next = (hole + 1) & mask; m_slots[next].pEntry != nullptr; next = (next + 1) & mask) {
            const std::size_t home = static_cast<std::size_t>(m_slots[next].hash) & mask;
            if (((next - home) & mask) >= ((next - hole) & mask)) {
                m_slots[hole] = m_slots[next];
                hole = next;
            }
        }
        m_slots[hole] = Slot{0, nullptr};
        --m_size;
    }
    // Replaces the index by `entries`, each with its hash, their keys distinct: faster than one
    // insertion after another, since it asks for the slots some entries ahead.
    void vBuild(const std::vector<Slot>& entries)
    {
        vClear();
        vReserve(entries.size());
        // Each entry's slot is a cache miss of its own: asked for ahead, the misses overlap.
        constexpr std::size_t kAhead = 16;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (index + kAhead < entries.size()) {
                __builtin_prefetch(&m_slots[static_cast<std::size_t>(entries[index + kAhead].hash) & mask], 1);
            }
            vPlace(entries[index]);
        }
        m_size = entries.size();
    }
    void vClear() noexcept
    {
        std::vector<Slot>().swap(m_slots);
        m_size = 0;
    }
    // Room for `count` entries without growing.
    void vReserve(std::size_t count)
    {
        std::size_t capacity = m_slots.empty() ? kFirstCapacity : m_slots.size();
        while (count > capacity / 4 * 3) {
            capacity *= 2;
        }
        if (capacity == m_slots.size()) {
            return;
        }
        std::vector<Slot> old(capacity, Slot{0, nullptr});
        old.swap(m_slots);
        for (const Slot& slot : old) {
            if (slot.pEntry != nullptr) {
                vPlace(slot);
            }
        }
    }
    std::size_t size() const noexcept { return m_size; }

private:
    static constexpr std::size_t kFirstCapacity = 16;

    // The slot that holds `sId`, else the free slot where the probe for it ends.
    std::size_t slotOf(std::string_view sId, std::uint64_t hash) const noexcept
    {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t index = static_cast<std::size_t>(hash) & mask;; index = (index + 1) & mask) {
            const Slot& slot = m_slots[index];
            if (slot.pEntry == nullptr || (slot.hash == hash && idOf(*slot.pEntry) == sId)) {
                return index;
            }
        }
    }
    void vPlace(const Slot& slot) noexcept
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t index = static_cast<std::size_t>(slot.hash) & mask;
        while (m_slots[index].pEntry != nullptr) {
            index = (index + 1) & mask;
        }
        m_slots[index] = slot;
    }

    std::vector<Slot> m_slots; // empty, or a power of two
    std::size_t m_size = 0;
};

} // namespace zet::classification
