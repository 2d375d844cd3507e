// The lock and the crash-safe replacement as Windows hosts meet them: the far-byte lock excludes
// other handles of this process and other processes, dies with its holder, and blocks no reader,
// also not one that shares reading only (as .NET's File.ReadAllText does); a save replaces a file
// that another process holds open.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "external/ZetString/ZetString.h"
#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileDetails.h"
#include "external/ZetUtilities/FileLock.h"
#include "external/ZetUtilities/FileSystem.h"
#include "tests/native/ChildProcess.h"
#include "tests/native/TestSupport.h"
#include "tests/native/helpers/LockContent.h"

namespace {

namespace fs = std::filesystem;
using zet::test::ChildProcess;
using zet::utilities::FileLock;

constexpr std::chrono::seconds kPatience(30);

fs::path fileWith(const zet::test::TempDir& dir, const std::string& content)
{
    const fs::path file = dir.path() / "level.xml";
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<FileLock> lock(const fs::path& file)
{
    return FileLock::tryLock(file, false, FileLock::eReadWrite);
}

// Reads the whole file through a handle that shares reading only.
std::string readSharingReadOnly(const fs::path& file)
{
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "<open failed: " + std::to_string(::GetLastError()) + ">";
    std::string content(4096, '\0');
    DWORD got = 0;
    const BOOL read = ::ReadFile(handle, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
    ::CloseHandle(handle);
    if (!read) return "<read failed>";
    content.resize(got);
    return content;
}

TEST(FileLockWindows, ASecondLockFailsThroughAnotherHandleAndFromAnotherProcess)
{
    zet::test::TempDir dir;
    const fs::path file = fileWith(dir, "content");
    const auto first = lock(file);
    ASSERT_TRUE(first);
    EXPECT_FALSE(lock(file));
    EXPECT_FALSE(FileLock::tryLock(file, false, FileLock::eRead));

    ChildProcess other("lock_holder", {"try", zet::str::utf8FromPath(file)});
    EXPECT_EQ(other.readLine(kPatience), "busy");
    EXPECT_EQ(other.wait(), 1);
}

// An editor that polls for a level asks the guard first, since an open of the level file itself
// keeps a rename that needs the old file closed from replacing it: a holder that saved while
// another editor polled in a loop had its rename refused for a whole second, and its save failed.
TEST(FileLockWindows, OnlyAWritersHoldOfTheGuardTellsThatTheFileIsHeld)
{
    zet::test::TempDir dir;
    const fs::path file = fileWith(dir, "content");
    EXPECT_FALSE(FileLock::boGuardHeldForWriting(file)) << "never locked: no guard yet";
    {
        const auto reader = FileLock::tryLock(file, false, FileLock::eRead);
        ASSERT_TRUE(reader);
        EXPECT_FALSE(FileLock::boGuardHeldForWriting(file)) << "a reader's hold";
    }
    auto writer = lock(file);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(FileLock::boGuardHeldForWriting(file));
    writer->stream() << "saved";
    ASSERT_TRUE(writer->boCommit());
    EXPECT_TRUE(FileLock::boGuardHeldForWriting(file)) << "held through the commit";
    writer.reset();
    EXPECT_FALSE(FileLock::boGuardHeldForWriting(file));
}

TEST(FileLockWindows, ALockIsFreeOnceItsHolderProcessIsKilled)
{
    zet::test::TempDir dir;
    const fs::path file = fileWith(dir, "content");
    ChildProcess holder("lock_holder", {"hold", zet::str::utf8FromPath(file)});
    ASSERT_EQ(holder.readLine(kPatience), "locked");
    EXPECT_FALSE(lock(file));
    holder.vSignal(9);
    holder.wait();
    EXPECT_TRUE(lock(file));
}

TEST(FileLockWindows, ReadersThatShareReadingOnlyReadALockedFileAlsoAfterACommit)
{
    zet::test::TempDir dir;
    const fs::path file = fileWith(dir, "old content");
    const auto held = lock(file);
    ASSERT_TRUE(held);
    EXPECT_EQ(readSharingReadOnly(file), "old content");
    EXPECT_EQ(contentOf(file), "old content");

    held->stream() << "new content";
    ASSERT_TRUE(held->boCommit());
    EXPECT_EQ(readSharingReadOnly(file), "new content");
    EXPECT_FALSE(lock(file)) << "the new file is locked too";
}

// Where the file system renames with POSIX semantics, a save replaces a file that a reader holds
// open (sharing delete). Elsewhere (Wine, FAT, Windows before 10 1809) Windows replaces no open
// file: the save then fails whole, keeps the old content and the lock, and succeeds once the
// reader is gone.
TEST(FileLockWindows, ASaveWhileAnotherProcessHoldsTheFileOpenReplacesItOrFailsWhole)
{
    zet::test::TempDir dir;
    const fs::path file = fileWith(dir, "old content");
    auto reader = std::make_unique<ChildProcess>("hold_open_windows", std::vector<std::string>{zet::str::utf8FromPath(file)});
    ASSERT_EQ(reader->readLine(kPatience), "open");

    const auto held = lock(file);
    ASSERT_TRUE(held);
    held->stream() << "new content";
    if (!held->boCommit()) {
        EXPECT_EQ(contentOf(file), "old content");
        EXPECT_FALSE(lock(file)) << "the lock is kept";
        reader.reset();
        held->stream() << "new content";
        ASSERT_TRUE(held->boCommit());
    }
    EXPECT_EQ(contentOf(file), "new content");
    EXPECT_FALSE(lock(file));
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dir.path())) entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<fs::path>{L".level.xml.lock", L"level.xml"})) << "no temporary file is left";
}

