// Why a save or a lock failed, in the system's words; ending an edit without writing; and a lock
// that waits for another editor. Runs on both systems (under Wine for Windows).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <unistd.h>
#endif

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "bridge/ZetClassificationBridgeC.h"
#include "external/ZetAssert/ZetAssert.h"
#include "external/ZetString/ZetString.h"
#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileLock.h"
#include "external/ZetUtilities/FileSystem.h"
#include "tests/native/AtomicFileInjection.h"
#include "tests/native/EditSupport.h"
#include "tests/native/TestSupport.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;
using zet::cache::iProject;
using zet::cache::iUser;
using zet::classification::WriteAccess;
using zet::test::contentOf;
using zet::test::documentMake;
using zet::test::FullDisk;
using zet::test::pairsOf;
using zet::utilities::FileFailure;
using zet::utilities::FileLock;

namespace fs = std::filesystem;

// The codes each system gives what the tests provoke.
#ifdef _WIN32
constexpr int kDiskFull = ERROR_DISK_FULL;
constexpr int kNoFile = ERROR_FILE_NOT_FOUND;
constexpr int kLockFailed = ERROR_LOCK_FAILED;
#else
constexpr int kDiskFull = ENOSPC;
constexpr int kNoFile = ENOENT;
constexpr int kLockFailed = ENOLCK;
#endif

// A failure as the system would have told it of `path`.
void vExpectSystemFailure(const FileFailure& failure, FileFailure::Call call, int code, const fs::path& path)
{
    EXPECT_EQ(failure.m_call, call);
    EXPECT_EQ(failure.m_code, code);
    EXPECT_EQ(failure.m_sText, zet::utilities::sSystemErrorText(code));
    EXPECT_FALSE(failure.m_sText.empty());
    EXPECT_EQ(failure.m_path, path);
    EXPECT_EQ(failure.sDescribe(), failure.m_sText + " (" + zet::str::utf8FromPath(path) + ")");
}

TEST(FileFailure, ACommitAndALockTellTheSystemsReasonOrOurs)
{
    zet::test::TempDir folder;
    const fs::path file = folder.path() / "Doors.xml";
    std::ofstream(file, std::ios::binary) << "old";
    FileLock::Refusal refusal = FileLock::Refusal::eNone;
    FileFailure failure;
    std::unique_ptr<FileLock> lock = FileLock::tryLock(file, false, FileLock::eReadWrite, refusal, failure);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(failure.boFailed());
    EXPECT_EQ(failure.sDescribe(), "");
    {
        FullDisk full;
        lock->stream() << "new";
        EXPECT_FALSE(lock->boCommit());
    }
    vExpectSystemFailure(lock->lastCommitReason(), FileFailure::Call::eWrite, kDiskFull, file);
    EXPECT_EQ(contentOf(file), "old");
    lock->stream() << "new";
    EXPECT_TRUE(lock->boCommit());
    EXPECT_FALSE(lock->lastCommitReason().boFailed()) << "a commit that succeeds clears it";

    // Refusals: the system's error where it failed, our words where it did not.
    EXPECT_FALSE(FileLock::tryLock(file, false, FileLock::eReadWrite, refusal, failure));
    EXPECT_EQ(refusal, FileLock::Refusal::eHeld);
    EXPECT_EQ(failure.m_code, 0);
    EXPECT_EQ(failure.sDescribe(), "another editor holds the file (" + zet::str::utf8FromPath(file) + ")");
    lock.reset();

    const fs::path missing = folder.path() / "Missing.xml";
    EXPECT_FALSE(FileLock::tryLock(missing, false, FileLock::eReadWrite, refusal, failure));
    EXPECT_EQ(refusal, FileLock::Refusal::eMissing);
    vExpectSystemFailure(failure, FileFailure::Call::eOpen, kNoFile, missing);
    {
        const zet::ScopeGuard off([] { zet::utilities::testing::vLockFails(0); });
        zet::utilities::testing::vLockFails(ENOLCK);
        EXPECT_FALSE(FileLock::tryLock(file, false, FileLock::eReadWrite, refusal, failure));
        EXPECT_EQ(refusal, FileLock::Refusal::eFailed);
        vExpectSystemFailure(failure, FileFailure::Call::eLock, kLockFailed, file);
    }

    // A creation that cannot write says why; one refused for a file that is there says so too.
    {
        FullDisk full;
        EXPECT_FALSE(FileLock::tryCreate(folder.path() / "New.xml", "content", failure));
        vExpectSystemFailure(failure, FileFailure::Call::eWrite, kDiskFull, folder.path() / "New.xml");
    }
    EXPECT_FALSE(fs::exists(folder.path() / "New.xml"));
}

class EditEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_fixture.vFileWrite(iUser, documentMake("Doors", "def", {{"a", "1"}}));
        m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"b", "2"}}));
    }
    zet::test::EditFixture m_fixture;
    zet::test::CountingAdmin& admin() { return m_fixture.admin(); }
};

// Each level keeps the reason of its own last failed save; a level that saved, or had nothing to
// save, has none, and the next save that writes clears it.
TEST_F(EditEndTest, ASaveTellsPerLevelWhyItFailed)
{
    const fs::path project = m_fixture.file(iProject, "Doors");
    WriteAccess access = admin().writeAccessGet("Doors");
    EXPECT_FALSE(access.lastSaveReason().boFailed()) << "before any save";
    ASSERT_TRUE(access.boLock(iUser));
    ASSERT_TRUE(access.boLock(iProject));
    EXPECT_TRUE(access.boAddMapping("c", "3", iProject));
    {
        FullDisk full;
        zet::test::AssertCollector collector;
        EXPECT_FALSE(access.boSave());
    }
    vExpectSystemFailure(access.lastSaveReason(iProject), FileFailure::Call::eWrite, kDiskFull, project);
    EXPECT_FALSE(access.lastSaveReason(iUser).boFailed()) << "nothing to write there";
    EXPECT_EQ(&access.lastSaveReason(), &access.lastSaveReason(iProject));
    EXPECT_EQ(access.lastSaveFailure(), FileLock::CommitFailure::eWriteFailed) << "the old answer stays";

    // An outsider's change is ours to tell, with the file: a program that takes no lock rewrites it.
    const std::string theirs = contentOf(project) + "\n";
    std::ofstream(project, std::ios::binary | std::ios::trunc) << theirs;
    {
        zet::test::AssertCollector collector;
        EXPECT_FALSE(access.boSave());
    }
    const FileFailure& outside = access.lastSaveReason(iProject);
    EXPECT_EQ(outside.m_code, 0);
    EXPECT_THAT(outside.sDescribe(), HasSubstr("a program that takes no lock replaced or rewrote the file"));
    EXPECT_EQ(outside.m_path, project);
    access.vDiscard();
    EXPECT_TRUE(access.boLock(iProject));
    EXPECT_TRUE(access.boAddMapping("c", "3", iProject));
    EXPECT_TRUE(access.boSave());
    EXPECT_FALSE(access.lastSaveReason(iProject).boFailed());
}

// A level with no file, whose file cannot be made: the lock says why there was none.
TEST_F(EditEndTest, ALockTellsWhyTheLevelsFileCouldNotBeMade)
{
    fs::remove(m_fixture.file(iUser, "Doors"));
    WriteAccess access = admin().writeAccessGet("Doors");
    {
        FullDisk full;
        EXPECT_FALSE(access.boLock(iUser));
    }
    EXPECT_EQ(access.lastLockRefusal(), FileLock::Refusal::eMissing);
    vExpectSystemFailure(access.lastLockReason(), FileFailure::Call::eWrite, kDiskFull, m_fixture.file(iUser, "Doors"));
    EXPECT_TRUE(access.boLock(iUser));
    EXPECT_FALSE(access.lastLockReason().boFailed());

    WriteAccess other = admin().writeAccessGet("Doors");
    EXPECT_FALSE(other.boLock(iUser));
    EXPECT_EQ(other.lastLockReason().m_code, 0);
    EXPECT_THAT(other.lastLockReason().sDescribe(), HasSubstr("another editor holds the file"));
}

