#include "external/ZetUtilities/FileSystem.h"

#include "external/ZetUtilities/FileDetails.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zet::utilities {
namespace {

// How often a read is tried again when the file changed under it (written in place by another
// program; ours never write in place).
constexpr int kReadAttempts = 3;

// Far past any content a level file will have, and within what every file system takes as an
// offset of a lock.
constexpr off_t kLockedByte = off_t(1) << 62;

// How many links linkResolved follows, as the kernel's own limit.
constexpr int kLinkHops = 40;

std::filesystem::file_time_type fileTime(const timespec& time) noexcept
{
    using namespace std::chrono;
    return file_clock::from_sys(sys_time<nanoseconds>(seconds(time.tv_sec) + nanoseconds(time.tv_nsec)));
}

void vIdentityFrom(const struct stat& status, FileIdentity& identity) noexcept
{
    identity.m_device = static_cast<std::uint64_t>(status.st_dev);
    identity.m_inode = static_cast<std::uint64_t>(status.st_ino);
    identity.m_size = static_cast<std::uint64_t>(status.st_size);
    identity.m_lastWriteTime = fileTime(status.st_mtim);
    identity.m_statusChangeTime = fileTime(status.st_ctim);
}

FileError errorOf(int error) noexcept
{
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG ? FileError::eMissing : FileError::eFailed;
}

// Reads from the first byte to the end; false on the first error.
bool boReadAll(int descriptor, std::string& bytes, std::uint64_t expected)
{
    bytes.clear();
    bytes.resize(static_cast<std::size_t>(expected) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t result = ::pread(descriptor, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (result < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (result == 0) break;
        got += static_cast<std::size_t>(result);
    }
    bytes.resize(got);
    return true;
}

} // namespace

FileError identityAt(const std::filesystem::path& path, FileIdentity& identity) noexcept
{
    if (path.empty()) return FileError::eMissing;
    if (const int injected = details::identityFailureTake()) return errorOf(injected);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return errorOf(errno);
    vIdentityFrom(status, identity);
    return S_ISREG(status.st_mode) ? FileError::eNone : FileError::eNotRegular;
}

bool boIdentityOf(int descriptor, FileIdentity& identity) noexcept
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return false;
    vIdentityFrom(status, identity);
    return true;
}

FileError descriptorRead(int descriptor, std::string& bytes, FileIdentity& identity)
{
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        struct stat before {};
        if (::fstat(descriptor, &before) != 0) return FileError::eFailed;
        if (!S_ISREG(before.st_mode)) return FileError::eNotRegular;
        if (!boReadAll(descriptor, bytes, static_cast<std::uint64_t>(before.st_size))) return FileError::eFailed;
        if (details::afterReadHook()) details::afterReadHook()();
        FileIdentity seen;
        FileIdentity now;
        vIdentityFrom(before, seen);
        if (!boIdentityOf(descriptor, now)) return FileError::eFailed;
        // Written in place while it was read: the bytes may mix two versions.
        if (seen == now && now.m_size == bytes.size()) {
            identity = seen;
            return FileError::eNone;
        }
    }
    return FileError::eFailed;
}

FileError fileRead(const std::filesystem::path& path, std::string& bytes, FileIdentity& identity)
{
    FileIdentity named;
    if (const FileError error = identityAt(path, named); error != FileError::eNone) return error;
    int descriptor;
    do {
        // Non-blocking: should a pipe have taken the name since, opening it must not wait.
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return errorOf(errno);
    const FileError error = descriptorRead(descriptor, bytes, identity);
    ::close(descriptor);
    return error;
}

LockAnswer descriptorLock(int descriptor, bool boExclusive) noexcept
{
    if (const int injected = details::lockFailureInjected()) {
        errno = injected;
        return LockAnswer::eFailed;
    }
    struct flock request {};
    request.l_type = boExclusive ? F_WRLCK : F_RDLCK;
    request.l_whence = SEEK_SET;
    request.l_start = kLockedByte;
    request.l_len = 1;
    request.l_pid = 0;
    int result;
    do {
        result = ::fcntl(descriptor, F_OFD_SETLK, &request);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return LockAnswer::eTaken;
    return errno == EAGAIN || errno == EACCES ? LockAnswer::eHeld : LockAnswer::eFailed;
}

std::filesystem::path linkResolved(const std::filesystem::path& path)
{
    std::filesystem::path current = path;
    for (int hop = 0; hop < kLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
        target.resize(static_cast<std::size_t>(length));
        const std::filesystem::path next(target);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return path;
}

} // namespace zet::utilities
