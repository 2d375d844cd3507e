#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileLock.h"
#include "external/ZetUtilities/FileSystem.h"

#include "tests/native/ChildProcess.h"
#include "tests/native/TestSupport.h"
#include "tests/native/helpers/LockContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zet::test::ChildProcess;
using zet::utilities::FileLock;

std::unique_ptr<FileLock> lockOf(const fs::path& path, FileLock::Access access = FileLock::eReadWrite)
{
    return FileLock::tryLock(path, false, access);
}

void vWrite(const fs::path& path, std::string_view content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string readWhole(const fs::path& path)
{
    return zet::test::readWhole(path.c_str());
}

// What a lock_holder process answers when it tries to lock `path`: "locked" or "busy".
std::string otherProcessTries(const fs::path& path)
{
    ChildProcess child("lock_holder", {"try", path.string()});
    const std::optional<std::string> answer = child.readLine(10s);
    child.wait();
    return answer.value_or("no answer");
}

std::size_t entriesIn(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class FileLockTest : public ::testing::Test {
protected:
    FileLockTest() : m_file(m_temp.path() / "level.xml") { vWrite(m_file, zet::test::contentFor(0)); }

    zet::test::TempDir m_temp;
    fs::path m_file;
};

TEST_F(FileLockTest, LocksOnOneFileExcludeEachOtherInOneProcess)
{
    std::unique_ptr<FileLock> first = lockOf(m_file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path(), m_file);
    EXPECT_FALSE(lockOf(m_file));
    EXPECT_FALSE(lockOf(m_file, FileLock::eRead));
    // The lock belongs to the file, not to the spelling of its path.
    EXPECT_FALSE(lockOf(m_temp.path() / "." / "level.xml"));
    fs::create_hard_link(m_file, m_temp.path() / "alias.xml");
    EXPECT_FALSE(lockOf(m_temp.path() / "alias.xml"));
    // Readers are never blocked.
    EXPECT_EQ(readWhole(m_file), zet::test::contentFor(0));

    first.reset();
    EXPECT_TRUE(lockOf(m_file));
}

TEST_F(FileLockTest, NothingIsLockedWithoutAFile)
{
    fs::create_directories(m_temp.path() / "folder");
    const fs::path paths[] = {fs::path(), m_temp.path() / "missing.xml", m_temp.path() / "no" / "such.xml",
                              m_temp.path() / "folder"};
    for (const fs::path& path : paths) {
        EXPECT_FALSE(lockOf(path)) << path;
        EXPECT_FALSE(lockOf(path, FileLock::eRead)) << path;
    }
    EXPECT_FALSE(fs::exists(m_temp.path() / "missing.xml"));
    EXPECT_FALSE(fs::exists(m_temp.path() / "no"));
}

TEST_F(FileLockTest, AnotherProcessCannotLockWhileItIsHeld)
{
    std::unique_ptr<FileLock> lock = lockOf(m_file);
    ASSERT_TRUE(lock);
    EXPECT_EQ(otherProcessTries(m_file), "busy");
    lock.reset();
    EXPECT_EQ(otherProcessTries(m_file), "locked");
}

TEST_F(FileLockTest, ALockDiesWithItsProcess)
{
    ChildProcess holder("lock_holder", {"hold", m_file.string()});
    ASSERT_EQ(holder.readLine(10s), "locked");
    EXPECT_FALSE(lockOf(m_file));
    holder.vSignal(SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    EXPECT_TRUE(lockOf(m_file));
}

TEST_F(FileLockTest, CommitReplacesTheWholeContentAndKeepsTheLock)
{
    std::unique_ptr<FileLock> lock = lockOf(m_file);
    ASSERT_TRUE(lock);
    std::ifstream openedBefore(m_file, std::ios::binary);

    lock->stream() << "short";
    ASSERT_TRUE(lock->boCommit());
    EXPECT_EQ(readWhole(m_file), "short");
    // A reader that opened the file before keeps the whole old content.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(openedBefore), {}), zet::test::contentFor(0));
    // The new file is as locked as the old one was.
    EXPECT_FALSE(lockOf(m_file));
    EXPECT_EQ(otherProcessTries(m_file), "busy");

    // The stream starts empty after each commit, and a second commit keeps the lock as well.
    lock->stream() << "second";
    ASSERT_TRUE(lock->boCommit());
    EXPECT_EQ(readWhole(m_file), "second");
    EXPECT_EQ(otherProcessTries(m_file), "busy");
    ASSERT_TRUE(lock->boCommit());
    EXPECT_EQ(readWhole(m_file), "");
    EXPECT_EQ(entriesIn(m_temp.path()), 1u);

    lock.reset();
    EXPECT_EQ(otherProcessTries(m_file), "locked");
}

TEST_F(FileLockTest, FailedCommitKeepsTheOldContentAndTheLock)
{
    const std::string old = zet::test::contentFor(0);
    std::unique_ptr<FileLock> lock = lockOf(m_file);
    ASSERT_TRUE(lock);

    zet::utilities::testing::vFailWritesAfter(3);
    const zet::ScopeGuard stopFailing([] { zet::utilities::testing::vFailWritesAfter(-1); });
    lock->stream() << zet::test::contentFor(1);
    EXPECT_FALSE(lock->boCommit());
    zet::utilities::testing::vFailWritesAfter(-1);
    EXPECT_EQ(readWhole(m_file), old);
    EXPECT_EQ(entriesIn(m_temp.path()), 1u);
    EXPECT_EQ(otherProcessTries(m_file), "busy");

    // A stream that failed would hand over less than was written.
    lock->stream() << "partial";
    lock->stream().setstate(std::ios::badbit);
    EXPECT_FALSE(lock->boCommit());
    EXPECT_EQ(readWhole(m_file), old);

    // Both failures emptied the stream and left it usable.
    lock->stream() << "after";
    EXPECT_TRUE(lock->boCommit());
    EXPECT_EQ(readWhole(m_file), "after");
}

// A commit that writes as it goes: the file and the hash are those of the whole content, for
// contents around the borders of the blocks it writes and hashes, put in pieces of odd sizes and
// in pieces of a block or more, which go out without being copied when they start a block.
TEST_F(FileLockTest, ACommitWrittenAsItGoesGivesTheWholeContentAndItsHash)
{
    using zet::utilities::ContentHash;
    std::unique_ptr<FileLock> lock = lockOf(m_file);
    ASSERT_TRUE(lock);
    std::mt19937 random(11);
    for (const std::size_t size : {std::size_t(0), std::size_t(1), ContentHash::kBlock - 1, ContentHash::kBlock,
                                   ContentHash::kBlock + 1, 2 * ContentHash::kBlock + 5, 6 * ContentHash::kBlock + 3}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (char& c : content) {
            c = static_cast<char>(random());
        }
        const bool boCommitted = lock->boCommit([&](std::ostream& stream) {
            const std::size_t largePieces[] = {ContentHash::kBlock, ContentHash::kBlock + 7, 2 * ContentHash::kBlock};
            for (std::size_t at = 0, count = 0; at < content.size(); ++count) {
                const std::size_t wanted = count % 3 == 2 ? largePieces[count / 3 % 3] : 1 + random() % 70000;
                const std::size_t piece = std::min<std::size_t>(content.size() - at, wanted);
                stream.write(content.data() + at, static_cast<std::streamsize>(piece));
                at += piece;
            }
            stream.flush();
            return true;
        });
        ASSERT_TRUE(boCommitted);
        EXPECT_TRUE(readWhole(m_file) == content);
        EXPECT_EQ(lock->writtenHash(), zet::utilities::contentHash(content));
    }
    EXPECT_EQ(otherProcessTries(m_file), "busy");
    EXPECT_EQ(entriesIn(m_temp.path()), 1u);
}

// What tells an outsider's rewrite from our own bytes: one changed bit anywhere, in the lanes or
// in the tail of a block, in the first block or a later one, gives another hash, and the hash of
// the same bytes does not depend on where they lie in memory.
TEST(ContentHash, EveryBitCountsAndTheAddressDoesNot)
{
    using zet::utilities::ContentHash;
    using zet::utilities::contentHash;
    std::mt19937 random(5);
    std::string pool(ContentHash::kBlock + 200, '\0');
    for (char& c : pool) {
        c = static_cast<char>(random());
    }
    std::vector<std::string> contents;
    for (std::size_t size = 1; size <= 100; ++size) {
        contents.push_back(pool.substr(0, size));
    }
    contents.push_back(pool.substr(0, ContentHash::kBlock + 3));
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        const std::size_t hash = contentHash(content);
        std::string moved = " " + content;
        EXPECT_EQ(contentHash(std::string_view(moved).substr(1)), hash);
        // Every byte of the short ones; of the long one, the borders of its lanes and blocks.
        std::vector<std::size_t> positions;
        if (content.size() <= 100) {
            for (std::size_t at = 0; at < content.size(); ++at) {
                positions.push_back(at);
            }
        } else {
            positions = {0, 31, 32, 12345, ContentHash::kBlock - 1, ContentHash::kBlock, ContentHash::kBlock + 2};
        }
        std::string changed = content;
        for (const std::size_t at : positions) {
            for (int bit = 0; bit < 8; ++bit) {
                changed[at] = static_cast<char>(content[at] ^ (1 << bit));
                ASSERT_NE(contentHash(changed), hash) << "byte " << at << ", bit " << bit;
            }
            changed[at] = content[at];
        }
        // A byte more or less, even a zero one, is another content.
        EXPECT_NE(contentHash(content + '\0'), hash);
        EXPECT_NE(contentHash(std::string_view(content).substr(0, content.size() - 1)), hash);
    }
    EXPECT_NE(contentHash(""), contentHash(std::string(1, '\0')));
}

TEST_F(FileLockTest, AFailedCommitWrittenAsItGoesKeepsTheOldContentAndTheLock)
{
    const std::string old = zet::test::contentFor(0);
    std::unique_ptr<FileLock> lock = lockOf(m_file);
    ASSERT_TRUE(lock);
    const std::string large(3 * zet::utilities::ContentHash::kBlock, 'x');
    const std::function<bool(std::ostream&)> writeLarge = [&](std::ostream& stream) {
        stream << large;
        return true;
    };
    struct Case {
        const char* name;
        long failAfter;
        std::function<bool(std::ostream&)> write;
    };
    const Case cases[] = {
        {"the disk fills in the second block", static_cast<long>(zet::utilities::ContentHash::kBlock) + 10, writeLarge},
        {"the disk fills in the last piece", static_cast<long>(large.size()) - 1, writeLarge},
        {"the writer gives up", -1,
         [&](std::ostream& stream) {
             stream << large;
             return false;
         }},
        {"the writer's stream failed", -1,
         [](std::ostream& stream) {
             stream << "partial";
             stream.setstate(std::ios::badbit);
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zet::utilities::testing::vFailWritesAfter(c.failAfter);
        const zet::ScopeGuard stopFailing([] { zet::utilities::testing::vFailWritesAfter(-1); });
        EXPECT_FALSE(lock->boCommit(c.write));
        zet::utilities::testing::vFailWritesAfter(-1);
        EXPECT_EQ(readWhole(m_file), old);
        EXPECT_EQ(entriesIn(m_temp.path()), 1u);
    }
    EXPECT_EQ(otherProcessTries(m_file), "busy");
    EXPECT_TRUE(lock->boCommit(writeLarge));
    EXPECT_TRUE(readWhole(m_file) == large);
}

TEST_F(FileLockTest, ALockForReadingDoesNotWrite)
{
    std::unique_ptr<FileLock> lock = lockOf(m_file, FileLock::eRead);
    ASSERT_TRUE(lock);
    EXPECT_EQ(otherProcessTries(m_file), "busy");
    lock->stream() << "new";
    EXPECT_FALSE(lock->boCommit());
    EXPECT_FALSE(lock->boCommit([](std::ostream& stream) { return !(stream << "new").fail(); }));
    EXPECT_EQ(readWhole(m_file), zet::test::contentFor(0));
}

// Another holder's commit can land between tryLock's open and its flock; the flock then holds
// a file that no longer carries the path. The hook makes that instant happen every time.
TEST_F(FileLockTest, TryLockFollowsAFileReplacedBeforeItsLock)
{
    int calls = 0;
    const zet::ScopeGuard hookOff([] { zet::utilities::testing::vBetweenOpenAndLock({}); });
    const auto replaceFirstTimeBy = [&calls](std::function<void()> replace) {
        calls = 0;
        zet::utilities::testing::vBetweenOpenAndLock([&calls, replace] {
            if (calls++ == 0) replace();
        });
    };

    // The holder commits: its new file is locked, so the answer is no.
    std::unique_ptr<FileLock> holder = lockOf(m_file);
    ASSERT_TRUE(holder);
    replaceFirstTimeBy([&] {
        holder->stream() << "committed";
        EXPECT_TRUE(holder->boCommit());
    });
    EXPECT_FALSE(lockOf(m_file));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(readWhole(m_file), "committed");
    holder.reset();

    // Replaced by a rename without a lock: the new file is free, and it is the one locked.
    const fs::path other = m_temp.path() / "other.xml";
    replaceFirstTimeBy([&] {
        vWrite(other, "renamed");
        fs::rename(other, m_file);
    });
    std::unique_ptr<FileLock> follower = lockOf(m_file);
    ASSERT_TRUE(follower);
    zet::utilities::testing::vBetweenOpenAndLock({});
    EXPECT_EQ(otherProcessTries(m_file), "busy");
    follower.reset();

    // Replaced at every attempt: a few tries, then no lock.
    calls = 0;
    zet::utilities::testing::vBetweenOpenAndLock([&] {
        ++calls;
        vWrite(other, "again");
        fs::rename(other, m_file);
    });
    EXPECT_FALSE(lockOf(m_file));
    EXPECT_GT(calls, 1);
    EXPECT_LT(calls, 10);
}

// A writer killed at any moment of its commits leaves one complete content: the old one or
// one of those it committed, never a torn, empty or older one.
TEST_F(FileLockTest, ACrashDuringCommitLeavesOneCompleteContent)
{
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 15000);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    unsigned previous = 0;
    int progressed = 0;
    for (unsigned kill = 0; kill < 100 && std::chrono::steady_clock::now() < deadline; ++kill) {
        const unsigned first = 1 + kill * 1000000u;
        ChildProcess writer("commit_loop", {m_file.string(), std::to_string(first)});
        ASSERT_EQ(writer.readLine(10s), "ready") << "kill " << kill;
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        writer.vSignal(SIGKILL);
        ASSERT_EQ(writer.wait(), 128 + SIGKILL) << "kill " << kill;

        const std::optional<unsigned> number = zet::test::contentNumber(readWhole(m_file));
        ASSERT_TRUE(number.has_value()) << "kill " << kill << ", seed " << seed;
        ASSERT_TRUE(*number == previous || *number >= first) << "kill " << kill << ", seed " << seed;
        progressed += *number != previous;
        previous = *number;
    }
    // Most writers got some commits done before they died, so the kills did hit commits.
    EXPECT_GT(progressed, 0);
    EXPECT_TRUE(lockOf(m_file));
}

// Each commit renames a new file over the path: a process trying to lock all the while must
// never get in, and must only ever read complete contents.
TEST_F(FileLockTest, NoOtherProcessGetsInDuringCommits)
{
    std::unique_ptr<FileLock> lock = lockOf(m_file);
    ASSERT_TRUE(lock);
    ChildProcess racer("lock_holder", {"race", m_file.string()});
    ASSERT_EQ(racer.readLine(10s), "started");

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    unsigned commits = 0;
    while (commits < 2000 && std::chrono::steady_clock::now() < deadline) {
        lock->stream() << zet::test::contentFor(++commits);
        ASSERT_TRUE(lock->boCommit()) << "commit " << commits;
    }
    vWrite(m_file.string() + ".stop", "");
    const std::optional<std::string> result = racer.readLine(70s);
    ASSERT_TRUE(result.has_value());
    unsigned long tries = 0, got = 0, torn = 0;
    ASSERT_EQ(std::sscanf(result->c_str(), "tries=%lu got=%lu torn=%lu", &tries, &got, &torn), 3) << *result;
    EXPECT_EQ(got, 0u) << *result << " during " << commits << " commits";
    EXPECT_EQ(torn, 0u) << *result;
    EXPECT_GT(tries, commits / 10) << *result;
    EXPECT_EQ(racer.wait(), 0);
}

// What a host's .NET code does with every file it opens is an flock (shared for reading); a lock
// never conflicts with it, whichever comes first.
TEST_F(FileLockTest, ALockAndAReadersFlockDoNotConflict)
{
    const int reader = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0) << "a reader's flock before the lock";
    std::unique_ptr<FileLock> lock = lockOf(m_file);
    EXPECT_TRUE(lock) << "the lock beside a reader's flock";
    ::close(reader);

    const int later = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(later, 0);
    EXPECT_EQ(::flock(later, LOCK_SH | LOCK_NB), 0) << "a reader's flock while the lock is held";
    ::close(later);
    EXPECT_FALSE(lockOf(m_file)) << "a second lock is still refused";
}

// Why a lock was not taken: another holder, no file, or a file system that cannot lock (as a
// network mount without a lock manager answers ENOLCK).
TEST_F(FileLockTest, ARefusalTellsWhetherTheFileIsHeldMissingOrCannotBeLocked)
{
    const auto refusalOf = [](const fs::path& path) {
        FileLock::Refusal refusal = FileLock::Refusal::eNone;
        EXPECT_FALSE(FileLock::tryLock(path, false, FileLock::eReadWrite, refusal)) << path;
        return refusal;
    };
    {
        std::unique_ptr<FileLock> holder = lockOf(m_file);
        ASSERT_TRUE(holder);
        EXPECT_EQ(refusalOf(m_file), FileLock::Refusal::eHeld);
    }
    EXPECT_EQ(refusalOf(m_temp.path() / "missing.xml"), FileLock::Refusal::eMissing);
    EXPECT_EQ(refusalOf(fs::path()), FileLock::Refusal::eMissing);
    {
        const zet::ScopeGuard off([] { zet::utilities::testing::vLockFails(0); });
        zet::utilities::testing::vLockFails(ENOLCK);
        EXPECT_EQ(refusalOf(m_file), FileLock::Refusal::eFailed);
    }
    FileLock::Refusal refusal = FileLock::Refusal::eHeld;
    EXPECT_TRUE(FileLock::tryLock(m_file, false, FileLock::eReadWrite, refusal));
    EXPECT_EQ(refusal, FileLock::Refusal::eNone);
}

// A level file that is a symbolic link, as a folder shared between users may have it: the file it
// stands for is locked, written and replaced, and the link stays, so the shared file goes on
// receiving the edits. A link to a file not yet there is created as that file.
TEST_F(FileLockTest, ALinkIsFollowedToTheFileItStandsFor)
{
    fs::create_directories(m_temp.path() / "shared" / "deeper");
    const fs::path target = m_temp.path() / "shared" / "deeper" / "level.xml";
    vWrite(target, "shared");
    // A chain of two links, the first one relative.
    fs::create_symlink(target, m_temp.path() / "shared" / "hop.xml");
    const fs::path link = m_temp.path() / "link.xml";
    fs::create_symlink(fs::path("shared") / "hop.xml", link);

    std::unique_ptr<FileLock> lock = lockOf(link);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path(), target);
    EXPECT_FALSE(lockOf(target)) << "the lock is the target's";
    lock->stream() << "edited";
    ASSERT_TRUE(lock->boCommit());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(m_temp.path() / "shared" / "hop.xml"));
    EXPECT_EQ(readWhole(target), "edited");
    EXPECT_EQ(otherProcessTries(link), "busy");
    lock.reset();

    const fs::path dangling = m_temp.path() / "dangling.xml";
    fs::create_symlink(m_temp.path() / "shared" / "new.xml", dangling);
    std::unique_ptr<FileLock> created = FileLock::tryCreate(dangling, "new");
    ASSERT_TRUE(created);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(readWhole(m_temp.path() / "shared" / "new.xml"), "new");

    // A loop names no file.
    fs::create_symlink(m_temp.path() / "loop-b.xml", m_temp.path() / "loop-a.xml");
    fs::create_symlink(m_temp.path() / "loop-a.xml", m_temp.path() / "loop-b.xml");
    EXPECT_FALSE(lockOf(m_temp.path() / "loop-a.xml"));
}

