#pragma once
// A hash index over id entries that live elsewhere: one probe finds an id
// where a tree compares about twenty strings at a million ids. It holds no ids of its own, only
// the entries' addresses, each with a part of its hash (8 bytes a slot, at most three slots in four
// taken), so each entry must stay where it is while it is indexed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "external/ZetClassification/Mapping.h"

namespace zet::classification {

inline std::string_view idOf(const IdMap::value_type& entry) noexcept
{
    return entry.first;
}

inline std::string_view idOf(const FlatIdMap::value_type& entry) noexcept
{
    return entry.first;
}

// `Entry` is anything whose id idOf gives: IdMap::value_type, const or not, or a type of the
// index's user with an idOf of its own beside it.
template <class Entry>
class IdIndex {
public:
    // An entry with its hash, as vBuild takes them.
    struct Slot {
        std::uint64_t hash;
        Entry* pEntry;
    };

    static std::uint64_t hashOf(std::string_view sId) noexcept { return std::hash<std::string_view>()(sId); }

    // The entry whose key is `sId`, or null.
    Entry* pFind(std::string_view sId) const noexcept { return pFind(sId, hashOf(sId)); }
    Entry* pFind(std::string_view sId, std::uint64_t hash) const noexcept
    {
        return m_size == 0 ? nullptr : entryOf(m_slots[slotOf(sId, hash)]);
    }
    // `entry`'s key must not be indexed yet.
    void vInsert(Entry& entry) { vInsert(entry, hashOf(idOf(entry))); }
    void vInsert(Entry& entry, std::uint64_t hash)
    {
        const Packed packed = packedOf({hash, &entry});
        vReserve(m_size + 1);
        vPlace(packed, hash);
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
        if (m_slots[hole] == kFree) {
            return;
        }
        // Backward shift: every later slot of the run whose probe started at or before the hole
        // moves into it, so that no probe meets a free slot before the entry it looks for. A slot
        // keeps too little of its hash to tell where its probe started: its key tells, hashed again.
        for (std::size_t next = (hole + 1) & mask; m_slots[next] != kFree; next = (next + 1) & mask) {
            const std::size_t home = static_cast<std::size_t>(hashOf(idOf(*entryOf(m_slots[next])))) & mask;
            if (((next - home) & mask) >= ((next - hole) & mask)) {
                m_slots[hole] = m_slots[next];
                hole = next;
            }
        }
        m_slots[hole] = kFree;
        --m_size;
    }
    // Replaces the index by `entries`, their keys distinct: faster than one insertion after
    // another, since it asks for the slots some entries ahead.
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
            vPlace(packedOf(entries[index]), entries[index].hash);
            ++m_size;
        }
    }
    void vClear() noexcept
    {
        std::vector<Packed>().swap(m_slots);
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
        std::vector<Packed> old(capacity, kFree);
        old.swap(m_slots);
        for (const Packed packed : old) {
            if (packed != kFree) {
                vPlace(packed, hashOf(idOf(*entryOf(packed))));
            }
        }
    }
    std::size_t size() const noexcept { return m_size; }

private:
    // A slot in 8 bytes: the entry's address in the low bits (user space addresses of x86-64 and
    // AArch64 take at most 48) and the top bits of its hash above it, which rule out nearly
    // every other key of a probe without looking at it. Zero is a free slot.
    using Packed = std::uint64_t;
    static_assert(sizeof(void*) == sizeof(Packed), "an address and a hash tag share a 64-bit slot");
    static constexpr unsigned kAddressBits = 48;
    static constexpr Packed kAddressMask = (Packed{1} << kAddressBits) - 1;
    static constexpr Packed kFree = 0;
    static constexpr std::size_t kFirstCapacity = 16;

    static Packed packedOf(const Slot& slot)
    {
        const auto address = reinterpret_cast<std::uintptr_t>(slot.pEntry);
        if ((address & ~kAddressMask) != 0) {
            throw std::length_error("an id entry lies beyond the addresses an index slot holds");
        }
        return tagOf(slot.hash) | address;
    }
    static Packed tagOf(std::uint64_t hash) noexcept { return hash & ~kAddressMask; }
    static Entry* entryOf(Packed packed) noexcept
    {
        return reinterpret_cast<Entry*>(static_cast<std::uintptr_t>(packed & kAddressMask));
    }

    // The slot that holds `sId`, else the free slot where the probe for it ends.
    std::size_t slotOf(std::string_view sId, std::uint64_t hash) const noexcept
    {
        const std::size_t mask = m_slots.size() - 1;
        const Packed tag = tagOf(hash);
        for (std::size_t index = static_cast<std::size_t>(hash) & mask;; index = (index + 1) & mask) {
            const Packed packed = m_slots[index];
            if (packed == kFree || ((packed & ~kAddressMask) == tag && idOf(*entryOf(packed)) == sId)) {
                return index;
            }
        }
    }
    void vPlace(Packed packed, std::uint64_t hash) noexcept
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t index = static_cast<std::size_t>(hash) & mask;
        while (m_slots[index] != kFree) {
            index = (index + 1) & mask;
        }
        m_slots[index] = packed;
    }

    std::vector<Packed> m_slots; // empty, or a power of two
    std::size_t m_size = 0;
};

} // namespace zet::classification
