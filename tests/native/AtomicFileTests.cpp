/*
 * Drives boReplaceFile and boCreateFile against real files in a temporary folder and checks what
 * is then on the disk: the bytes, the permissions, and the list of names, which shows whether a
 * temporary was left behind. Failures and races are brought about through the library's testing
 * hooks, which small guard types set and reset at the end of their scope. The inner scopes in the
 * tests matter for that reason: a later write that has to succeed stands after the guard's end.
 */
#include "external/ZetUtilities/AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/native/AtomicFileInjection.h"
#include "tests/native/TestSupport.h"

namespace zet::utilities {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// just as an empty file does, so the tests look at the folder's names as well.
std::string fileContent(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Writes in place and not through the code under test. The unnamed stream closes at the end of the
// statement, so the bytes can be read once this returns.
void vWriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The order is whatever the directory iterator gives, so a caller that expects several names sorts
// them first. Names with a leading dot are listed too.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type: 0100640 becomes
// 0640.
mode_t modeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status));
    return status.st_mode & 07777;
}

// Turns the injected write failure off however the test ends.
struct FailWritesAfter {
    // The limit is in bytes: 0 fails at the start, and a limit equal to the content's size lets
    // all of it through.
    explicit FailWritesAfter(long bytes) { testing::vFailWritesAfter(bytes); }
    // -1 turns the injection off; any limit left behind would fail the writes that follow.
    ~FailWritesAfter() { testing::vFailWritesAfter(-1); }
};

// Makes creation take the way of file systems whose rename cannot refuse to replace.
struct NoReplaceRenameUnsupported {
    // The flag is an argument so that one loop can run both ways with the same guard.
    explicit NoReplaceRenameUnsupported(bool boUnsupported) { testing::vNoReplaceRenameUnsupported(boUnsupported); }
    ~NoReplaceRenameUnsupported() { testing::vNoReplaceRenameUnsupported(false); }
};

// Runs the same cases once for each way of claiming a name, with a fresh folder each time, since
// both ways have to give the same results.
TEST(AtomicFile, CreatesOnlyWhatNothingHasTheNameOf)
{
    for (const bool boUnsupported : {false, true}) {
        SCOPED_TRACE(boUnsupported ? "by a hard link" : "by a rename that refuses to replace");
        NoReplaceRenameUnsupported way(boUnsupported);
        zet::test::TempDir folder;
        const fs::path target = folder.path() / "c.xml";

        ASSERT_TRUE(boCreateFile(target, "first"));
        EXPECT_EQ("first", fileContent(target));
        // The umask can only be read by setting it, so it is set to 0 and put back at once. A new
        // file gets 0666 without the mask's bits: a mask of 022 gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(0666 & ~mask, modeOf(target));
        EXPECT_FALSE(boCreateFile(target, "second"));
        EXPECT_EQ("first", fileContent(target));

        // Another creator gets in after the name was found free: its file stays.
        const fs::path raced = folder.path() / "raced.xml";
        {
            // vWriteFile uses a plain stream, which does not run the hook again, so no once() is
            // needed here.
            zet::test::BeforeRename hook([&] { vWriteFile(raced, "theirs"); });
            EXPECT_FALSE(boCreateFile(raced, "ours"));
        }
        EXPECT_EQ("theirs", fileContent(raced));

        fs::create_directory(folder.path() / "folder.xml");
        EXPECT_FALSE(boCreateFile(folder.path() / "folder.xml", "x"));
        EXPECT_FALSE(boCreateFile(folder.path() / "missing" / "c.xml", "x"));
        EXPECT_FALSE(boCreateFile("", "x"));
        {
            // The limit is one byte short of the two-byte content, so the write cannot complete.
            FailWritesAfter injection(1);
            EXPECT_FALSE(boCreateFile(folder.path() / "full.xml", "xx"));
        }
        EXPECT_FALSE(fs::exists(folder.path() / "full.xml"));
        std::vector<std::string> names = namesIn(folder.path());
        std::sort(names.begin(), names.end());
        EXPECT_EQ((std::vector<std::string>{"c.xml", "folder.xml", "raced.xml"}), names) << "no temporary is left";
    }
}

// Three calls on one path: the first creates the file under the umask, the second has to carry
// over the mode set in between, and the third leaves a file that is empty but still there.
TEST(AtomicFile, CreatesAndReplacesKeepingPermissions)
{
    zet::test::TempDir folder;
    const fs::path target = folder.path() / "c.xml";
    // The explicit length of 12 keeps the zero byte and what follows it; without it the string
    // would end after "new".
    const std::string content("new\0content\n", 12);

    ASSERT_TRUE(boReplaceFile(target, content));
    EXPECT_EQ(content, fileContent(target));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(0666 & ~mask, modeOf(target));

    ASSERT_EQ(0, ::chmod(target.c_str(), 0640));
    ASSERT_TRUE(boReplaceFile(target, "second"));
    EXPECT_EQ("second", fileContent(target));
    EXPECT_EQ(0640u, modeOf(target));

    ASSERT_TRUE(boReplaceFile(target, ""));
    EXPECT_EQ("", fileContent(target));
    EXPECT_EQ(std::vector<std::string>{"c.xml"}, namesIn(folder.path()));
}