// Left by an exception, the host discards: the files keep what they had, the cache shows it, the
// locks are free, and the end writes nothing. What a save wrote before stays.
TEST_F(EditEndTest, ADiscardedEditLeavesTheFilesAsTheyWereAndFreesTheLocks)
{
    const fs::path user = m_fixture.file(iUser, "Doors");
    const fs::path project = m_fixture.file(iProject, "Doors");
    const std::string userBefore = contentOf(user);
    zet::utilities::FileIdentity userIdentity;
    ASSERT_EQ(zet::utilities::identityAt(user, userIdentity), zet::utilities::FileError::eNone);
    std::string projectSaved;
    try {
        WriteAccess access = admin().writeAccessGet("Doors");
        const zet::ScopeGuard discarded([&] {
            if (std::uncaught_exceptions() > 0) access.vDiscard();
        });
        ASSERT_TRUE(access.boLock(iUser));
        ASSERT_TRUE(access.boLock(iProject));
        EXPECT_TRUE(access.boSetMapping("b", "20", iProject));
        EXPECT_TRUE(access.boSave());
        projectSaved = contentOf(project);
        EXPECT_TRUE(access.boAddMapping("c", "3", iProject));
        EXPECT_TRUE(access.boAddMapping("a", "9", iUser));
        access.vMappedToSourceRemove("a", iUser);
        EXPECT_EQ(admin().sClassifiedIdGet("Doors", "c"), "3");
        throw std::runtime_error("the host failed half way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(contentOf(user), userBefore);
    zet::utilities::FileIdentity userAfter;
    ASSERT_EQ(zet::utilities::identityAt(user, userAfter), zet::utilities::FileError::eNone);
    EXPECT_EQ(userAfter, userIdentity) << "not even rewritten with the same bytes";
    EXPECT_EQ(contentOf(project), projectSaved);
    EXPECT_THAT(admin().mappingPairsGet("Doors"), ElementsAre(Pair("a", "1"), Pair("b", "20")));
    WriteAccess next = admin().writeAccessGet("Doors");
    EXPECT_TRUE(next.boLock(iUser));
    EXPECT_TRUE(next.boLock(iProject));

    // And the levels are refreshed again like any other: another editor's later save is read.
    next.vDiscard();
    m_fixture.vFileWrite(iUser, documentMake("Doors", "def", {{"a", "5"}}));
    EXPECT_TRUE(admin().boRefresh("Doors"));
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "a"), "5");
}

// A locked file that an outsider replaced by something that cannot be read: the discarded level
// is dropped, not kept with the edits, and the next refresh tries the file again.
TEST_F(EditEndTest, ADiscardedLevelWhoseFileCannotBeReadIsDropped)
{
    const fs::path user = m_fixture.file(iUser, "Doors");
    WriteAccess access = admin().writeAccessGet("Doors");
    ASSERT_TRUE(access.boLock(iUser));
    EXPECT_TRUE(access.boAddMapping("a", "9", iUser));
    {
        std::ofstream stream(user, std::ios::binary | std::ios::trunc);
        stream << "not a document";
    }
    access.vDiscard();
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "a"), "") << "neither the edit nor the old document";
    m_fixture.vFileWrite(iUser, documentMake("Doors", "def", {{"a", "7"}}));
    EXPECT_TRUE(admin().boRefresh("Doors"));
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "a"), "7");
}

// The other editor's work runs inside the wait (the retry hook), where the waiting access must
// hold nothing that the administrator's other callers need.
class LockRetryHook {
public:
    explicit LockRetryHook(std::function<void()> hook) { zet::cache::testing::lockRetryHook() = std::move(hook); }
    LockRetryHook(const LockRetryHook&) = delete;
    LockRetryHook& operator=(const LockRetryHook&) = delete;
    ~LockRetryHook() { zet::cache::testing::lockRetryHook() = {}; }
};

