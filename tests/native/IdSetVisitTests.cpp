#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "tests/native/LevelFilesSupport.h"

namespace {

using zet::cache::iSys;
using zet::classification::IdSet;
using zet::test::LevelFolders;
using zet::test::mappingMake;

TEST(IdSetVisit, HandsOverTheSetThatTheQueryPointsTo)
{
    LevelFolders folders;
    folders.write(iSys, mappingMake("c", {{"s1", {"a", "b"}}, {"s2", {"a"}}}));
    zet::classification::Admin admin;

    const IdSet* pSeen = nullptr;
    EXPECT_TRUE(admin.boClassifiedIdsVisit("c", "s1", [&](const IdSet& ids) { pSeen = &ids; }));
    EXPECT_EQ(pSeen, admin.pClassifiedIdsGet("c", "s1"));
    EXPECT_TRUE(admin.boSourceIdsVisit("c", "a", [&](const IdSet& ids) { pSeen = &ids; }));
    EXPECT_EQ(*pSeen, (IdSet{"s1", "s2"}));

    int calls = 0;
    const auto count = [&](const IdSet&) { ++calls; };
    EXPECT_FALSE(admin.boClassifiedIdsVisit("c", "unmapped", count));
    EXPECT_FALSE(admin.boSourceIdsVisit("c", "unclassified", count));
    EXPECT_FALSE(admin.boClassifiedIdsVisit("nowhere", "s1", count));
    EXPECT_EQ(calls, 0);
}

TEST(IdSetVisit, NoOtherOperationRunsWhileTheSetIsRead)
{
    LevelFolders folders;
    folders.write(iSys, mappingMake("c", {{"s", {"a"}}}));
    zet::classification::Admin admin;
    std::atomic<bool> boOtherDone{false};
    std::thread other;
    admin.boClassifiedIdsVisit("c", "s", [&](const IdSet&) {
        other = std::thread([&] {
            admin.pClassifiedIdsGet("c", "s");
            boOtherDone = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(boOtherDone);
    });
    other.join();
    EXPECT_TRUE(boOtherDone);
}

} // namespace
