#pragma once
// An operating-system lock on one file (flock on a descriptor of its own), exclusive against
// every other FileLock on the same file in this process and in others, and released when the
// object is destroyed or its process dies. Readers are never blocked.

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>

namespace zet::utilities {

class FileLock {
public:
    enum Access : int {
        eRead = 0,
        eReadWrite = 1,
    };

    // Null when the file is missing, the path is empty, or another lock holds the file.
    static std::unique_ptr<FileLock> tryLock(const std::filesystem::path& path, bool boBinary, Access access);

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // What is written here becomes the file's whole content at the next boCommit().
    std::ostream& stream() noexcept { return m_stream; }
    // Replaces the locked file's content with what the stream holds, crash-safely, and keeps the
    // lock on the new file; the stream is emptied either way. false when the write failed: the
    // file then keeps its previous content.
    bool boCommit();

    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    FileLock(std::filesystem::path path, int descriptor);

    std::filesystem::path m_path;
    int m_descriptor;
    std::ostringstream m_stream;
};

namespace testing {
// Calls `hook` in every tryLock between opening the file and locking it, where a commit by
// another holder can replace the file; an empty function turns it off. For tests only: set it
// while no other thread takes locks.
void vBetweenOpenAndLock(std::function<void()> hook);
} // namespace testing

} // namespace zet::utilities