// Without POSIX rename semantics (Wine, FAT, some SMB servers) a commit must close the old file
// before its rename. Another editor that tries the lock in that very moment is kept out by the
// guard that every editor holds beside its lock.
TEST(FileLockWindows, NoOtherProcessGetsInBetweenTheOldFilesCloseAndTheRename)
{
    zet::test::TempDir dir;
    const fs::path file = fileWith(dir, "old content");
    const auto held = lock(file);
    ASSERT_TRUE(held);
    std::vector<std::string> answers;
    {
        const zet::ScopeGuard off([] { zet::utilities::testing::vBeforeRename({}); });
        zet::utilities::testing::vBeforeRename([&] {
            ChildProcess other("lock_holder", {"try", zet::str::utf8FromPath(file)});
            answers.push_back(other.readLine(kPatience).value_or("no answer"));
            other.wait();
        });
        held->stream() << "new content";
        ASSERT_TRUE(held->boCommit());
    }
    EXPECT_EQ(answers, std::vector<std::string>{"busy"});
    EXPECT_EQ(contentOf(file), "new content");
    EXPECT_FALSE(lock(file)) << "the new file is locked";
}

// Commits in a loop while another process tries the lock and reads the file as fast as it can:
// it never gets the lock. A commit may fail while the other's read holds the file open (where the
// rename must find it closed); it then keeps the old content and the lock.
TEST(FileLockWindows, NoOtherProcessGetsInDuringCommits)
{
    zet::test::TempDir dir;
    const fs::path file = fileWith(dir, zet::test::contentFor(0));
    const auto held = lock(file);
    ASSERT_TRUE(held);
    ChildProcess racer("lock_holder", {"race", zet::str::utf8FromPath(file)});
    ASSERT_EQ(racer.readLine(kPatience), "started");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    unsigned commits = 0;
    unsigned failed = 0;
    while (commits < 300 && std::chrono::steady_clock::now() < deadline) {
        held->stream() << zet::test::contentFor(++commits);
        if (!held->boCommit()) ++failed;
    }
    std::ofstream(fs::path(file.native() + L".stop")) << "";
    const std::optional<std::string> result = racer.readLine(std::chrono::seconds(70));
    ASSERT_TRUE(result.has_value());
    unsigned long tries = 0, got = 0, torn = 0;
    ASSERT_EQ(std::sscanf(result->c_str(), "tries=%lu got=%lu torn=%lu", &tries, &got, &torn), 3) << *result;
    EXPECT_EQ(got, 0u) << *result << " during " << commits << " commits, " << failed << " failed";
    EXPECT_EQ(torn, 0u) << *result;
    EXPECT_LT(failed, commits) << "no commit went through";
    EXPECT_EQ(racer.wait(), 0);
}

// A program that takes no lock changes the locked file: a touch is no change, other bytes are,
// and the commit then fails whole, the outsider's bytes kept.
TEST(FileLockWindows, ACommitReplacesNothingThatAProgramWithoutTheLockChanged)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool boCommitted;
    };
    const Case cases[] = {
        {"touched", [](const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5)); }, true},
        {"other bytes written in place",
         [](const fs::path& f) {
             const HANDLE handle = ::CreateFileW(f.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             ASSERT_NE(handle, INVALID_HANDLE_VALUE);
             DWORD written = 0;
             ::WriteFile(handle, "outsider", 8, &written, nullptr);
             ::CloseHandle(handle);
         },
         false},
    };
    for (const Case& c : cases) {
        zet::test::TempDir dir;
        const fs::path file = fileWith(dir, "old content");
        const auto held = lock(file);
        ASSERT_TRUE(held) << c.name;
        std::string read;
        zet::utilities::FileIdentity identity;
        ASSERT_EQ(held->read(read, identity), zet::utilities::FileError::eNone);
        c.change(file);
        const std::string outsiders = contentOf(file);
        held->stream() << "ours";
        EXPECT_EQ(held->boCommit(), c.boCommitted) << c.name;
        EXPECT_EQ(contentOf(file), c.boCommitted ? "ours" : outsiders) << c.name;
        EXPECT_EQ(held->lastCommitFailure(),
                  c.boCommitted ? FileLock::CommitFailure::eNone : FileLock::CommitFailure::eChangedOutside)
            << c.name;
    }
}

