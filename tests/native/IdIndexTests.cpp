#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Resource/Classification/ClassificationIdIndex.h"

namespace zet::classification {
namespace {

struct Entry {
    std::string sId;
};

std::string_view idOf(const Entry& entry) noexcept
{
    return entry.sId;
}

using Index = IdIndex<Entry>;

// Every id of `entries` is found where it is, as long as `held` says it is indexed, and no other.
void vExpectFinds(const Index& index, std::deque<Entry>& entries, const std::vector<bool>& held)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry* pFound = index.pFind(entries[i].sId);
        if (held[i]) {
            ++count;
            ASSERT_EQ(pFound, &entries[i]) << entries[i].sId;
        } else {
            ASSERT_EQ(pFound, nullptr) << entries[i].sId;
        }
    }
    EXPECT_EQ(index.size(), count);
}

// Ids whose hashes share their top 16 bits, the part of the hash a slot keeps: such keys are
// told apart only by comparing them, and moving one on an erase needs its hash again.
std::vector<std::string> idsOfOneTag(std::size_t wanted)
{
    const std::uint64_t tag = Index::hashOf("id-0") >> 48;
    std::vector<std::string> ids;
    for (std::uint64_t candidate = 0; ids.size() < wanted; ++candidate) {
        std::string sId = "id-" + std::to_string(candidate);
        if (Index::hashOf(sId) >> 48 == tag) {
            ids.push_back(std::move(sId));
        }
    }
    return ids;
}

TEST(IdIndex, FindsWhatItHoldsThroughInsertsGrowthAndErases)
{
    struct Case {
        const char* name;
        std::vector<std::string> ids;
    };
    std::vector<std::string> many;
    for (int i = 0; i < 5000; ++i) {
        many.push_back("src-" + std::to_string(i));
    }
    const Case cases[] = {{"many ids", many}, {"ids of one hash tag", idsOfOneTag(12)}};
    std::mt19937 random(7);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        for (const bool boBuilt : {false, true}) {
            SCOPED_TRACE(boBuilt ? "built whole" : "inserted one by one");
            std::deque<Entry> entries;
            for (const std::string& sId : testCase.ids) {
                entries.push_back({sId});
            }
            Index index;
            if (boBuilt) {
                std::vector<Index::Slot> slots;
                for (Entry& entry : entries) {
                    slots.push_back({Index::hashOf(entry.sId), &entry});
                }
                index.vBuild(slots);
            } else {
                for (Entry& entry : entries) {
                    index.vInsert(entry);
                }
            }
            std::vector<bool> held(entries.size(), true);
            vExpectFinds(index, entries, held);
            // Erases in random order, each followed by every lookup, then the erased come back.
            std::vector<std::size_t> order(entries.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                order[i] = i;
            }
            std::shuffle(order.begin(), order.end(), random);
            const std::size_t checkEvery = std::max<std::size_t>(1, entries.size() / 40);
            for (std::size_t step = 0; step < order.size() / 2; ++step) {
                index.vErase(entries[order[step]].sId);
                index.vErase(entries[order[step]].sId); // again: nothing happens
                held[order[step]] = false;
                if (step % checkEvery == 0) {
                    vExpectFinds(index, entries, held);
                }
            }
            vExpectFinds(index, entries, held);
            for (std::size_t step = 0; step < order.size() / 2; ++step) {
                index.vInsert(entries[order[step]]);
                held[order[step]] = true;
            }
            vExpectFinds(index, entries, held);
        }
    }
}

} // namespace
} // namespace zet::classification