TEST_F(EditEndTest, AWaitingLockIsTakenOnceTheOtherEditEndsAndTimesOutWhileItLasts)
{
    using namespace std::chrono_literals;
    std::optional<WriteAccess> holder(admin().writeAccessGet("Doors"));
    ASSERT_TRUE(holder->boLock(iUser));
    EXPECT_TRUE(holder->boSetMapping("a", "8", iUser));
    int tries = 0;
    bool boQueriesAnswered = false;
    WriteAccess waiter = admin().writeAccessGet("Doors");
    {
        LockRetryHook hook([&] {
            if (++tries < 3) return;
            // Another thread's query is answered while the lock waits.
            auto query = std::async(std::launch::async, [&] { return admin().sClassifiedIdGet("Doors", "a"); });
            boQueriesAnswered = query.wait_for(10s) == std::future_status::ready && query.get() == "8";
            holder.reset();
        });
        EXPECT_TRUE(waiter.boLock(iUser, 60s));
    }
    EXPECT_EQ(tries, 3);
    EXPECT_TRUE(boQueriesAnswered);
    EXPECT_EQ(waiter.lastLockRefusal(), FileLock::Refusal::eNone);
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iUser, "Doors")), ElementsAre(Pair("a", "8")))
        << "the waiter edits what the other editor saved";

    WriteAccess late = admin().writeAccessGet("Doors");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(late.boLock(iUser, 100ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(late.lastLockRefusal(), FileLock::Refusal::eHeld);

    // A refusal that waiting cannot change answers at once.
    zet::test::EditFixture empty;
    WriteAccess nothing = empty.admin().writeAccessGet("Doors");
    tries = 0;
    {
        LockRetryHook hook([&] { ++tries; });
        EXPECT_FALSE(nothing.boLock(iProject, 60s));
    }
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(nothing.lastLockRefusal(), FileLock::Refusal::eMissing);
}

#ifndef _WIN32
// What the real file system says, where this machine lets a test make one: a full one (a small
// tmpfs), a read-only folder, and a level file that cannot be replaced (a mount point).
class Mounted {
public:
    Mounted(const char* source, const fs::path& target, const char* type, unsigned long flags, const char* data)
        : m_target(target), m_boMounted(::mount(source, target.c_str(), type, flags, data) == 0)
    {
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    ~Mounted()
    {
        if (m_boMounted) ::umount2(m_target.c_str(), MNT_DETACH);
    }
    bool boMounted() const noexcept { return m_boMounted; }

private:
    fs::path m_target;
    bool m_boMounted;
};

TEST(EditEndFileSystem, AFullFileSystemIsToldAsSuch)
{
    zet::test::TempDir root;
    const fs::path small = root.path() / "small";
    fs::create_directories(small);
    Mounted mounted("zet-full", small, "tmpfs", 0, "size=64k");
    if (!mounted.boMounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const fs::path file = small / "Doors.xml";
    std::ofstream(file, std::ios::binary) << "old";
    std::unique_ptr<FileLock> lock = FileLock::tryLock(file, false, FileLock::eReadWrite);
    ASSERT_TRUE(lock);
    lock->stream() << std::string(256 * 1024, 'x');
    EXPECT_FALSE(lock->boCommit());
    vExpectSystemFailure(lock->lastCommitReason(), FileFailure::Call::eWrite, ENOSPC, file);
    EXPECT_EQ(lock->lastCommitReason().sDescribe(), "No space left on device (" + file.string() + ")");
    EXPECT_EQ(contentOf(file), "old");
}

TEST_F(EditEndTest, AReadOnlyFolderAndAFileThatCannotBeReplacedAreToldAsSuch)
{
    const fs::path folder = m_fixture.folder(iProject);
    const fs::path project = m_fixture.file(iProject, "Doors");
    const fs::path user = m_fixture.file(iUser, "Doors");
    const bool boPrivileged = ::geteuid() == 0; // privilege ignores permissions, not mounts
    // The file that cannot be replaced: with privilege, another file mounted over it (before the
    // lock, which then locks that file); without, a file its owner made read-only after the lock.
    const fs::path other = m_fixture.root() / "pinned.xml";
    std::ofstream(other, std::ios::binary) << contentOf(user);
    std::optional<Mounted> pinned;
    if (boPrivileged) {
        pinned.emplace(other.c_str(), user, nullptr, MS_BIND, nullptr);
        if (!pinned->boMounted()) GTEST_SKIP() << "no file can be mounted here";
    }
    WriteAccess access = admin().writeAccessGet("Doors");
    ASSERT_TRUE(access.boLock(iProject));
    ASSERT_TRUE(access.boLock(iUser));
    EXPECT_TRUE(access.boAddMapping("c", "3", iProject));
    EXPECT_TRUE(access.boAddMapping("d", "4", iUser));
    std::error_code ignored;
    const zet::ScopeGuard writable([&] {
        fs::permissions(folder, fs::perms::owner_all, ignored);
        fs::permissions(user, fs::perms::owner_read | fs::perms::owner_write, ignored);
    });
    {
        // Made read-only after the lock: the lock's descriptor could write, a new file cannot be made.
        std::optional<Mounted> readOnly;
        if (boPrivileged) {
            readOnly.emplace(folder.c_str(), folder, nullptr, MS_BIND, nullptr);
            ASSERT_TRUE(readOnly->boMounted());
            ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        } else {
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
            fs::permissions(user, fs::perms::owner_read);
        }
        {
            zet::test::AssertCollector collector;
            EXPECT_FALSE(access.boSave());
        }
        vExpectSystemFailure(access.lastSaveReason(iProject), FileFailure::Call::eOpen, boPrivileged ? EROFS : EACCES,
                             project);
        const FileFailure& fileFailure = access.lastSaveReason(iUser);
        vExpectSystemFailure(fileFailure, boPrivileged ? FileFailure::Call::eRename : FileFailure::Call::eOpen,
                             boPrivileged ? EBUSY : EACCES, user);
        access.vDiscard();
    }
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iProject, "Doors")), ElementsAre(Pair("b", "2")));
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iUser, "Doors")), ElementsAre(Pair("a", "1")));
}
#endif

} // namespace