// What a dead writer left is removed by the next commit once old; a live writer's stays.
TEST(FileLockWindows, ACommitRemovesTheStaleTemporaryFilesOfItsFile)
{
    zet::test::TempDir dir;
    const fs::path file = fileWith(dir, "old content");
    const fs::path dead = dir.path() / L".level.xml.tmp-0123456789abcdef";
    const fs::path live = dir.path() / L".level.xml.tmp-fedcba9876543210";
    std::ofstream(dead) << "left behind";
    std::ofstream(live) << "being written";
    ChildProcess writer("lock_holder", {"hold", zet::str::utf8FromPath(live)});
    ASSERT_EQ(writer.readLine(kPatience), "locked");
    const auto held = lock(file);
    ASSERT_TRUE(held);
    {
        const zet::ScopeGuard off([] { zet::utilities::testing::vTemporariesAgedBy(0); });
        zet::utilities::testing::vTemporariesAgedBy(120);
        held->stream() << "new content";
        ASSERT_TRUE(held->boCommit());
    }
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    writer.vSignal(9);
    writer.wait();
}

// Windows' calls get absolute, extended-length paths, so that a level folder deeper than
// MAX_PATH works without the system's long-path setting (Wine sets no such limit, so the forming
// is what is shown here).
TEST(FileLockWindows, PathsReachTheSystemExtendedLength)
{
    using zet::utilities::details::systemPath;
    EXPECT_EQ(systemPath(L"C:\\levels\\project\\Doors.xml"), L"\\\\?\\C:\\levels\\project\\Doors.xml");
    EXPECT_EQ(systemPath(L"C:/levels/./user/../project/Doors.xml"), L"\\\\?\\C:\\levels\\project\\Doors.xml");
    EXPECT_EQ(systemPath(L"\\\\server\\share\\levels\\Doors.xml"), L"\\\\?\\UNC\\server\\share\\levels\\Doors.xml");
    EXPECT_EQ(systemPath(L"\\\\?\\C:\\already\\Doors.xml"), L"\\\\?\\C:\\already\\Doors.xml");
    EXPECT_EQ(systemPath(L""), L"");
    const std::wstring relative = systemPath(L"Doors.xml");
    EXPECT_TRUE(relative.starts_with(L"\\\\?\\")) << zet::str::utf8FromPath(relative);
    EXPECT_TRUE(relative.ends_with(L"\\Doors.xml")) << zet::str::utf8FromPath(relative);

    // A folder far deeper than MAX_PATH: locked, committed and read back.
    zet::test::TempDir dir;
    fs::path deep = dir.path();
    while (deep.native().size() < 400) deep /= L"a-folder-of-forty-characters-or-so-here";
    fs::create_directories(L"\\\\?\\" + fs::absolute(deep).native());
    const fs::path file = deep / L"level.xml";
    std::ofstream(fs::path(L"\\\\?\\" + fs::absolute(file).native())) << "old content";
    const auto held = lock(file);
    ASSERT_TRUE(held);
    held->stream() << "new content";
    EXPECT_TRUE(held->boCommit());
}

// Windows finds a file by its short 8.3 name too; that name is not the file's, so an id that
// happens to spell it names no file of its own.
TEST(FileLockWindows, AShortNameFindsTheFileButIsNotItsName)
{
    zet::test::TempDir dir;
    const fs::path file = dir.path() / L"A long classification name.xml";
    std::ofstream(file) << "content";
    std::wstring shortPath(MAX_PATH, L'\0');
    const DWORD length = ::GetShortPathNameW(file.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
    ASSERT_GT(length, 0u);
    shortPath.resize(length);
    const fs::path shortFile(shortPath);
    if (shortFile.filename() == file.filename()) GTEST_SKIP() << "this volume makes no short names";
    fs::path other;
    EXPECT_EQ(zet::utilities::exactNameAt(shortFile, &other), zet::utilities::FileError::eOtherName);
    EXPECT_EQ(other, file.filename());
    FileLock::Refusal refusal = FileLock::Refusal::eNone;
    EXPECT_EQ(FileLock::tryLock(shortFile, false, FileLock::eReadWrite, refusal), nullptr);
    EXPECT_EQ(refusal, FileLock::Refusal::eOtherName);
    EXPECT_EQ(contentOf(file), "content");
}

} // namespace
