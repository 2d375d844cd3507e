#include "external/ZetClassification/FlatIdMap.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zet::classification {
namespace {

using Entries = std::vector<IdMap::value_type>;

// The entries from `first` to `last`, as an ordered map would hold them.
template <class Iterator>
Entries entriesOf(Iterator first, Iterator last)
{
    Entries entries;
    for (; first != last; ++first) {
        entries.emplace_back(first->first, IdSet(first->second.begin(), first->second.end()));
    }
    return entries;
}

// The entries of `map` in the order it walks them.
Entries walked(const FlatIdMap& map)
{
    return entriesOf(map.begin(), map.end());
}

// Everything a reader of the map can ask agrees with the ordered map it stands for.
void vExpectLike(const FlatIdMap& map, const IdMap& reference, const std::vector<std::string>& keys)
{
    ASSERT_EQ(walked(map), Entries(reference.begin(), reference.end()));
    EXPECT_EQ(map.size(), reference.size());
    EXPECT_EQ(map.empty(), reference.empty());
    for (const std::string& key : keys) {
        const auto held = reference.find(key);
        const auto found = map.find(key);
        ASSERT_EQ(found == map.end(), held == reference.end()) << key;
        EXPECT_EQ(map.contains(key), held != reference.end()) << key;
        if (held == reference.end()) {
            EXPECT_THROW(static_cast<void>(map.at(key)), std::out_of_range) << key;
            continue;
        }
        EXPECT_EQ(found->first, key);
        EXPECT_EQ(map.at(key), held->second) << key;
        // The walk goes on from a found entry as from the start.
        EXPECT_EQ(entriesOf(found, map.end()), Entries(held, reference.end())) << key;
    }
}

// Random edits, on a map whose entries were first loaded into its array or not, each step checked
// against an ordered map that took the same edits, and against a copy of itself.
TEST(FlatIdMap, EditsOnLoadedAndAddedEntriesAgreeWithAnOrderedMap)
{
    std::mt19937 random(20261226);
    const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    std::vector<std::string> keys;
    for (int index = 0; index < 24; ++index) {
        keys.push_back("S" + std::to_string(index));
    }
    keys.push_back("");
    keys.push_back(std::string("S\0", 2));
    for (int round = 0; round < 40; ++round) {
        IdMap reference;
        for (std::size_t count = pick(keys.size()); count > 0; --count) {
            reference[keys[pick(keys.size())]].insert("C" + std::to_string(pick(5)));
        }
        FlatIdMap map;
        if (round % 2 == 0) {
            map = reference; // in the array, as a load holds them
        } else {
            for (const auto& [key, values] : reference) {
                map[key] = values; // in the tree, as edits add them
            }
        }
        for (int step = 0; step < 60; ++step) {
            const std::string& key = keys[pick(keys.size())];
            const std::string value = "C" + std::to_string(pick(5));
            switch (pick(5)) {
            case 0: map[key].insert(value); reference[key].insert(value); break;
            case 1: {
                const bool boAdded = map.emplace(key, IdSet{value}).second;
                EXPECT_EQ(boAdded, reference.emplace(key, IdSet{value}).second) << key;
                break;
            }
            case 2: EXPECT_EQ(map.erase(key), reference.erase(key)) << key; break;
            case 3:
                // Erasing while walking, as the removal of a classified id does.
                for (auto entry = map.begin(); entry != map.end();) {
                    entry = entry->second.contains(value) ? map.erase(entry) : std::next(entry);
                }
                std::erase_if(reference, [&](const auto& entry) { return entry.second.contains(value); });
                break;
            default:
                if (const auto found = map.find(key); found != map.end()) {
                    found->second.erase(value);
                    reference[key].erase(value);
                }
                break;
            }
            SCOPED_TRACE(testing::Message() << "round " << round << ", step " << step << ", " << key);
            vExpectLike(map, reference, keys);
            const FlatIdMap copy = map;
            EXPECT_EQ(copy, map);
            vExpectLike(copy, reference, keys);
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

// The merged view points at entries: every one stays where it is through edits of the others, and
// an erased entry of the array comes back at its old place.
TEST(FlatIdMap, EntriesStayWhereTheyAreThroughEdits)
{
    FlatIdMap map = IdMap{{"A", {"1"}}, {"C", {"3"}}, {"E", {"5"}}};
    const FlatIdMap::value_type* const pA = &*map.find("A");
    const FlatIdMap::value_type* const pC = &*map.find("C");
    const FlatIdMap::value_type* const pE = &*map.find("E");

    map["B"].insert("2");
    map["F"].insert("6");
    const FlatIdMap::value_type* const pB = &*map.find("B");
    map.erase("C");
    EXPECT_EQ(map.find("C"), map.end());
    EXPECT_TRUE(pC->second.empty()) << "an erased entry holds no set";
    map["D"].insert("4");
    EXPECT_EQ(&*map.find("A"), pA);
    EXPECT_EQ(&*map.find("E"), pE);
    EXPECT_EQ(&*map.find("B"), pB);

    map["C"].insert("33");
    EXPECT_EQ(&*map.find("C"), pC);
    EXPECT_EQ(pC->second, IdSet{"33"});
    EXPECT_EQ(walked(map), (Entries{
                               {"A", {"1"}}, {"B", {"2"}}, {"C", {"33"}}, {"D", {"4"}}, {"E", {"5"}}, {"F", {"6"}}}));

    // A move takes the entries along; the map moved from is empty.
    FlatIdMap moved = std::move(map);
    EXPECT_EQ(&*moved.find("A"), pA);
    EXPECT_EQ(&*moved.find("B"), pB);
    EXPECT_TRUE(map.empty()); // NOLINT(bugprone-use-after-move): a moved-from map is empty
    EXPECT_EQ(map.begin(), map.end());
}

// A reader appends in ascending order only, and only to a map that holds nothing else.
TEST(FlatIdMap, AppendTakesOnlyKeysAboveEveryOther)
{
    FlatIdMap map;
    ASSERT_NE(map.pAppend("B"), nullptr);
    ASSERT_NE(map.pAppend("C"), nullptr);
    EXPECT_EQ(map.pAppend("C"), nullptr) << "a duplicate";
    EXPECT_EQ(map.pAppend("A"), nullptr) << "out of order";
    map.pAppend("D")->insert("4");
    EXPECT_EQ(map.size(), 3U);
    EXPECT_EQ(map.at("D"), IdSet{"4"});

    map["A"];
    EXPECT_EQ(map.pAppend("E"), nullptr) << "after an added key the array is closed";
    FlatIdMap erased = IdMap{{"A", {}}};
    erased.erase("A");
    EXPECT_EQ(erased.pAppend("B"), nullptr) << "after an erased key the array is closed";
    EXPECT_EQ(walked(map), (Entries{{"A", {}}, {"B", {}}, {"C", {}}, {"D", {"4"}}}));
}

} // namespace
} // namespace zet::classification
