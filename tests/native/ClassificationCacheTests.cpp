/*
 * Checks how the mappings of the system, user and project levels combine into one view from source
 * ids to classified ids and back. The MergedView tests build the view directly and compare it with
 * referenceMerge and referenceInverse through vExpectView, on written and on random levels. The
 * ClassificationCache tests edit the levels through the cache and expect its view to follow, down
 * to the address of the sets it hands out. Misuse is checked through an AssertCollector, which
 * gathers the assertion records raised while it lives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "Source/Resource/Classification/ClassificationCacheLevels.h"
#include "Source/Resource/Classification/ClassificationCacheMerged.h"
#include "tests/native/LevelFilesSupport.h"
#include "tests/native/TestSupport.h"

namespace {

using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::cache::Level;
using zet::classification::IdMap;
using zet::classification::IdPairs;
using zet::classification::IdSet;
using zet::classification::Mapping;
using zet::test::mappingMake;
using Merged = zet::classification::CacheMerged<Level>;
using Cache = zet::classification::CacheLevels<Level>;

// The merge as the rule states it, built the slow and obvious way.
IdMap referenceMerge(const Merged::Levels& levels)
{
    // Relies on Levels iterating from the lowest level to the highest: a later assignment replaces
    // the whole set of a source id, it does not add to it. With S1 at {C1, C2} in the system and
    // {C3} in the project, the result is {C3}. An empty set replaces a lower one in the same way.
    IdMap merged;
    for (const auto& [level, mapping] : levels) {
        for (const auto& [sSource, classified] : mapping.m_sourceToClassified) {
            merged[sSource] = IdSet(classified.begin(), classified.end());
        }
    }
    return merged;
}

IdMap referenceInverse(const IdMap& sourceToClassified)
{
    // Works from the merged map, so a pair hidden by a higher level leaves no trace here. A source
    // id with an empty set adds nothing, and a classified id without sources has no entry at all.
    IdMap inverse;
    for (const auto& [sSource, classified] : sourceToClassified) {
        for (const std::string& sClassified : classified) {
            inverse[sClassified].insert(sSource);
        }
    }
    return inverse;
}

// Compares every lookup of the view with the reference maps.
void vExpectView(const Merged& merged, const Merged::Levels& levels)
{
    const IdMap forward = referenceMerge(levels);
    const IdMap inverse = referenceInverse(forward);
    IdSet sources;
    IdPairs pairs;
    for (const auto& [sSource, classified] : forward) {
        sources.insert(sSource);
        const IdSet* pFound = merged.pClassifiedIdsGet(sSource);
        // Fatal, because the next line dereferences the pointer. It leaves this helper but not the
        // test that called it, so a caller that must stop has to look for failures itself.
        ASSERT_NE(pFound, nullptr) << sSource;
        EXPECT_EQ(*pFound, classified) << sSource;
        for (const std::string& sClassified : classified) {
            pairs.emplace(sSource, sClassified);
        }
    }
    IdSet classifieds;
    for (const auto& [sClassified, sourcesOf] : inverse) {
        classifieds.insert(sClassified);
        const IdSet* pFound = merged.pSourceIdsGet(sClassified);
        ASSERT_NE(pFound, nullptr) << sClassified;
        EXPECT_EQ(*pFound, sourcesOf) << sClassified;
    }
    // The lookups above ask for expected ids alone and would miss an extra one. Comparing the
    // complete sets catches ids and pairs the view should not have. A source id with an empty set
    // belongs to `sources` although it gives no pair.
    EXPECT_EQ(merged.allSourceIdsGet(), sources);
    EXPECT_EQ(merged.allClassifiedIdsGet(), classifieds);
    EXPECT_EQ(merged.allMappingsGet(), pairs);
}

TEST(MergedView, HigherLevelOverridesSourceIdBySourceId)
{
    struct Case {
        const char* name;
        Merged::Levels levels;
        // In both lists nullopt means that the lookup returns null, while an empty IdSet means
        // that a set is found and has no elements. For source ids the two differ: a level may list
        // an id with nothing.
        std::vector<std::pair<std::string, std::optional<IdSet>>> classifiedOf;
        std::vector<std::pair<std::string, std::optional<IdSet>>> sourcesOf;
    };
    // In the case of three levels, A keeps the system's {1}, B takes the user's {2} and C the
    // project's {3}, while D is known to the user level alone. The inverse of 1 is therefore A and
    // D: the system's pairs for B and C are overridden. E is found with an empty set and F is not
    // found.
    const std::vector<Case> cases = {
        {"project replaces the system set whole",
         {{iSys, mappingMake("M", {{"S1", {"C1", "C2"}}})}, {iProject, mappingMake("M", {{"S1", {"C3"}}})}},
         {{"S1", IdSet{"C3"}}},
         {{"C1", std::nullopt}, {"C2", std::nullopt}, {"C3", IdSet{"S1"}}}},
        {"sources of different levels meet in the inverse",
         {{iSys, mappingMake("M", {{"S1", {"C1"}}})}, {iUser, mappingMake("M", {{"S2", {"C1"}}})}},
         {{"S1", IdSet{"C1"}}, {"S2", IdSet{"C1"}}},
         {{"C1", IdSet{"S1", "S2"}}}},
        {"an empty set at a higher level hides the lower set",
         {{iSys, mappingMake("M", {{"S1", {"C1"}}, {"S2", {"C2"}}})}, {iUser, mappingMake("M", {{"S1", {}}})}},
         {{"S1", IdSet{}}, {"S2", IdSet{"C2"}}},
         {{"C1", std::nullopt}, {"C2", IdSet{"S2"}}}},
        {"three levels, each winning somewhere",
         {{iSys, mappingMake("M", {{"A", {"1"}}, {"B", {"1"}}, {"C", {"1"}}})},
          {iUser, mappingMake("M", {{"B", {"2"}}, {"C", {"2"}}, {"D", {"2", "1"}}})},
          {iProject, mappingMake("M", {{"C", {"3"}}, {"E", {}}})}},
         {{"A", IdSet{"1"}}, {"B", IdSet{"2"}}, {"C", IdSet{"3"}}, {"D", IdSet{"1", "2"}}, {"E", IdSet{}}, {"F", std::nullopt}},
         {{"1", IdSet{"A", "D"}}, {"2", IdSet{"B", "D"}}, {"3", IdSet{"C"}}}},
        {"ids differ by case and by bytes",
         {{iSys, mappingMake("M", {{"s", {"c"}}, {"S", {"C"}}, {"\xc3\xa9", {"\x7f"}}})}},
         {{"s", IdSet{"c"}}, {"S", IdSet{"C"}}, {"\xc3\xa9", IdSet{"\x7f"}}, {"\xc3", std::nullopt}},
         {{"c", IdSet{"s"}}, {"C", IdSet{"S"}}, {"\x7f", IdSet{"\xc3\xa9"}}}},
        {"a level with no pairs", {{iUser, mappingMake("M", {})}}, {{"S1", std::nullopt}}, {}},
        {"no level", {}, {{"S1", std::nullopt}, {"", std::nullopt}}, {{"C1", std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Merged merged;
        // Built over a stale view, so that a rebuild that does not start afresh shows.
        const Merged::Levels stale = {{iSys, mappingMake("Old", {{"S1", {"Stale"}}, {"F", {"Stale"}}})}};
        // S1 and F are chosen because later cases expect them to be missing: S1 where there are no
        // pairs or no levels, F in the case of three levels. Left over from this build, they would
        // be found.
        merged.vBuildCache(stale);
        merged.vBuildCache(c.levels);
        vExpectView(merged, c.levels);
        // The expectations written by hand are checked besides the reference maps, so that a
        // mistake in the reference itself does not pass unseen.
        for (const auto& [sSource, expected] : c.classifiedOf) {
            const IdSet* pFound = merged.pClassifiedIdsGet(sSource);
            EXPECT_EQ(pFound != nullptr, expected.has_value()) << sSource;
            // A missing or unexpected set was already reported above; the contents are compared
            // when both sides have one.
            if (pFound != nullptr && expected) {
                EXPECT_EQ(*pFound, *expected) << sSource;
            }
        }
        for (const auto& [sClassified, expected] : c.sourcesOf) {
            const IdSet* pFound = merged.pSourceIdsGet(sClassified);
            EXPECT_EQ(pFound != nullptr, expected.has_value()) << sClassified;
            if (pFound != nullptr && expected) {
                EXPECT_EQ(*pFound, *expected) << sClassified;
            }
        }
    }
}

TEST(MergedView, AgreesWithTheRuleOnRandomLevels)
{
    // The seed is fixed and numbers are cut down with % instead of a library distribution, whose
    // results may differ between standard libraries. A failing round can so be repeated.
    std::mt19937 random(20240611);
    // Short ids, ids around sixteen bytes that share long prefixes, and ids with zero bytes.
    std::vector<std::string> classifiedIds;
    for (int index = 0; index < 10; ++index) {
        classifiedIds.push_back("C" + std::to_string(index));
        classifiedIds.push_back("0123456789abcdef" + std::to_string(index));
        // The length is given because the text holds a zero byte: 15 characters and the zero make
        // 16. Without it the string would stop before the zero.
        classifiedIds.push_back(std::string("0123456789abcde\0", 16) + std::to_string(index));
    }
    // The bare prefixes of 16 and 15 bytes, "C" alone and the empty id are beginnings of longer
    // ids above, so a comparison that stops too early would mix them up.
    for (const std::string& sId : {std::string("0123456789abcdef"), std::string("0123456789abcde"), std::string("C"),
                                   std::string(), std::string("C\0", 2), std::string("\xff\xfe")}) {
        classifiedIds.push_back(sId);
    }
    for (int round = 0; round < 40; ++round) {
        Merged::Levels levels;
        for (const Level level : {iSys, iUser, iProject}) {
            if (random() % 4 == 0) {
                continue;
            }
            // The level is created even if `sources` turns out to be 0, which gives a level with
            // no pairs. That is a different input from the level skipped above.
            Mapping& mapping = levels[level];
            const auto sources = random() % 60;
            for (std::uint_fast32_t index = 0; index < sources; ++index) {
                // Up to 59 draws from 80 names, so levels often share source ids and override each
                // other. A name drawn twice adds to its earlier set, and a count of 0 can leave a
                // set empty.
                zet::classification::EntryIds& set = mapping.m_sourceToClassified["S" + std::to_string(random() % 80)];
                const auto count = random() % 4;
                for (std::uint_fast32_t each = 0; each < count; ++each) {
                    set.insert(classifiedIds[random() % classifiedIds.size()]);
                }
            }
        }
        Merged merged;
        merged.vBuildCache(levels);
        vExpectView(merged, levels);
    }
}

TEST(MergedView, SingleIdLookupsTakeTheSmallestAndReportSeveral)
{
    Merged merged;
    // Ids are ordered as text, so "C10" comes before "C2" because '1' is less than '2'. S1 has two
    // classified ids and C2 has two sources, which makes these the two lookups below that report.
    // S4 has an empty set.
    const Merged::Levels levels = {
        {iSys, mappingMake("M", {{"S1", {"C2", "C10"}}, {"S2", {"C2"}}, {"S3", {"C3"}}, {"S4", {}}})}};
    merged.vBuildCache(levels);
    {
        const zet::test::AssertCollector collector;
        EXPECT_EQ(merged.sClassifiedIdGet("S1"), "C10");
        EXPECT_EQ(merged.sSourceIdGet("C2"), "S1");
        EXPECT_EQ(merged.sClassifiedIdGet("S3"), "C3");
        EXPECT_EQ(merged.sSourceIdGet("C3"), "S3");
        EXPECT_EQ(merged.sClassifiedIdGet("S4"), "");
        EXPECT_EQ(merged.sClassifiedIdGet("s1"), "");
        EXPECT_EQ(merged.sSourceIdGet("C9"), "");
        const auto records = collector.records();
        // Two records for seven lookups: an empty set, an unknown id and a single match stay
        // silent. Fatal, since the records are then read by index, in the order of the calls.
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(records[0]->message(),
                  "sClassifiedIdGet called when there is multiple classified. Use pClassifiedIdsGet() instead");
        EXPECT_EQ(records[0]->function(), "zet::classification::CacheMerged<enum zet::cache::Level>::sClassifiedIdGet");
        EXPECT_EQ(records[1]->function(), "zet::classification::CacheMerged<enum zet::cache::Level>::sSourceIdGet");
        for (const auto& record : records) {
            EXPECT_EQ(record->type(), zet::assert::Type::eAssert);
            EXPECT_EQ(zet::test::stem(record->fileName()), "ClassificationCacheMerged");
        }
    }
    // The collector is gone at this point, so the same ambiguous lookup runs without it and must
    // still give the smallest id.
    EXPECT_EQ(merged.sClassifiedIdGet("S1"), "C10") << "the answer does not depend on the sink";
}

TEST(ClassificationCache, DescriptiveFieldsComeFromTheTopLevelOnly)
{
    Cache cache;
    // Before a level is set, the cache must answer like an empty view: empty texts and sets, and
    // null for single ids.
    EXPECT_EQ(cache.sLayoutType(), "");
    EXPECT_EQ(cache.sClassificationFilter(), "");
    EXPECT_EQ(cache.pClassifiedIdsGet("S1"), nullptr);
    EXPECT_EQ(cache.pSourceIdsGet("C1"), nullptr);
    EXPECT_TRUE(cache.allSourceIdsGet().empty());
    EXPECT_TRUE(cache.allClassifiedIdsGet().empty());
    EXPECT_FALSE(cache.boMappingExists("S1", "C1"));

    Mapping system = mappingMake("M", {{"S1", {"C1"}}});
    system.m_sLayoutType = "grid";
    system.m_sClassificationFilter = "filter";
    // The last argument decides whether the view is rebuilt at once. Setting several levels needs
    // it for the last one alone, as RemovalsActOnOneLevel confirms by counting.
    cache.vLevelSet(iSys, system, true);
    EXPECT_EQ(cache.sLayoutType(), "grid");
    cache.vLevelSet(iProject, mappingMake("M", {{"S2", {"C1"}}}), true);
    EXPECT_EQ(cache.sLayoutType(), "") << "an empty value at the top level is not filled from below";
    EXPECT_EQ(cache.sClassificationFilter(), "");
    // Unlike the two texts, pairs still come from both levels: S1 from the system and S2 from the
    // project. C1 then has the sources S1 and S2, and the single lookup takes the smaller.
    EXPECT_EQ(cache.allSourceIdsGet(), (IdSet{"S1", "S2"}));
    EXPECT_EQ(cache.sSourceIdGet("C1"), "S1");
    EXPECT_EQ(cache.sClassifiedIdGet("S2"), "C1");
    EXPECT_TRUE(cache.boMappingExists("S1", "C1"));
    EXPECT_FALSE(cache.boMappingExists("S1", "c1"));
    EXPECT_FALSE(cache.boMappingExists("S3", "C1"));
}

TEST(ClassificationCache, GetOrCreateStartsFromTheLowestLevel)
{
    Mapping system = mappingMake("M", {{"S1", {"C1"}}}, "sysDef");
    {
        Cache cache;
        cache.vLevelSet(iSys, system, true);
        Mapping& created = cache.getOrCreate(iProject);
        EXPECT_EQ(created, system);
        // Compares addresses: a second call must return the level made by the first, not make
        // another copy.
        EXPECT_EQ(&cache.getOrCreate(iProject), &created);
        EXPECT_EQ(cache.levels().size(), 2U);
    }
    {
        Cache cache;
        cache.vLevelSet(iUser, system, true);
        cache.vLevelSet(iProject, mappingMake("M", {}, "projectDef"), true);
        // The user level has pairs, yet they are not copied down: the lowest level is looked up
        // when the new system level already counts as one.
        EXPECT_EQ(cache.getOrCreate(iSys), Mapping()) << "a new lowest level is set from itself: stays empty";
    }
    {
        const zet::test::AssertCollector collector;
        Cache cache;
        // With no level to copy from, the call reports it but still creates the level, empty.
        EXPECT_EQ(cache.getOrCreate(iUser), Mapping());
        EXPECT_EQ(cache.levels().count(iUser), 1U);
        const auto records = collector.records();
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0]->message(), "No existing classification to create from");
        EXPECT_EQ(records[0]->function(), "zet::classification::CacheLevels<enum zet::cache::Level>::getOrCreate");
        EXPECT_EQ(zet::test::stem(records[0]->fileName()), "ClassificationCacheLevels");
    }
}

// Counts rebuilds through the virtual call and then does the real one, without which the view
// would not be built. Tests use it to tell an edit that updates the view from one that builds it
// again.
class CountingCache : public Cache {
public:
    void vRebuild() override
    {
        ++m_rebuilds;
        Cache::vRebuild();
    }
    int m_rebuilds = 0;
};

TEST(ClassificationCache, RemovalsActOnOneLevel)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing. Each
        // takes the cache as a Cache&, and a rebuild would still reach the counting override.
        void (*remove)(Cache&, Level);
        const char* function;
        IdSet expectedS1; // S1's merged set after removing at the project level
    };
    // The project holds S1 with {C3, C4} over the system's {C1}. Removing the pair with C3 leaves
    // {C4}, and removing the classified id C4 leaves {C3}. Removing the source S1 takes away the
    // project's whole entry, so the system's {C1} shows again.
    const Case cases[] = {
        {"one pair", [](Cache& cache, Level level) { cache.vMappingRemove(level, "S1", "C3"); },
         "zet::classification::CacheLevels<enum zet::cache::Level>::vMappingRemove", IdSet{"C4"}},
        {"a source", [](Cache& cache, Level level) { cache.vMappedToSourceRemove(level, "S1"); },
         "zet::classification::CacheLevels<enum zet::cache::Level>::vMappedToSourceRemove", IdSet{"C1"}},
        {"a classified id", [](Cache& cache, Level level) { cache.vMappedToClassifiedRemove(level, "C4"); },
         "zet::classification::CacheLevels<enum zet::cache::Level>::vMappedToClassifiedRemove", IdSet{"C3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingCache cache;
        // Set without a rebuild, while the next level asks for one: the count stands at 1 before
        // the removal, and any higher number afterwards comes from an edit.
        cache.vLevelSet(iSys, mappingMake("M", {{"S1", {"C1"}}}), false);
        cache.vLevelSet(iProject, mappingMake("M", {{"S1", {"C3", "C4"}}}), true);
        const zet::test::AssertCollector collector;

        c.remove(cache, iProject);
        EXPECT_EQ(cache.m_rebuilds, 1) << "the view follows the edit without a rebuild";
        ASSERT_NE(cache.pClassifiedIdsGet("S1"), nullptr);
        EXPECT_EQ(*cache.pClassifiedIdsGet("S1"), c.expectedS1);
        EXPECT_TRUE(collector.records().empty());

        // A level that is not held: reported, nothing created, nothing rebuilt.
        c.remove(cache, iUser);
        EXPECT_EQ(cache.levels().count(iUser), 0U);
        EXPECT_EQ(cache.m_rebuilds, 1);
        const auto records = collector.records();
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0]->message(), "No cache to remove mapping from");
        EXPECT_EQ(records[0]->function(), c.function);
        EXPECT_EQ(zet::test::stem(records[0]->fileName()), "ClassificationCacheLevels");
    }
}

// Every edit at every level, on few ids shared by all levels so that overrides come and go, each
// step checked against the rule and against a view built afresh over the same documents.
TEST(ClassificationCache, ViewFollowingEditsEqualsAFreshBuild)
{
    std::mt19937 random(20261224);
    // Gives 0 to count - 1, so `count` must not be 0.
    const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    std::vector<std::string> sourceIds;
    for (int index = 0; index < 12; ++index) {
        sourceIds.push_back("S" + std::to_string(index));
    }
    sourceIds.push_back("0123456789abcdefS");
    // A zero byte inside an id again needs the length; cut at the zero, the id would be just "S".
    sourceIds.push_back(std::string("S\0", 2));
    std::vector<std::string> classifiedIds;
    for (int index = 0; index < 8; ++index) {
        classifiedIds.push_back("C" + std::to_string(index));
    }
    classifiedIds.push_back("0123456789abcdefC");
    classifiedIds.push_back("");
    const Level allLevels[] = {iSys, iUser, iProject};
    // Indexed by the number that the switch below uses, so both must keep the same order.
    const char* const editNames[] = {"add", "set", "remove pair", "remove source", "remove classified"};

    for (int round = 0; round < 60; ++round) {
        Cache cache;
        for (const Level level : allLevels) {
            if (pick(4) == 0) {
                continue; // the edits create it, or find it missing
            }
            IdMap entries;
            for (std::size_t entry = pick(10); entry > 0; --entry) {
                // Some sets empty: a level that lists a source with nothing hides the lower ones.
                IdSet& set = entries[sourceIds[pick(sourceIds.size())]];
                for (std::size_t count = pick(4); count > 0; --count) {
                    set.insert(classifiedIds[pick(classifiedIds.size())]);
                }
            }
            // Held as a load holds them in every other round, as edits add them in the rest:
            // the edits then meet both kinds of entries.
            Mapping mapping;
            if (round % 2 == 0) {
                mapping.m_sourceToClassified = entries;
            } else {
                for (auto& [sSource, classified] : entries) {
                    mapping.m_sourceToClassified[sSource] = std::move(classified);
                }
            }
            cache.vLevelSet(level, std::move(mapping), false);
        }
        // The levels were set without a rebuild, so the view is built once here. The edits that
        // follow have to keep it right by themselves.
        cache.vRebuild();

        for (int step = 0; step < 150; ++step) {
            // Each draw is its own statement, which fixes their order. As arguments of one call
            // they could be evaluated in any order, and the same seed would give other edits.
            const Level level = allLevels[pick(3)];
            const std::string& sSource = sourceIds[pick(sourceIds.size())];
            const std::string& sClassified = classifiedIds[pick(classifiedIds.size())];
            const std::size_t edit = pick(5);
            switch (edit) {
            case 0: cache.vMappingAdd(level, sSource, sClassified); break;
            case 1: cache.vMappingSet(level, sSource, sClassified); break;
            case 2: cache.vMappingRemove(level, sSource, sClassified); break;
            case 3: cache.vMappedToSourceRemove(level, sSource); break;
            default: cache.vMappedToClassifiedRemove(level, sClassified); break;
            }
            SCOPED_TRACE(testing::Message() << "round " << round << ", step " << step << ": " << editNames[edit]
                                            << " at level " << level << ", " << sSource << ", " << sClassified);

            // The forward side at every step. The inverse less often: a set of it is made when
            // it is first looked at, and the edits in between meet the runs a load left.
            const Merged& followed = cache.merged();
            // Built from the levels the cache holds, not from a copy, so that both views can be
            // compared by the address of their sets.
            Merged fresh;
            fresh.vBuildCache(cache.levels());
            for (const std::string& sId : sourceIds) {
                const IdSet* pFollowed = followed.pClassifiedIdsGet(sId);
                const IdSet* pFresh = fresh.pClassifiedIdsGet(sId);
                ASSERT_EQ(pFollowed == nullptr, pFresh == nullptr) << sId;
                if (pFresh != nullptr) {
                    // Compares pointers, not contents. Both views must hand out the very set that
                    // the deciding level holds; a copy, or the set of a level that no longer
                    // decides, fails even if its ids are equal.
                    EXPECT_EQ(pFollowed, pFresh) << "the deciding level's own set: " << sId;
                }
            }
            EXPECT_EQ(followed.allSourceIdsGet(), fresh.allSourceIdsGet());
            EXPECT_EQ(followed.allMappingsGet(), fresh.allMappingsGet());
            EXPECT_EQ(followed.allClassifiedIdsGet(), fresh.allClassifiedIdsGet());
            // About one step in four, and the last step of a round, so that edits made since the
            // last look are checked too.
            if (pick(4) == 0 || step == 149) {
                vExpectView(followed, cache.levels());
                for (const std::string& sId : classifiedIds) {
                    const IdSet* pFollowed = followed.pSourceIdsGet(sId);
                    const IdSet* pFresh = fresh.pSourceIdsGet(sId);
                    ASSERT_EQ(pFollowed == nullptr, pFresh == nullptr) << sId;
                    if (pFresh != nullptr) {
                        // Compared by content here, unlike the forward sets: the two views need
                        // not share their inverse sets.
                        EXPECT_EQ(*pFollowed, *pFresh) << sId;
                    }
                }
            }
            // Stops at the first wrong step, as later ones would start from a state that is
            // already off. It also catches a fatal failure inside vExpectView, which ends that
            // helper alone.
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

// Lookups on several threads at once, each making sets of the inverse the others may be making.
TEST(MergedView, LookupsOnSeveralThreadsAgree)
{
    Merged::Levels levels;
    // Each source id occurs once, so no level overrides another. The 2000 sources spread over 50
    // classified ids, 40 for each, and come from both levels: index 0 and 3 go to the system, 1
    // and 2 to the user.
    for (int index = 0; index < 2000; ++index) {
        levels[index % 3 == 0 ? iSys : iUser].m_sourceToClassified["S" + std::to_string(index)].insert(
            "C" + std::to_string(index % 50));
    }
    Merged merged;
    merged.vBuildCache(levels);
    // Made before the threads start and then only read. As a const map it is read with at(), which
    // does not insert.
    const IdMap inverse = referenceInverse(referenceMerge(levels));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&, thread] {
            for (int index = 0; index < 50; ++index) {
                // Each thread visits all 50 ids but starts 13 further on than the one before: C0,
                // C13, C26 and C39. They so meet the same ids, some already looked up by another
                // thread and some not.
                const std::string sId = "C" + std::to_string((index + thread * 13) % 50);
                const IdSet* pSources = merged.pSourceIdsGet(sId);
                // The null check comes first and guards the dereference. Mistakes go to an atomic
                // counter, and the one expectation runs on the main thread.
                if (pSources == nullptr || *pSources != inverse.at(sId) || merged.sSourceIdGet(sId).empty()) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // Joined before the counter is read, and before the view and the maps the threads refer to
        // are destroyed.
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// A set handed out stays valid while other source ids change, at its level and at others.
TEST(ClassificationCache, SetsHandedOutOutliveEditsOfOtherIds)
{
    Cache cache;
    cache.vLevelSet(iSys, mappingMake("M", {{"S1", {"C1"}}, {"S2", {"C1"}}}), false);
    cache.vLevelSet(iProject, mappingMake("M", {{"S3", {"C1", "C2"}}}), true);
    // Three sets whose own ids the edits below leave alone: a source of the system, one of the
    // project, and the inverse set of C2. The set of C1 is not kept, because each N id is added to
    // it.
    const IdSet* pS1 = cache.pClassifiedIdsGet("S1");
    const IdSet* pS3 = cache.pClassifiedIdsGet("S3");
    const IdSet* pC2 = cache.pSourceIdsGet("C2");
    for (int index = 0; index < 100; ++index) {
        cache.vMappingAdd(iProject, "N" + std::to_string(index), "C1");
        cache.vMappingAdd(iSys, "M" + std::to_string(index), "C3");
    }
    cache.vMappedToClassifiedRemove(iSys, "C3");
    // The project does not list S2, so the removal must not touch the system's pair of S2 and C1;
    // the count for C1 below includes it.
    cache.vMappedToSourceRemove(iProject, "S2");
    // The address is compared before the old pointer is read: equal addresses show that the set
    // was not moved or replaced, and the contents that it was not changed.
    EXPECT_EQ(cache.pClassifiedIdsGet("S1"), pS1);
    EXPECT_EQ(*pS1, IdSet{"C1"});
    EXPECT_EQ(cache.pClassifiedIdsGet("S3"), pS3);
    EXPECT_EQ(*pS3, (IdSet{"C1", "C2"}));
    EXPECT_EQ(cache.pSourceIdsGet("C2"), pC2);
    EXPECT_EQ(*pC2, IdSet{"S3"});
    // 103 is S1, S2 and S3 plus the 100 N ids. The M ids were paired with C3 alone, and with that
    // id removed from the system level C3 has no sources, so its lookup gives null instead of an
    // empty set.
    EXPECT_EQ(cache.pSourceIdsGet("C1")->size(), 103U);
    EXPECT_EQ(cache.pSourceIdsGet("C3"), nullptr);
}

} // namespace