// A shared folder's file must stay the group's after one member rewrote it.
TEST(AtomicFile, KeepsOwnerAndGroupWherePermitted)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs privilege";
    }
    zet::test::TempDir folder;
    const fs::path target = folder.path() / "c.xml";
    vWriteFile(target, "old");
    // The test runs as root here, so ids of 65534 differ from those a newly made file would get by
    // itself.
    ASSERT_EQ(0, ::chown(target.c_str(), 65534, 65534));
    ASSERT_TRUE(boReplaceFile(target, "new"));
    struct stat status {};
    ASSERT_EQ(0, ::stat(target.c_str(), &status));
    EXPECT_EQ(65534u, status.st_uid);
    EXPECT_EQ(65534u, status.st_gid);
}

// Tries each limit twice: over an existing file, which has to keep its content, and with the
// target removed, where the folder has to end up empty.
TEST(AtomicFile, FailedWriteLeavesTheOldFileAndNoTemporary)
{
    zet::test::TempDir folder;
    const fs::path target = folder.path() / "c.xml";
    const std::string old = "old content";
    const std::string content(100000, 'x');
    // All four limits are below the 100000 bytes of the content; the last one lacks a single byte.
    for (const long failAfter : {0L, 1L, 4096L, 99999L}) {
        SCOPED_TRACE(failAfter);
        vWriteFile(target, old);
        {
            FailWritesAfter injection(failAfter);
            EXPECT_FALSE(boReplaceFile(target, content));
        }
        EXPECT_EQ(old, fileContent(target));
        EXPECT_EQ(std::vector<std::string>{"c.xml"}, namesIn(folder.path()));

        fs::remove(target);
        {
            FailWritesAfter injection(failAfter);
            EXPECT_FALSE(boReplaceFile(target, content));
        }
        EXPECT_TRUE(namesIn(folder.path()).empty());
    }
    // A disk with room for exactly the content takes it.
    FailWritesAfter injection(static_cast<long>(content.size()));
    EXPECT_TRUE(boReplaceFile(target, content));
    EXPECT_EQ(content, fileContent(target));
}

