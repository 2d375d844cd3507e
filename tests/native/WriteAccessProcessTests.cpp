// Edit access against editors in other processes: the lock excludes them and dies with its
// holder, no save of theirs is lost, and a save killed at any moment leaves a whole file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "tests/native/ChildProcess.h"
#include "tests/native/EditSupport.h"

namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::Pair;
using zet::cache::iProject;
using zet::classification::WriteAccess;
using zet::test::ChildProcess;
using zet::test::documentMake;
using zet::test::pairsOf;

constexpr auto kReply = 30s;

class WriteAccessProcessTest : public testing::Test {
protected:
    WriteAccessProcessTest() { m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"base", "1"}})); }

    std::unique_ptr<ChildProcess> helper(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all{arguments[0], m_fixture.root().string(), "Doors"};
        all.insert(all.end(), arguments.begin() + 1, arguments.end());
        return std::make_unique<ChildProcess>("edit_session", all);
    }
    // The source ids of the project file; empty when it is missing or torn.
    std::optional<std::set<std::string>> sourcesOnDisk() const
    {
        const auto mapping = m_fixture.fileRead(iProject, "Doors");
        if (!mapping) return std::nullopt;
        std::set<std::string> sources;
        for (const auto& entry : mapping->m_sourceToClassified) sources.insert(entry.first);
        return sources;
    }

    zet::test::EditFixture m_fixture;
};

TEST_F(WriteAccessProcessTest, ALockExcludesOtherProcessesUntilItsEndOrItsHoldersDeath)
{
    {
        WriteAccess access = m_fixture.admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iProject));
        auto pTry = helper({"hold", "project"});
        EXPECT_EQ(pTry->readLine(kReply), "busy");
        EXPECT_EQ(pTry->wait(), 1);
    }

    auto pHolder = helper({"hold", "project"});
    ASSERT_EQ(pHolder->readLine(kReply), "locked");
    EXPECT_FALSE(m_fixture.admin().writeAccessGet("Doors").boLock(iProject));
    std::ofstream(m_fixture.root() / "release").flush();
    EXPECT_EQ(pHolder->readLine(kReply), "released");
    EXPECT_EQ(pHolder->wait(), 0);
    EXPECT_TRUE(m_fixture.admin().writeAccessGet("Doors").boLock(iProject));
    std::filesystem::remove(m_fixture.root() / "release");

    auto pKilled = helper({"hold", "project"});
    ASSERT_EQ(pKilled->readLine(kReply), "locked");
    EXPECT_FALSE(m_fixture.admin().writeAccessGet("Doors").boLock(iProject));
    pKilled->vSignal(SIGKILL);
    EXPECT_EQ(pKilled->wait(), 128 + SIGKILL);
    EXPECT_TRUE(m_fixture.admin().writeAccessGet("Doors").boLock(iProject));
}

// A takes edit access; B locks, adds and saves; then A locks, adds and ends.
TEST_F(WriteAccessProcessTest, ASaveByAnotherProcessBetweenIssueAndLockIsKept)
{
    {
        WriteAccess access = m_fixture.admin().writeAccessGet("Doors");
        auto pOther = helper({"session", "project", "theirs", "1"});
        EXPECT_EQ(pOther->readLine(kReply), "saved");
        EXPECT_EQ(pOther->wait(), 0);
        ASSERT_TRUE(access.boLock(iProject));
        EXPECT_TRUE(access.boAddMapping("ours", "1", iProject));
    }
    const auto mapping = m_fixture.fileRead(iProject, "Doors");
    ASSERT_TRUE(mapping.has_value());
    EXPECT_THAT(pairsOf(*mapping), testing::ElementsAre(Pair("base", "1"), Pair("ours", "1"), Pair("theirs", "1")));
}

