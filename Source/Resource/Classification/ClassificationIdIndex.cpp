#include "Source/Resource/Classification/ClassificationIdIndex.h"

#include <functional>
#include <utility>

namespace zet::classification {

namespace {

constexpr std::size_t kFirstCapacity = 16;

// Whether `count` entries fit in `capacity` slots: linear probing stays short up to three in four.
bool boFits(std::size_t count, std::size_t capacity) noexcept
{
    return count <= capacity / 4 * 3;
}

} // namespace

std::uint64_t IdIndex::hashOf(std::string_view sId) noexcept
{
    return std::hash<std::string_view>()(sId);
}

std::size_t IdIndex::slotOf(std::string_view sId, std::uint64_t hash) const noexcept
{
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t index = static_cast<std::size_t>(hash) & mask;; index = (index + 1) & mask) {
        const Slot& slot = m_slots[index];
        if (slot.pEntry == nullptr || (slot.hash == hash && slot.pEntry->first == sId)) {
            return index;
        }
    }
}

const IdIndex::Entry* IdIndex::pFind(std::string_view sId) const noexcept
{
    if (m_size == 0) {
        return nullptr;
    }
    return m_slots[slotOf(sId, hashOf(sId))].pEntry;
}

void IdIndex::vPlace(const Slot& slot) noexcept
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t index = static_cast<std::size_t>(slot.hash) & mask;
    while (m_slots[index].pEntry != nullptr) {
        index = (index + 1) & mask;
    }
    m_slots[index] = slot;
}

void IdIndex::vReserve(std::size_t count)
{
    std::size_t capacity = m_slots.empty() ? kFirstCapacity : m_slots.size();
    while (!boFits(count, capacity)) {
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

void IdIndex::vInsert(const Entry& entry)
{
    vReserve(m_size + 1);
    vPlace({hashOf(entry.first), &entry});
    ++m_size;
}

void IdIndex::vErase(std::string_view sId) noexcept
{
    if (m_size == 0) {
        return;
    }
    const std::size_t mask = m_slots.size() - 1;
    std::size_t hole = slotOf(sId, hashOf(sId));
    if (m_slots[hole].pEntry == nullptr) {
        return;
    }
    // Backward shift: every later slot of the run whose probe started at or before the hole moves
    // into it, so that no probe meets a free slot before the entry it looks for.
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

void IdIndex::vBuild(const std::vector<Slot>& entries)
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

void IdIndex::vClear() noexcept
{
    std::vector<Slot>().swap(m_slots);
    m_size = 0;
}

} // namespace zet::classification