namespace {

// The same through the C ABI, as hosts get it: code and words, a waiting lock, a discard.
TEST_F(EditEndTest, TheCAbiTellsTheReasonsWaitsAndDiscards)
{
    // The process-wide administrator, over this test's folders.
    ASSERT_EQ(zet_admin_release(), ZET_STATUS_OK);
    const zet::ScopeGuard released([] { EXPECT_EQ(zet_admin_release(), ZET_STATUS_OK); });
    ZetAdminWrapper* wrapper = nullptr;
    ASSERT_EQ(zet_admin_wrapper_new(&wrapper), ZET_STATUS_OK);
    const std::u16string sDoors = u"Doors";
    const auto accessGet = [&] {
        ZetWriteAccess* access = nullptr;
        EXPECT_EQ(zet_admin_write_access_get(wrapper, sDoors.data(), static_cast<int32_t>(sDoors.size()), &access),
                  ZET_STATUS_OK);
        return access;
    };
    const auto text = [](const char16_t* pUnits, int64_t length) {
        return zet::str::to_utf8(zet::str::WStringView(reinterpret_cast<const zet::str::WChar*>(pUnits),
                                                       static_cast<std::size_t>(length)));
    };
    ZetWriteAccess* access = accessGet();
    ZetWriteAccess* other = accessGet();
    int32_t result = 7;
    ASSERT_EQ(zet_write_access_lock(access, iProject, &result), ZET_STATUS_OK);
    ASSERT_EQ(result, 1);
    const std::u16string sSource = u"s";
    const std::u16string sClass = u"c";
    ASSERT_EQ(zet_write_access_add_mapping(access, sSource.data(), 1, sClass.data(), 1, iProject, &result),
              ZET_STATUS_OK);
    int32_t code = 7;
    const char16_t* pUnits = nullptr;
    int64_t length = -1;
    {
        FullDisk full;
        zet::test::AssertCollector collector;
        ASSERT_EQ(zet_write_access_save(access, &result), ZET_STATUS_OK);
        EXPECT_EQ(result, 0);
    }
    ASSERT_EQ(zet_write_access_save_reason(access, iProject, &code, &pUnits, &length), ZET_STATUS_OK);
    EXPECT_EQ(code, kDiskFull);
    EXPECT_EQ(text(pUnits, length), zet::utilities::sSystemErrorText(kDiskFull) + " (" +
                                        zet::str::utf8FromPath(m_fixture.file(iProject, "Doors")) + ")");
    ASSERT_EQ(zet_write_access_save_reason(access, iUser, &code, &pUnits, &length), ZET_STATUS_OK);
    EXPECT_EQ(std::pair(code, length), std::pair(0, int64_t{0}));

    // Held: waited for as long as asked, then refused with our words.
    ASSERT_EQ(zet_write_access_lock_wait(other, iProject, 30, &result), ZET_STATUS_OK);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(zet_write_access_lock_reason(other, &code, &pUnits, &length), ZET_STATUS_OK);
    EXPECT_EQ(code, 0);
    EXPECT_THAT(text(pUnits, length), HasSubstr("another editor holds the file"));

    const std::string before = contentOf(m_fixture.file(iProject, "Doors"));
    ASSERT_EQ(zet_write_access_discard(access), ZET_STATUS_OK);
    zet_write_access_delete(access);
    EXPECT_EQ(contentOf(m_fixture.file(iProject, "Doors")), before) << "nothing written at the end";
    ASSERT_EQ(zet_write_access_lock_wait(other, iProject, -5, &result), ZET_STATUS_OK);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(zet_write_access_lock_reason(other, &code, &pUnits, &length), ZET_STATUS_OK);
    EXPECT_EQ(std::pair(code, length), std::pair(0, int64_t{0}));
    zet_write_access_delete(other);
    zet_admin_wrapper_delete(wrapper);
}

} // namespace
