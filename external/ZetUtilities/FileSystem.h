#pragma once
// The few file-system calls under level files, their stamps and their locks, kept in one place so
// that another platform puts its own implementation behind the same functions.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace zet::utilities {

// What the file system says of one version of a file. Every save of ours renames a new file in,
// so a new version differs from the old one in one of these, unless the file system gave the
// freed inode number to the new file within one tick of its clock (see boTimesMayRepeat).
struct FileIdentity {
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::uint64_t m_size = 0;
    // The file clock's minimum: never a real file's time.
    std::filesystem::file_time_type m_lastWriteTime = std::filesystem::file_time_type::min();
    std::filesystem::file_time_type m_statusChangeTime = std::filesystem::file_time_type::min();

    bool operator==(const FileIdentity&) const = default;
};

enum class FileError {
    eNone,
    eMissing,    // nothing at the path (or a part of it is missing, or names no folder)
    eNotRegular, // something is there, but no regular file: a folder, a pipe, a device
    eFailed,     // the file system refused or failed otherwise
    // Only from exactNameAt: an entry answers to the path under a name of its own, which differs
    // from the path's (in case, where the file system ignores case; or a short 8.3 name on Windows).
    eOtherName,
};

// Why a call on a file failed, as the system tells it, so that a person can act on it ("No space
// left on device", "Permission denied"). Where the refusal is ours rather than the system's (an
// outsider's change, another editor's lock), m_code is 0 and m_sText says it in our words.
struct FileFailure {
    enum class Call {
        eNone,
        eOpen, // opening, creating or looking up a file (its status)
        eLock,
        eRead,
        eWrite, // the content, or what a new file keeps of the old one (mode, owner, times)
        eFlush,
        eRename,
        eSweep, // removing what dead writers left
    };
    Call m_call = Call::eNone;
    // errno on POSIX, GetLastError() on Windows; 0 for a refusal of ours.
    int m_code = 0;
    // The system's text for m_code (UTF-8), or ours.
    std::string m_sText;
    // The file the failure concerns: the level file, not a temporary one beside it.
    std::filesystem::path m_path;

    bool boFailed() const noexcept { return m_call != Call::eNone; }
    // "No space left on device (/home/a/Doors.xml)"; empty when nothing failed.
    std::string sDescribe() const;
};

// The system's words for one of its error codes (errno; GetLastError() on Windows), in UTF-8.
std::string sSystemErrorText(int code);

// Collects, while it lives, the first failure of this thread's file calls: each system call of the
// platform layer that fails records its error in the innermost scope, so that a protocol of many
// calls (a crash-safe write) can tell which one failed and why without every call passing it on.
// Scopes nest; one records nothing into the scope around it.
class FileFailureScope {
public:
    FileFailureScope() noexcept;
    FileFailureScope(const FileFailureScope&) = delete;
    FileFailureScope& operator=(const FileFailureScope&) = delete;
    ~FileFailureScope();
    const FileFailure& failure() const noexcept { return m_failure; }
    // The failure, with the file it concerns, for handing on.
    FileFailure taken(const std::filesystem::path& path) const;
    // Records a failure unless one was recorded already (the first cause counts).
    void vRecord(FileFailure::Call call, int code) noexcept;
    // The same for an error of the standard library's file calls, in its own words.
    void vRecord(FileFailure::Call call, const std::error_code& error) noexcept;

private:
    FileFailureScope* m_pOuter;
    FileFailure m_failure;
};

// The identity of the file at `path`, following symbolic links. Never throws.
FileError identityAt(const std::filesystem::path& path, FileIdentity& identity) noexcept;
// The identity of an open file.
bool boIdentityOf(int descriptor, FileIdentity& identity) noexcept;