// The content goes to the disk in stretches of a mebibyte, each handed on to be written back as
// soon as it is whole: whatever the pieces, one larger than several stretches or many that end
// anywhere in one, the file holds exactly the content, and a disk that fills past the first
// stretch still leaves the old file whole.
TEST(AtomicFile, LargeContentInAnyPiecesIsWrittenWhole)
{
    constexpr std::size_t kMebibyte = std::size_t(1) << 20;
    zet::test::TempDir folder;
    const fs::path target = folder.path() / "c.xml";
    // The 17 extra bytes leave a last stretch that is not whole.
    std::string content(3 * kMebibyte + 17, '\0');
    for (std::size_t at = 0; at < content.size(); ++at) {
        // The first term repeats every 256 bytes, so alone it would make all whole mebibytes
        // equal. Adding at / 4093 makes them differ, so a stretch that is swapped or written twice
        // does not go unnoticed.
        content[at] = static_cast<char>((at * 131 + at / 4093) & 0xFF);
    }
    // Makes a writer that hands over one piece of `first` bytes and then pieces of `then` bytes.
    // Each call starts again from the whole content, so the same writer serves the failing
    // replacement and the successful one after it.
    const auto inPieces = [&content](std::size_t first, std::size_t then) {
        return [&content, first, then](ContentSink& sink) {
            std::string_view rest(content);
            for (std::size_t size = first; !rest.empty(); size = then) {
                // substr cuts the last piece to what is left, so the sizes need not add up to the
                // content's length.
                const std::string_view piece = rest.substr(0, size);
                if (!sink.boWrite(piece)) return false;
                rest.remove_prefix(piece.size());
            }
            return true;
        };
    };
    struct Case {
        const char* name;
        ContentWriter write;
    };
    // A `then` of 0 works only because the first piece is everything; with bytes left it would
    // loop forever. In the second case the first piece ends 3 bytes short of a stretch and the
    // next one crosses its end. In the third the pieces are 5, 1048587, 1048587 and 1048566 bytes.
    const Case cases[] = {
        {"one piece", inPieces(content.size(), 0)},
        {"pieces that end anywhere", inPieces(kMebibyte - 3, 65537)},
        {"pieces of more than a stretch", inPieces(5, kMebibyte + 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vWriteFile(target, "old content");
        {
            FailWritesAfter injection(static_cast<long>(kMebibyte + 5));
            EXPECT_FALSE(boReplaceFile(target, c.write));
        }
        EXPECT_EQ("old content", fileContent(target));
        EXPECT_EQ(std::vector<std::string>{"c.xml"}, namesIn(folder.path()));
        ASSERT_TRUE(boReplaceFile(target, c.write));
        // Comparing inside EXPECT_TRUE keeps a failure from printing mebibytes of content.
        EXPECT_TRUE(fileContent(target) == content);
    }
}

// The hook is where a file lock takes over the new file: it must see the complete content on a
// descriptor of the very file that the rename then puts at the path.
TEST(AtomicFile, HookSeesTheNewFileBeforeItReplacesTheTarget)
{
    zet::test::TempDir folder;
    const fs::path target = folder.path() / "c.xml";
    vWriteFile(target, "old");
    struct stat hooked {};
    std::string seen;
    ASSERT_TRUE(boReplaceFile(target, "new content", [&](int descriptor) {
        EXPECT_EQ(0, ::fstat(descriptor, &hooked));
        char buffer[64] = {};
        // pread does not move the descriptor's offset. The buffer has room for more than the 11
        // bytes expected, so extra bytes in the file would show.
        const ssize_t size = ::pread(descriptor, buffer, sizeof buffer, 0);
        seen.assign(buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
        EXPECT_EQ("old", fileContent(target));
        return true;
    }));
    EXPECT_EQ("new content", seen);
    struct stat replaced {};
    ASSERT_EQ(0, ::stat(target.c_str(), &replaced));
    // The same inode number means that the file was moved into place and not copied.
    EXPECT_EQ(hooked.st_ino, replaced.st_ino);
}

// Both ways out of the hook leave the same state on the disk, but an exception reaches the caller
// and is not turned into false.
TEST(AtomicFile, HookThatRefusesOrThrowsLeavesTheOldFile)
{
    zet::test::TempDir folder;
    const fs::path target = folder.path() / "c.xml";
    vWriteFile(target, "old");
    EXPECT_FALSE(boReplaceFile(target, "new", [](int) { return false; }));
    EXPECT_EQ("old", fileContent(target));
    EXPECT_EQ(std::vector<std::string>{"c.xml"}, namesIn(folder.path()));

    EXPECT_THROW(boReplaceFile(target, "new", [](int) -> bool { throw std::runtime_error("hook"); }),
                 std::runtime_error);
    EXPECT_EQ("old", fileContent(target));
    EXPECT_EQ(std::vector<std::string>{"c.xml"}, namesIn(folder.path()));
}

TEST(AtomicFile, RefusesWhatItCannotReplace)
{
    zet::test::TempDir folder;
    const fs::path readOnly = folder.path() / "read-only.xml";
    vWriteFile(readOnly, "kept");
    // A rename needs write permission on the folder only, so the refusal for this file has to come
    // from looking at the file's own mode.
    ASSERT_EQ(0, ::chmod(readOnly.c_str(), 0444));
    fs::create_directory(folder.path() / "folder.xml");

    EXPECT_FALSE(boReplaceFile("", "x"));
    EXPECT_FALSE(boReplaceFile(folder.path() / "missing" / "c.xml", "x"));
    EXPECT_FALSE(boReplaceFile(folder.path() / "folder.xml", "x"));
    // Appending an empty name gives a path that ends in a separator and so names no file.
    EXPECT_FALSE(boReplaceFile(folder.path() / "", "x"));
    if (::geteuid() != 0) { // privilege ignores permissions
        EXPECT_FALSE(boReplaceFile(readOnly, "x"));
        EXPECT_EQ("kept", fileContent(readOnly));

        const fs::path locked = folder.path() / "locked";
        fs::create_directory(locked);
        vWriteFile(locked / "c.xml", "kept");
        // Without write permission on the folder, no temporary can be made in it and no name can
        // be changed.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(boReplaceFile(locked / "c.xml", "x"));
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_EQ("kept", fileContent(locked / "c.xml"));
        EXPECT_EQ(std::vector<std::string>{"c.xml"}, namesIn(locked));
    }
    for (const auto& name : namesIn(folder.path())) {
        EXPECT_NE('.', name[0]) << name;
    }
}

// 251 characters and ".xml" make 255, the longest name common file systems take, so a temporary's
// name made by adding to this one would not fit.
TEST(AtomicFile, LongestFileNameStillGetsATemporary)
{
    zet::test::TempDir folder;
    const fs::path target = folder.path() / (std::string(251, 'n') + ".xml");
    ASSERT_TRUE(boReplaceFile(target, "content"));
    EXPECT_EQ("content", fileContent(target));
}

// Thread t writes 1000 + t copies of the letter 'a' + t, so letter and length both tell the
// writer: 1002 bytes have to be all 'c'. A mixture of two writers breaks one of the last checks.
TEST(AtomicFile, ConcurrentReplacementsLeaveOneWholeContent)
{
    zet::test::TempDir folder;
    const fs::path target = folder.path() / "c.xml";
    constexpr int threads = 8;
    constexpr int rounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            const std::string content(1000 + static_cast<std::size_t>(t), static_cast<char>('a' + t));
            for (int r = 0; r < rounds; ++r) {
                if (!boReplaceFile(target, content)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(0, failures.load());
    const std::string content = fileContent(target);
    // Ends the test on an empty file, because content[0] is read below.
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(1000 + static_cast<std::size_t>(content[0] - 'a'), content.size());
    EXPECT_EQ(std::string::npos, content.find_first_not_of(content[0]));
    EXPECT_EQ(std::vector<std::string>{"c.xml"}, namesIn(folder.path()));
}

} // namespace
} // namespace zet::utilities