// Programs that take no lock (a checkout, a sync client, cp, touch) change a file that an editor
// holds. A commit then replaces it only where its bytes are still those the lock read: a change of
// times or mode, or the same bytes written in place, is no change; anything else fails the commit
// whole, and the outsider's file stays as it is.
TEST_F(FileLockTest, ACommitReplacesNothingThatAProgramWithoutTheLockChanged)
{
    const std::string original = readWhole(m_file);
    const auto renamedOver = [this](const std::string& content) {
        const fs::path copy = m_temp.path() / "checkout.tmp";
        vWrite(copy, content);
        fs::rename(copy, m_file);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool boCommitted;
    };
    const Case cases[] = {
        {"touched", [this] { fs::last_write_time(m_file, fs::file_time_type::clock::now() + 5s); }, true},
        {"mode changed", [this] { fs::permissions(m_file, fs::perms::owner_exec, fs::perm_options::add); }, true},
        {"the same bytes written in place", [&] { vWrite(m_file, original); }, true},
        {"other bytes written in place", [this] { vWrite(m_file, "outsider"); }, false},
        {"the same bytes renamed over", [&] { renamedOver(original); }, false},
        {"a new version renamed over", [&] { renamedOver("outsider"); }, false},
        {"removed", [this] { fs::remove(m_file); }, false},
    };
    for (const Case& c : cases) {
        vWrite(m_file, original);
        std::unique_ptr<FileLock> lock = lockOf(m_file);
        ASSERT_TRUE(lock) << c.name;
        std::string read;
        zet::utilities::FileIdentity identity;
        ASSERT_EQ(lock->read(read, identity), zet::utilities::FileError::eNone);
        c.change();
        const bool boPresent = fs::exists(m_file);
        const std::string outsiders = boPresent ? readWhole(m_file) : std::string();
        lock->stream() << "ours";
        EXPECT_EQ(lock->boCommit(), c.boCommitted) << c.name;
        if (c.boCommitted) {
            EXPECT_EQ(readWhole(m_file), "ours") << c.name;
            EXPECT_EQ(lock->lastCommitFailure(), FileLock::CommitFailure::eNone) << c.name;
            EXPECT_EQ(otherProcessTries(m_file), "busy") << c.name;
        } else {
            EXPECT_EQ(fs::exists(m_file), boPresent) << c.name;
            if (boPresent) {
                EXPECT_EQ(readWhole(m_file), outsiders) << c.name;
            }
            EXPECT_EQ(lock->lastCommitFailure(), FileLock::CommitFailure::eChangedOutside) << c.name;
            EXPECT_EQ(entriesIn(m_temp.path()), boPresent ? 1u : 0u) << c.name << ": no temporary file is left";
        }
    }
}

