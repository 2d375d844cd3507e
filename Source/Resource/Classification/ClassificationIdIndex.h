#pragma once
// A hash index over entries of ordered id maps that live elsewhere: one probe finds an id where
// the tree would compare about twenty strings at a million ids. It holds no ids of its own, only
// the entries' addresses and hashes (16 bytes a slot, at most three slots in four taken), so each
// entry must stay where it is while it is indexed.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "external/ZetClassification/Mapping.h"

namespace zet::classification {

class IdIndex {
public:
    using Entry = IdMap::value_type;
    struct Slot {
        std::uint64_t hash;
        const Entry* pEntry; // null: free
    };

    static std::uint64_t hashOf(std::string_view sId) noexcept;

    // The entry whose key is `sId`, or null.
    const Entry* pFind(std::string_view sId) const noexcept;
    // `entry`'s key must not be indexed yet.
    void vInsert(const Entry& entry);
    // Nothing happens when `sId` is not indexed.
    void vErase(std::string_view sId) noexcept;
    void vClear() noexcept;
    // Replaces the index by `entries`, each with its hash, their keys distinct: faster than one
    // insertion after another, since it asks for the slots some entries ahead.
    void vBuild(const std::vector<Slot>& entries);
    // Room for `count` entries without growing.
    void vReserve(std::size_t count);
    std::size_t size() const noexcept { return m_size; }

private:
    // The slot that holds `sId`, else the free slot where the probe for it ends.
    std::size_t slotOf(std::string_view sId, std::uint64_t hash) const noexcept;
    void vPlace(const Slot& slot) noexcept;

    std::vector<Slot> m_slots; // empty, or a power of two
    std::size_t m_size = 0;
};

} // namespace zet::classification