// Whether the folder entry that `path` finds (the entry itself: a link is not followed) is named
// exactly as the path's last element, unit by unit. A file system that ignores case finds
// `Doors.xml` for `doors.xml`, and Windows finds a file by its short 8.3 name too; such an entry is
// another name's file: eOtherName, with the name the folder gives it in `pOther` (empty when the
// folder does not tell). Ids keep their case, so a level file is the file of an id only when this
// answers eNone. It costs a look into the folder where the file system may ignore case: it belongs
// where a level file is looked up, locked or created, never to a query. Never throws.
FileError exactNameAt(const std::filesystem::path& path, std::filesystem::path* pOther = nullptr) noexcept;

// Reads the whole regular file at `path` through one descriptor; `identity` is what that
// descriptor's file said of itself around the read, so it describes exactly the bytes read, even
// when another writer replaced the file at the path meanwhile. Nothing but a regular file is
// opened (a pipe would block, a device might never end).
FileError fileRead(const std::filesystem::path& path, std::string& bytes, FileIdentity& identity);
// The same through an open descriptor, from its first byte.
FileError descriptorRead(int descriptor, std::string& bytes, FileIdentity& identity);

// The answer to a lock request on an open file.
enum class LockAnswer {
    eTaken,
    eHeld,   // another lock holds the file
    eFailed, // the file system cannot lock it (no lock manager on a network mount, say)
};
// Takes, without waiting, a lock on the open file: an open-file-description record lock on one
// byte far past any content (exclusive for a writer, shared for a reader), so that it excludes
// other such locks through other descriptions, in this process and in others, and ends when the
// last descriptor of the description is closed or the process dies. Nothing reads or writes that
// byte, and flock, which .NET takes on every file it opens, does not conflict with it: readers are
// never blocked. An exclusive lock needs a descriptor open for writing.
LockAnswer descriptorLock(int descriptor, bool boExclusive) noexcept;

// The file that `path` stands for: a symbolic link followed to its last target (relative targets
// from the link's folder), whether or not that target exists; `path` itself when it is no link.
// A loop, or a link that cannot be read, gives `path` itself.
std::filesystem::path linkResolved(const std::filesystem::path& path);

// The hash that stamps keep of the bytes read or written, to tell versions apart by content where
// their identities cannot. It is taken block by block (ContentHash), so that a writer can take it
// of a file's content while the content goes out, without holding all of it.
std::size_t contentHash(std::string_view bytes) noexcept;

// contentHash of bytes that come in blocks: each of kBlock bytes, the last one shorter or empty.
class ContentHash {
public:
    static constexpr std::size_t kBlock = std::size_t(1) << 20;

    void vBlock(std::string_view block) noexcept;
    std::size_t value() const noexcept { return m_value; }

private:
    std::size_t m_value = 0;
};

// The current time on the file clock.
std::filesystem::file_time_type fileClockNow() noexcept;
// Whether a later version of the file could carry the same identity as this one: when it was
// seen at `seen`, its times were younger than the coarsest timestamp tick of a file system in use
// (FAT's two seconds, with room for a clock that lags), so a version written later within the same
// tick, on an inode number given again, would look the same.
bool boTimesMayRepeat(const FileIdentity& identity, std::filesystem::file_time_type seen) noexcept;

namespace testing {
// Calls `hook` in fileRead and descriptorRead once the bytes are read, before they are handed
// back: where another writer can commit. An empty function turns it off. For tests only: set it
// while no other thread reads level files.
void vAfterRead(std::function<void()> hook);
// Makes the next `count` calls of identityAt fail with `error` (an errno value: ENOENT, ESTALE,
// EIO), as one transient failure of a network file system would. For tests only.
void vIdentityFails(int count, int error);
// Makes every descriptorLock fail with `error` (ENOLCK, say) while it is not 0. For tests only.
void vLockFails(int error);
// Makes exactNameAt look into the folder on every file system while true, as it does where the
// file system may ignore case (POSIX; Windows always asks the folder). For tests only.
void vFolderLookAlways(bool boAlways);
} // namespace testing

} // namespace zet::utilities
