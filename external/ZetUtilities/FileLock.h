#pragma once
// An operating-system lock on one file, held by a descriptor of its own (see descriptorLock):
// exclusive against every other FileLock on the same file in this process and in others, and
// released when the object is destroyed or its process dies. Readers are never blocked, a host's
// own .NET code reading the file included. A lock for reading (eRead) is shared among readers and
// excludes every writer.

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
    };

    // Null when the file is missing, the path is empty, or another lock holds the file.
    static std::unique_ptr<FileLock> tryLock(const std::filesystem::path& path, bool boBinary, Access access);
    // The same, telling why when no lock was taken.
    static std::unique_ptr<FileLock> tryLock(const std::filesystem::path& path, bool boBinary, Access access,
                                             Refusal& refusal);
    // Brings the file into being with `content`, crash-safely, locked from the moment it carries
    // its name, so that no other editor can get in between. Null when anything has the name
    // already (also when another creator took it meanwhile: what is there is theirs and stays),
    // or when the writing failed.
    static std::unique_ptr<FileLock> tryCreate(const std::filesystem::path& path, std::string_view content);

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

    // The locked file's identity and its whole content, read through the lock's own descriptor:
    // while the lock is held, that is the file at the path.
    bool boIdentityGet(FileIdentity& identity) const noexcept;
    FileError read(std::string& bytes, FileIdentity& identity) const;

    // The locked file: the path given, or the last target of the symbolic link it named.
    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    FileLock(std::filesystem::path path, int descriptor);
    // Replaces the file with what `write` writes, keeping the lock on the new file, and records
    // the hash that `write` leaves in `hash`.
    bool boReplace(const ContentWriter& write, const std::size_t& hash);

    std::filesystem::path m_path;
    int m_descriptor;
    std::ostringstream m_stream;
    std::size_t m_writtenHash = 0;
};

namespace testing {
// Calls `hook` in every tryLock between opening the file and locking it, where a commit by
// another holder can replace the file; an empty function turns it off. For tests only: set it
// while no other thread takes locks.
void vBetweenOpenAndLock(std::function<void()> hook);
} // namespace testing

} // namespace zet::utilities
