/*
 * Runs the free query functions of the native bridge against mapping files written below one root
 * folder. Each test installs a directory provider that counts requests for the system folder,
 * sends queries, and compares the count with the number of administrators it expects to have been
 * built. The administrator appears with the first query, answers all later ones and lasts until it
 * is released. Because it is process-wide, the fixture drops it around each test, so that no test
 * answers from another one's folders.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bridge/ClassificationNative.h"
#include "tests/native/LevelFilesSupport.h"
#include "tests/native/TestSupport.h"

namespace {

namespace native = zet::bridge::ClassificationNative;
using zet::cache::iProject;
using zet::cache::iSys;
using zet::classification::IdSet;
using zet::test::LevelFolders;
using zet::test::mappingMake;

// How many administrators asked the directory service for their folders.
std::atomic<int> g_constructions{0};

// The count equals the number of administrators only as long as building one asks for the system
// folder exactly once; the expected counts of 1, 2 and 3 in the tests rest on that.
class CountingDirectories : public zet::DirectoriesInterface {
public:
    CountingDirectories(const std::filesystem::path& root, bool boRefuse)
        : m_root(root), m_users{root / "user"}, m_project(root / "project"), m_boRefuse(boRefuse)
    {
    }
    std::filesystem::path systemDirectory() const override
    {
        // Counted before the refusal below, so an attempt that throws counts too. The counter is
        // atomic because first calls may come from several threads.
        g_constructions.fetch_add(1);
        if (m_boRefuse) {
            throw std::runtime_error("no directories");
        }
        return m_root / "sys";
    }
    const std::vector<std::filesystem::path>& userDirectories() const override { return m_users; }
    const std::filesystem::path& projectDirectory() const override { return m_project; }

private:
    std::filesystem::path m_root;
    // Built once in the constructor, since the getters hand out references that must stay valid as
    // long as this object does.
    std::vector<std::filesystem::path> m_users;
    std::filesystem::path m_project;
    bool m_boRefuse;
};

// Every test starts and ends without a process-wide administrator.
class QuickQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Releasing comes first: an administrator left over would answer without building, and the
        // count would stay at 0.
        native::vAdminRelease();
        g_constructions = 0;
    }
    void TearDown() override
    {
        native::vAdminRelease();
        // Null brings back the default provider, so that later tests in this process do not see
        // this fixture's folders.
        zet::Directories::setInstance(nullptr);
    }
    void vInstall(bool boRefuse)
    {
        // May be called again within a test to swap the provider; the count runs on across the
        // swap.
        zet::Directories::setInstance(std::make_unique<CountingDirectories>(m_folders.root(), boRefuse));
    }

    LevelFolders m_folders;
};

TEST_F(QuickQueries, PassQueriesToTheOneAdministrator)
{
    m_folders.write(iSys, mappingMake("Doors", {{"S1", {"C2", "C10"}}, {"S2", {"C2"}}}));
    vInstall(false);
    EXPECT_FALSE(native::adminInstance().boHasAdmin()) << "nothing is built before the first call";

    EXPECT_FALSE(native::hasClassification("Nope"));
    EXPECT_EQ(native::getClassifiedIds("Nope", "S1"), nullptr);
    EXPECT_EQ(native::getClassifiedId("Nope", "S1"), "");
    EXPECT_TRUE(native::hasClassification("Doors"));
    const IdSet* pS1 = native::getClassifiedIds("Doors", "S1");
    ASSERT_NE(pS1, nullptr);
    // Ids compare as text, so C10 stands before C2: '1' sorts before '2'.
    EXPECT_EQ(*pS1, (IdSet{"C10", "C2"}));
    // The addresses are compared, not the contents: the query passes on the administrator's own
    // set rather than a copy.
    EXPECT_EQ(pS1, native::adminInstance().adminGet().pClassifiedIdsGet("Doors", "S1"));
    EXPECT_EQ(native::getClassifiedIds("Doors", "S9"), nullptr) << "unmapped gives null, not an empty set";
    ASSERT_NE(native::getSourceIds("Doors", "C2"), nullptr);
    EXPECT_EQ(*native::getSourceIds("Doors", "C2"), (IdSet{"S1", "S2"}));
    EXPECT_EQ(native::getSourceId("Doors", "C10"), "S1");
    // The visiting forms, which the C ABI's quick queries use, hand over the same sets.
    std::vector<IdSet> seen;
    const auto record = [&seen](const zet::classification::IdsView& ids) { seen.emplace_back(ids.begin(), ids.end()); };
    EXPECT_TRUE(native::boClassifiedIdsVisit("Doors", "S1", record));
    EXPECT_TRUE(native::boSourceIdsVisit("Doors", "C2", record));
    EXPECT_FALSE(native::boClassifiedIdsVisit("Doors", "S9", record));
    EXPECT_FALSE(native::boSourceIdsVisit("Nope", "C2", record));
    EXPECT_EQ(seen, (std::vector<IdSet>{{"C10", "C2"}, {"S1", "S2"}})) << "no call without a set";
    {
        const zet::test::AssertCollector collector;
        // S1 has two ids, so asking for a single one still answers, with C10, but leaves one
        // assert record. The single source of C10 above is unambiguous.
        EXPECT_EQ(native::getClassifiedId("Doors", "S1"), "C10");
        ASSERT_EQ(collector.records().size(), 1U);
        EXPECT_EQ(collector.records()[0]->function(),
                  "zet::classification::CacheMerged<enum zet::cache::Level>::sClassifiedIdGet");
    }
    EXPECT_EQ(g_constructions, 1);
}

TEST_F(QuickQueries, ConcurrentFirstCallsBuildOneAdministrator)
{
    vInstall(false);
    constexpr int kThreads = 8;
    // A counter and a yield rather than std::latch: this test hung once under Wine, and without a
    // futex libstdc++ 12 waits on atomics through a pool of its own, the one suspect in it.
    std::atomic<int> arrived{0};
    // Sized in advance so that each thread writes only its own element and needs no lock; the
    // joins make the writes visible to the loop that compares them.
    std::vector<const zet::classification::Admin*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            arrived.fetch_add(1);
            // Holds every thread until all 8 have arrived, so that the first calls overlap.
            // Without it, one thread could finish building before the next has started.
            while (arrived.load() < kThreads) {
                std::this_thread::yield();
            }
            // No mapping file exists in this test, so the answer does not matter; the call is
            // there to force the build.
            native::hasClassification("Doors");
            seen[static_cast<std::size_t>(index)] = &native::adminInstance().adminGet();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(g_constructions, 1);
    for (const auto* pAdmin : seen) {
        EXPECT_EQ(pAdmin, seen.front());
    }
}

TEST_F(QuickQueries, ReleaseMakesTheNextCallBuildAndLoadAgain)
{
    m_folders.write(iProject, mappingMake("Doors", {{"S1", {"Old"}}}));
    vInstall(false);
    EXPECT_EQ(native::getClassifiedId("Doors", "S1"), "Old");
    m_folders.write(iProject, mappingMake("Doors", {{"S1", {"New"}}}));
    EXPECT_EQ(native::getClassifiedId("Doors", "S1"), "Old") << "a registered classification is not read again";

    native::vAdminRelease();
    EXPECT_FALSE(native::adminInstance().boHasAdmin());
    // A release with nothing held must do no harm and must not build anything; the count of 2
    // below covers one build before the releases and one after.
    native::vAdminRelease();
    EXPECT_EQ(native::getClassifiedId("Doors", "S1"), "New");
    EXPECT_EQ(g_constructions, 2);
}

TEST_F(QuickQueries, FailedConstructionLeavesTheHolderEmptyAndIsRetried)
{
    vInstall(true);
    // The provider's exception reaches the caller through the query, and no half-built
    // administrator stays behind to be used by the next call.
    EXPECT_THROW(native::hasClassification("Doors"), std::runtime_error);
    EXPECT_FALSE(native::adminInstance().boHasAdmin());
    EXPECT_THROW(native::getClassifiedIds("Doors", "S1"), std::runtime_error);

    m_folders.write(iSys, mappingMake("Doors", {{"S1", {"C1"}}}));
    vInstall(false);
    EXPECT_TRUE(native::hasClassification("Doors"));
    EXPECT_TRUE(native::adminInstance().boHasAdmin());
    // Two refused attempts and one successful build make 3; the queries after the success add
    // nothing.
    EXPECT_EQ(g_constructions, 3);
}

} // namespace