// After each kill the file is one of the documents the helper saved: everything the file held
// before that round, plus the first n pairs of the round, for some n.
TEST_F(WriteAccessProcessTest, ASaveKilledAtAnyMomentLeavesAWholeDocument)
{
    {
        // Enough content that a kill often lands in the middle of a write.
        WriteAccess access = m_fixture.admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iProject));
        for (int n = 0; n < 2000; ++n) access.boAddMapping("seed-" + std::to_string(n), "1", iProject);
    }
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> pause(0, 15000);
    std::set<std::string> previous = *sourcesOnDisk();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    int kills = 0;
    for (int round = 0; round < 100 && std::chrono::steady_clock::now() < deadline; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string sTag = "r" + std::to_string(round);
        auto pLoop = helper({"saveloop", sTag});
        ASSERT_EQ(pLoop->readLine(kReply), "ready");
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        pLoop->vSignal(SIGKILL);
        ASSERT_EQ(pLoop->wait(), 128 + SIGKILL);
        ++kills;

        const std::optional<std::set<std::string>> current = sourcesOnDisk();
        ASSERT_TRUE(current.has_value()) << "the file is torn or empty";
        std::size_t added = 0;
        for (const std::string& source : *current) {
            if (!previous.contains(source)) ++added;
        }
        ASSERT_EQ(current->size(), previous.size() + added) << "something saved before was lost";
        for (std::size_t n = 0; n < added; ++n) {
            ASSERT_TRUE(current->contains(sTag + "-" + std::to_string(n))) << "not a document that was saved";
        }
        previous = *current;
    }
    EXPECT_GE(kills, 20) << "too few rounds within the time bound";
    RecordProperty("kills", kills);

    // What the killed saves left behind is removed by the next save once it is old enough; here
    // the sweep takes it for an hour older.
    const auto temporaries = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(m_fixture.folder(iProject))) {
            if (entry.path().filename().string().starts_with(".Doors.xml.tmp-")) found.push_back(entry.path());
        }
        return found;
    };
    RecordProperty("temporaries", static_cast<int>(temporaries().size()));
    {
        const zet::ScopeGuard off([] { zet::utilities::testing::vTemporariesAgedBy(0); });
        zet::utilities::testing::vTemporariesAgedBy(3600);
        WriteAccess access = m_fixture.admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iProject));
        EXPECT_TRUE(access.boAddMapping("last", "1", iProject));
        EXPECT_TRUE(access.boSave());
    }
    EXPECT_TRUE(temporaries().empty());
}

// Creators that all found the user level without a file: whoever loses the race to create it
// must lock the file the winner made, with the winner's saves in it, and never replace it.
TEST_F(WriteAccessProcessTest, EditorsCreatingALevelFileAtOnceLoseNoSave)
{
    constexpr int kCreators = 4;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int rounds = 0;
    for (int round = 0; round < 40 && std::chrono::steady_clock::now() < deadline; ++round, ++rounds) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove(m_fixture.file(zet::cache::iUser, "Doors"));
        std::filesystem::remove(m_fixture.root() / "go");
        std::vector<std::unique_ptr<ChildProcess>> creators;
        for (int c = 0; c < kCreators; ++c) {
            creators.push_back(helper({"create", "user", "c" + std::to_string(c)}));
        }
        for (auto& pCreator : creators) {
            ASSERT_EQ(pCreator->readLine(kReply), "ready");
        }
        std::ofstream(m_fixture.root() / "go").flush();
        for (auto& pCreator : creators) {
            EXPECT_EQ(pCreator->readLine(kReply), "saved");
            EXPECT_EQ(pCreator->wait(), 0);
        }
        const auto mapping = m_fixture.fileRead(zet::cache::iUser, "Doors");
        ASSERT_TRUE(mapping.has_value());
        std::set<std::string> sources;
        for (const auto& entry : mapping->m_sourceToClassified) sources.insert(entry.first);
        for (int c = 0; c < kCreators; ++c) {
            ASSERT_TRUE(sources.contains("c" + std::to_string(c))) << "a creator's save was lost";
        }
    }
    RecordProperty("rounds", rounds);
}

// Every session whose lock and save succeeded has its pair in the file at the end.
TEST_F(WriteAccessProcessTest, ManyEditorsInManyProcessesLoseNoSave)
{
    constexpr int kProcesses = 8;
    constexpr int kSessions = 25;
    std::vector<std::unique_ptr<ChildProcess>> editors;
    for (int p = 0; p < kProcesses; ++p) {
        editors.push_back(helper({"sessions", std::to_string(kSessions), "p" + std::to_string(p)}));
    }
    std::vector<std::string> saved;
    for (auto& pEditor : editors) {
        for (const std::string& line : pEditor->readAllLines(60s)) {
            ASSERT_EQ(line.rfind("ok ", 0), 0u) << line;
            saved.push_back(line.substr(3));
        }
        EXPECT_EQ(pEditor->wait(), 0);
    }
    const std::optional<std::set<std::string>> onDisk = sourcesOnDisk();
    ASSERT_TRUE(onDisk.has_value());
    for (const std::string& source : saved) {
        EXPECT_THAT(*onDisk, Contains(source));
    }
    EXPECT_GE(saved.size(), static_cast<std::size_t>(kSessions)) << "too few sessions got the lock to show anything";
    RecordProperty("saved", static_cast<int>(saved.size()));
}

} // namespace