// Where the caller knows the locked version's content from an earlier read, the lock need not read
// it: a touch is still no change. Knowing nothing, the lock takes any other identity for a change.
TEST_F(FileLockTest, ACommitKnowsTheLockedContentFromItsCallerOrTakesNoChances)
{
    for (const bool boKnown : {true, false}) {
        const std::string original = readWhole(m_file);
        std::unique_ptr<FileLock> lock = lockOf(m_file);
        ASSERT_TRUE(lock);
        if (boKnown) lock->vContentKnown(zet::utilities::contentHash(original));
        fs::last_write_time(m_file, fs::file_time_type::clock::now() + 5s);
        lock->stream() << original;
        EXPECT_EQ(lock->boCommit(), boKnown);
    }
}

// Sets both times of the file `seconds` from now (into the past for a positive number).
void vAge(const fs::path& path, std::time_t seconds)
{
    timespec times[2]{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A writer killed before its rename leaves its temporary file. The next writer of that file
// removes such files when they are old and their lock is free (a live writer holds its temporary
// file's lock), and nothing else. Their age is their own, from when they were last changed, never
// the last-write time a writer copies from the level file (which may be years off, ahead or
// behind, where clocks disagree).
TEST_F(FileLockTest, ACommitRemovesOnlyTheStaleTemporaryFilesOfItsFile)
{
    struct Case {
        const char* name;
        std::time_t lastWrite; // how far back its last-write time is set
        bool boHeld;
        bool boRemoved;
    };
    const Case cases[] = {
        {".level.xml.tmp-0123456789abcdef", 120, false, true},         // a dead writer's
        {".level.xml.tmp-aaaaaaaaaaaaaaaa", -86400 * 365, false, true}, // one that took a time ahead
        {".level.xml.tmp-00112233445566ff", 120, true, false},         // a live writer's, however old
        {".level.xml.tmp-0123456789abcdeg", 120, false, false},        // not our pattern
        {".level.xml.tmp-0123456789abcde", 120, false, false},         // too short
        {".other.xml.tmp-0123456789abcdef", 120, false, false},        // another file's
        {"level.xml.tmp-0123456789abcdef", 120, false, false},         // not hidden: not ours
    };
    std::vector<std::unique_ptr<ChildProcess>> holders;
    for (const Case& c : cases) {
        const fs::path path = m_temp.path() / c.name;
        vWrite(path, "left behind");
        if (c.boHeld) {
            holders.push_back(std::make_unique<ChildProcess>("lock_holder", std::vector<std::string>{"hold", path.string()}));
            ASSERT_EQ(holders.back()->readLine(10s), "locked");
        }
        vAge(path, c.lastWrite);
    }
    std::unique_ptr<FileLock> lock = lockOf(m_file);
    ASSERT_TRUE(lock);
    // Young files, whatever their last-write time says, may be a writer's between its creation and
    // its lock: the first commit leaves them.
    lock->stream() << "new";
    ASSERT_TRUE(lock->boCommit());
    for (const Case& c : cases) {
        EXPECT_TRUE(fs::exists(m_temp.path() / c.name)) << c.name;
    }
    {
        const zet::ScopeGuard off([] { zet::utilities::testing::vTemporariesAgedBy(0); });
        zet::utilities::testing::vTemporariesAgedBy(120);
        lock->stream() << "newer";
        ASSERT_TRUE(lock->boCommit());
    }
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(m_temp.path() / c.name), !c.boRemoved) << c.name;
    }
    for (auto& pHolder : holders) {
        pHolder->vSignal(SIGKILL);
        pHolder->wait();
    }
}

// The temporary file of a commit is locked while it is written: the sweep of another writer never
// takes it for a dead writer's.
TEST_F(FileLockTest, ATemporaryFileIsLockedWhileItIsWritten)
{
    std::unique_ptr<FileLock> lock = lockOf(m_file);
    ASSERT_TRUE(lock);
    std::vector<std::string> answers;
    {
        const zet::ScopeGuard off([] { zet::utilities::testing::vBeforeRename({}); });
        zet::utilities::testing::vBeforeRename([&] {
            for (const auto& entry : fs::directory_iterator(m_temp.path())) {
                if (entry.path().filename().string().starts_with(".level.xml.tmp-")) {
                    answers.push_back(otherProcessTries(entry.path()));
                }
            }
        });
        lock->stream() << "new";
        ASSERT_TRUE(lock->boCommit());
    }
    EXPECT_EQ(answers, std::vector<std::string>{"busy"});
}

} // namespace
