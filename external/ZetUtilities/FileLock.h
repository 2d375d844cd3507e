#pragma once
// An operating-system lock on one file, held by a descriptor of its own (see descriptorLock):
// exclusive against every other FileLock on the same file in this process and in others, and
// released when the object is destroyed or its process dies. Readers are never blocked, a host's
// own .NET code reading the file included. A lock for reading (eRead) is shared among readers and
// excludes every writer.
//
// The protocol, the same on every system (FileLockCommon.cpp; each system's half holds its calls):
// 1. A commit writes a temporary file beside the locked one and locks it before it takes the
//    name; the lock then moves to the new file. Where the system renames over an open file
//    (POSIX, and Windows with POSIX rename semantics) the old file stays locked until the new one
//    carries the name, so there is no moment in which the file at the path is unlocked.
// 2. A lock taken on a file that a commit replaced between the open and the lock excludes no one:
//    tryLock compares the locked file with the one at the path and follows a replacement.
// 3. Before the rename the commit checks that the path still carries the locked file, with what
//    was read or last written through the lock (by identity, else by content): a program that
//    takes no lock (a checkout, a sync client, cp) may have replaced or rewritten it, and the
//    commit then fails whole (eChangedOutside) rather than rename over what that program wrote.
// 4. Where the rename needs the old file closed (Windows without POSIX rename semantics: Wine,
//    FAT, some SMB servers), the gap of rule 1 is closed by a guard: every editor first locks the
//    guard file beside the level file (guardPath), which nothing ever replaces, and holds it as
//    long as its lock. An editor that finds the level file's lock free in the instant between the
//    old file's close and the rename is still held off by the guard, whose holder is the one
//    writing; a failed rename locks the old file again, which nobody of ours can have taken.
// Locks are taken on the file a symbolic link stands for, never on the link.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileSystem.h"

namespace zet::utilities {

class FileLock {
public:
    enum Access : int {
        eRead = 0,
        eReadWrite = 1,
    };

    // Why a lock was not taken.
    enum class Refusal {
        eNone = 0,    // it was taken
        eHeld = 1,    // another lock holds the file
        eMissing = 2, // no regular file is there (or the path is empty)
        eFailed = 3,  // the file system failed or refused (no lock manager on a network mount, say)
        // Never the lock's own answer: an editor that refuses a file because it is also the file
        // of another of its levels (a hard link, a symbolic link, or one folder for both) says so.
        eSameFile = 4,
        // The file found is named otherwise than the path (in case, or by a short name; see
        // exactNameAt): it is another name's file, and not locked.
        eOtherName = 5,
    };

    // Why the last commit failed.
    enum class CommitFailure {
        eNone = 0,
        eWriteFailed = 1,    // the content could not be written and made durable, or the rename failed
        eChangedOutside = 2, // a program that takes no lock replaced or rewrote the locked file
    };

