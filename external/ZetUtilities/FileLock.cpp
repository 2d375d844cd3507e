// FileLock's POSIX half: the calls on descriptors under the protocol of FileLockCommon.cpp.
#include "external/ZetUtilities/FileLock.h"

#include "external/ZetUtilities/FileDetails.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zet::utilities::details {

int lockOpen(const std::filesystem::path& path, bool boWriter, FileError& error) noexcept
{
    // Never O_CREAT: a lock does not bring a file into being. Non-blocking: should a pipe have
    // taken the name, opening it must not wait.
    const int flags = (boWriter ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        vFailureRecord(FileFailure::Call::eOpen, errno);
        error = errno == ENOENT || errno == ENOTDIR || errno == EISDIR ? FileError::eMissing : FileError::eFailed;
        return -1;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        vFailureRecord(FileFailure::Call::eOpen, status.st_mode == 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        // A status that cannot be told is the file system's failure, not a missing file.
        error = S_ISREG(status.st_mode) || status.st_mode == 0 ? FileError::eFailed : FileError::eMissing;
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

int descriptorDuplicate(int descriptor) noexcept
{
    const int duplicate = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) vFailureRecord(FileFailure::Call::eOpen, errno);
    return duplicate;
}

bool boDescriptorWriter(int descriptor) noexcept
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

void vDescriptorClose(int descriptor) noexcept
{
    if (descriptor >= 0) ::close(descriptor);
}

// A rename replaces an open file here, lock and all: no guard is needed.
bool boReplacementClosesTheOld() noexcept
{
    return false;
}

int guardOpen(const std::filesystem::path& guard, bool boCreate) noexcept
{
    const int descriptor = ::open(guard.c_str(), O_RDWR | (boCreate ? O_CREAT : 0) | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (descriptor < 0) vFailureRecord(FileFailure::Call::eOpen, errno);
    return descriptor;
}

bool boRemove(const std::filesystem::path& path) noexcept
{
    if (::unlink(path.c_str()) == 0) return true;
    vFailureRecord(FileFailure::Call::eSweep, errno);
    return false;
}

int temporaryOpen(const std::filesystem::path& path) noexcept
{
    const int descriptor = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return -1;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool boNamesOpenFile(const std::filesystem::path& path, int descriptor) noexcept
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

} // namespace zet::utilities::details
