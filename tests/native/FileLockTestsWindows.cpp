// The lock and the crash-safe replacement as Windows hosts meet them: the far-byte lock excludes
// other handles of this process and other processes, dies with its holder, and blocks no reader,
// also not one that shares reading only (as .NET's File.ReadAllText does); a save replaces a file
// that another process holds open.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "external/ZetString/ZetString.h"
#include "external/ZetUtilities/FileLock.h"
#include "tests/native/ChildProcess.h"
#include "tests/native/TestSupport.h"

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

} // namespace