    // Null when the file is missing, the path is empty, another lock holds the file, or the file
    // that the path finds carries another name.
    static std::unique_ptr<FileLock> tryLock(const std::filesystem::path& path, bool boBinary, Access access);
    // The same, telling why when no lock was taken.
    static std::unique_ptr<FileLock> tryLock(const std::filesystem::path& path, bool boBinary, Access access,
                                             Refusal& refusal);
    // The same, telling also in words why: the system's error where it failed (eFailed, eMissing),
    // ours for another lock or another name (see reasonOf).
    static std::unique_ptr<FileLock> tryLock(const std::filesystem::path& path, bool boBinary, Access access,
                                             Refusal& refusal, FileFailure& failure);
    // Brings the file into being with `content`, crash-safely, locked from the moment it carries
    // its name, so that no other editor can get in between. Null when anything has the name
    // already (also when another creator took it meanwhile: what is there is theirs and stays),
    // or when the writing failed.
    static std::unique_ptr<FileLock> tryCreate(const std::filesystem::path& path, std::string_view content);
    // The same, telling why no file was created: the system's error, or that a file has the name.
    static std::unique_ptr<FileLock> tryCreate(const std::filesystem::path& path, std::string_view content,
                                               FileFailure& failure);
    // Whether another editor holds `path` for writing, as far as its guard (rule 4) tells, found
    // without opening `path` itself; false where no guard is needed or none is there yet. Such a
    // system refuses the holder's rename while any handle on the old file is open, so an editor
    // that polls for the lock asks this first: its own looks at the file would otherwise keep
    // the holder's saves from replacing it.
    static bool boGuardHeldForWriting(const std::filesystem::path& path) noexcept;
    // Our words for a refusal that is no system error (eHeld, eSameFile, eOtherName, eMissing
    // without one), or for an outsider's change (eChangedOutside), about `path`.
    static FileFailure reasonOf(Refusal refusal, const std::filesystem::path& path);
    static FileFailure reasonOf(CommitFailure failure, const std::filesystem::path& path);

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // What is written here becomes the file's whole content at the next boCommit().
    std::ostream& stream() noexcept { return m_stream; }
    // Replaces the locked file's content with what the stream holds, crash-safely, and keeps the
    // lock on the new file; the stream is emptied either way. false when the write failed: the
    // file then keeps its previous content.
    bool boCommit();
    // The same with the content that `write` puts into the stream it is given, which goes straight
    // into the new file, in blocks hashed on their way: the content is never held whole. false also
    // when `write` returns false or its stream failed. stream() is left as it is.
    bool boCommit(const std::function<bool(std::ostream&)>& write);
    // The hash (contentHash) of what the last successful commit or the creation wrote.
    std::size_t writtenHash() const noexcept { return m_writtenHash; }
    // Why the last commit returned false; eNone after one that succeeded, and before any.
    CommitFailure lastCommitFailure() const noexcept { return m_lastCommitFailure; }
    // Why in words: the system's error of the call that failed (with the locked file's path), or
    // ours for eChangedOutside; nothing failed after a commit that succeeded, and before any.
    const FileFailure& lastCommitReason() const noexcept { return m_lastCommitReason; }
    // Tells the lock what the locked file holds, as the caller knows from an earlier read of the
    // same version: a commit then accepts a file that was only touched or rewritten with the same
    // bytes. Without it (or a read()), a locked file whose identity changed is taken as changed.
    void vContentKnown(std::size_t hash) const noexcept;

    // The locked file's identity and its whole content, read through the lock's own descriptor:
    // while the lock is held, that is the file at the path unless a program that takes no lock
    // replaced it. What read() gives is what a commit later expects to replace.
    bool boIdentityGet(FileIdentity& identity) const noexcept;
    FileError read(std::string& bytes, FileIdentity& identity) const;

    // The locked file: the path given, or the last target of the symbolic link it named.
    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    FileLock(std::filesystem::path path, int descriptor, int guard);
    // tryLock's and tryCreate's protocol, inside the scope that collects the system's error.
    static std::unique_ptr<FileLock> lockTaken(const std::filesystem::path& path, bool boBinary, Access access,
                                               Refusal& refusal);
    static std::unique_ptr<FileLock> created(const std::filesystem::path& path, std::string_view content);
    // boReplace's protocol, inside the scope that collects the system's error.
    bool boReplaceRecorded(const ContentWriter& write, const std::size_t& hash);
    // Replaces the file with what `write` writes, keeping the lock on the new file, and records
    // the hash that `write` leaves in `hash`.
    bool boReplace(const ContentWriter& write, const std::size_t& hash);
    // Whether the path still carries the locked file with the version expected (rule 3).
    bool boUnchangedOutside();
    // Records the locked file's present identity as the version expected, with its hash if known.
    void vExpect(const FileIdentity& identity, const std::size_t* pHash) const noexcept;

    std::filesystem::path m_path;
    int m_descriptor;
    // The guard's descriptor (rule 4), or -1 where the system needs none.
    int m_guard;
    std::ostringstream m_stream;
    std::size_t m_writtenHash = 0;
    // The version that a commit expects to replace: as locked, read or last written. Learning it
    // from a read changes nothing of the lock, so reads stay const.
    mutable FileIdentity m_expected;
    mutable std::size_t m_expectedHash = 0;
    mutable bool m_boExpectedHashKnown = false;
    CommitFailure m_lastCommitFailure = CommitFailure::eNone;
    FileFailure m_lastCommitReason;
};

namespace testing {
// Calls `hook` in every tryLock between opening the file and locking it, where a commit by
// another holder can replace the file; an empty function turns it off. For tests only: set it
// while no other thread takes locks.
void vBetweenOpenAndLock(std::function<void()> hook);
} // namespace testing

} // namespace zet::utilities
