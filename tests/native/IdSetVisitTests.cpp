#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "tests/native/LevelFilesSupport.h"

namespace {

using zet::cache::iSys;
using zet::cache::iUser;
using zet::classification::IdSet;
using zet::classification::IdsView;
using zet::test::LevelFolders;
using zet::test::mappingMake;

// The ids the pointer queries answer, in their order; a source id of one classified id is read
// where its document holds it, and a visit makes no set for it.
TEST(IdSetVisit, HandsOverTheIdsThatTheQueryAnswers)
{
    LevelFolders folders;
    folders.write(iSys, mappingMake("c", {{"s1", {"a", "b"}}, {"s2", {"a"}}}));
    zet::classification::Admin admin;

    IdSet seen;
    const auto keep = [&](const IdsView& ids) {
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(std::distance(ids.begin(), ids.end())));
        seen = IdSet(ids.begin(), ids.end());
    };
    for (const char* sSource : {"s1", "s2"}) {
        EXPECT_TRUE(admin.boClassifiedIdsVisit("c", sSource, keep));
        EXPECT_EQ(seen, *admin.pClassifiedIdsGet("c", sSource)) << sSource;
        EXPECT_TRUE(admin.boClassifiedIdsVisit("c", sSource, keep)) << "after its set was made";
        EXPECT_EQ(seen, *admin.pClassifiedIdsGet("c", sSource)) << sSource;
    }
    EXPECT_TRUE(admin.boSourceIdsVisit("c", "a", keep));
    EXPECT_EQ(seen, (IdSet{"s1", "s2"}));

    int calls = 0;
    const auto count = [&](const IdsView&) { ++calls; };
    EXPECT_FALSE(admin.boClassifiedIdsVisit("c", "unmapped", count));
    EXPECT_FALSE(admin.boSourceIdsVisit("c", "unclassified", count));
    EXPECT_FALSE(admin.boClassifiedIdsVisit("nowhere", "s1", count));
    EXPECT_EQ(calls, 0);
}

// While one thread reads a set, another thread's operation is started and given time: every query
// runs to its end beside the read (readers do not wait for each other), every change waits until
// the read is over, so the set read is never changed under the reader.
TEST(IdSetVisit, QueriesRunBesideTheReadOfASetAndChangesWaitForIt)
{
    LevelFolders folders;
    folders.write(iSys, mappingMake("c", {{"s", {"a"}}}));
    folders.write(iUser, mappingMake("c", {{"t", {"b"}}}));
    zet::classification::Admin admin;
    ASSERT_TRUE(admin.boHasClassification("c"));
    zet::cache::Level level = iSys;
    const std::vector<std::pair<std::string, std::function<void()>>> queries = {
        {"classified ids", [&] { EXPECT_NE(admin.pClassifiedIdsGet("c", "s"), nullptr); }},
        {"source ids", [&] { EXPECT_NE(admin.pSourceIdsGet("c", "a"), nullptr); }},
        {"classified id", [&] { EXPECT_EQ(admin.sClassifiedIdGet("c", "t"), "b"); }},
        {"source id", [&] { EXPECT_EQ(admin.sSourceIdGet("c", "b"), "t"); }},
        {"a visit", [&] { EXPECT_TRUE(admin.boSourceIdsVisit("c", "a", [](const IdsView&) {})); }},
        {"existence", [&] { EXPECT_TRUE(admin.boHasClassification("c")); }},
        {"pairs", [&] { EXPECT_EQ(admin.mappingPairsGet("c").size(), 2U); }},
        {"mapping exists", [&] { EXPECT_TRUE(admin.boMappingExists("c", "s", "a")); }},
        {"winning level", [&] { EXPECT_TRUE(admin.boWinningLevelGet("c", "t", level)); }},
        {"a field", [&] { static_cast<void>(admin.sSourceDefinitionGet("c")); }},
        {"a flag", [&] { static_cast<void>(admin.boMultipleSourceGet("c")); }},
        {"a level file's path", [&] { EXPECT_FALSE(admin.sLevelFilePathGet("c", iUser).empty()); }},
        {"the levels with a file", [&] { EXPECT_EQ(admin.allFileLevelsGet("c").size(), 2U); }},
        {"the classifications", [&] { EXPECT_EQ(admin.allClassificationIdsGet(), IdSet{"c"}); }},
    };
    // Each finds something to do: the user level's file is written anew before each.
    int written = 0;
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"a refresh", [&] { EXPECT_TRUE(admin.boRefresh("c")); }},
        {"a refresh of all", [&] { EXPECT_TRUE(admin.boRefreshAll()); }},
        {"edit access", [&] { static_cast<void>(admin.writeAccessGet("c")); }},
        {"a creation", [&] { EXPECT_TRUE(admin.boCreateClassification("c", "d", "d", "r", "r", false, false, iUser)); }},
        {"a first query of another classification", [&] { EXPECT_FALSE(admin.boHasClassification("other")); }},
    };
    const auto runBesideARead = [&](const std::function<void()>& operation, std::chrono::milliseconds patience) {
        std::atomic<bool> boDone{false};
        bool boDoneWithin = false;
        std::thread other;
        EXPECT_TRUE(admin.boClassifiedIdsVisit("c", "s", [&](const IdsView& ids) {
            other = std::thread([&] {
                operation();
                boDone = true;
            });
            const auto until = std::chrono::steady_clock::now() + patience;
            while (!boDone && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            boDoneWithin = boDone;
            EXPECT_EQ(IdSet(ids.begin(), ids.end()), IdSet{"a"});
        }));
        other.join();
        return boDoneWithin;
    };
    for (const auto& [name, query] : queries) {
        SCOPED_TRACE(name);
        // Generous: a query takes microseconds, but a loaded machine may not run it at once.
        EXPECT_TRUE(runBesideARead(query, std::chrono::seconds(20))) << "the query waited for the read";
    }
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        folders.write(iUser, mappingMake("c", {{"t", {"b" + std::to_string(++written)}}}));
        EXPECT_FALSE(runBesideARead(change, std::chrono::milliseconds(50))) << "the change ran during the read";
    }
}

} // namespace
