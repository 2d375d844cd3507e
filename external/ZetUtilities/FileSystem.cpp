#include "external/ZetUtilities/FileSystem.h"

#include "external/ZetUtilities/FileDetails.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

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
            details::vFailureRecord(FileFailure::Call::eRead, errno);
            return false;
        }
        if (result == 0) break;
        got += static_cast<std::size_t>(result);
    }
    bytes.resize(got);
    return true;
}

// File systems that may find a name in another case (f_type of statfs): FAT, exFAT, SMB and CIFS
// mounts, HFS+, NTFS, VirtualBox's shared folders, and FUSE, behind which any of these can be.
constexpr unsigned long kMayIgnoreCase[] = {0x4d44, 0x2011BAB0, 0xFF534D42, 0xFE534D42, 0x517B,
                                            0x482b, 0x5346544e, 0x786f4256, 0x65735546};
// Those whose folders ignore case where the casefold flag is set on them: ext4, f2fs, tmpfs.
constexpr unsigned long kFoldsPerFolder[] = {0xEF53, 0xF2F52010, 0x01021994};

// Whether `folder` may find an entry by a name that differs from the entry's own. Most Linux file
// systems never do, and telling so takes one statfs; a folder that cannot be told is looked into.
bool boFolderMayIgnoreCase(const std::filesystem::path& folder) noexcept
{
    struct statfs system {};
    if (::statfs(folder.c_str(), &system) != 0) return true;
    const auto type = static_cast<unsigned long>(system.f_type);
    if (std::find(std::begin(kMayIgnoreCase), std::end(kMayIgnoreCase), type) != std::end(kMayIgnoreCase)) return true;
    if (std::find(std::begin(kFoldsPerFolder), std::end(kFoldsPerFolder), type) == std::end(kFoldsPerFolder)) {
        return false;
    }
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return true;
    int flags = 0;
    const bool boFolds = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
    ::close(descriptor);
    return boFolds;
}

bool boEqualIgnoringAsciiCase(const char* pOne, const std::string& other) noexcept
{
    return ::strcasecmp(pOne, other.c_str()) == 0;
}

} // namespace

FileError details::entryNameGet(const std::filesystem::path& path, std::filesystem::path& name) noexcept
{
    try {
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0) return errorOf(errno);
        const std::string own = path.filename().native();
        const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        if (!boFolderLookForced() && !boFolderMayIgnoreCase(folder)) {
            name = own;
            return FileError::eNone;
        }
        DIR* const pFolder = ::opendir(folder.c_str());
        if (pFolder == nullptr) return FileError::eFailed;
        // The entry the path found is the one of the same inode, its name the same but for case;
        // failing that the one of the same inode (folding beyond ASCII), or the same name but for
        // case (a file system whose listed inode numbers are not its stat's).
        std::string best;
        int bestScore = 0;
        bool boExact = false;
        int error = 0;
        for (;;) {
            errno = 0;
            const dirent* pEntry = ::readdir(pFolder);
            if (pEntry == nullptr) {
                error = errno;
                break;
            }
            if (own == pEntry->d_name) {
                boExact = true;
                break;
            }
            const bool boSameInode = pEntry->d_ino == entry.st_ino;
            const bool boSameName = boEqualIgnoringAsciiCase(pEntry->d_name, own);
            const int score = (boSameInode ? 2 : 0) + (boSameName ? 1 : 0);
            if (score > bestScore) {
                bestScore = score;
                best = pEntry->d_name;
            }
        }
        ::closedir(pFolder);
        if (boExact) {
            name = own;
            return FileError::eNone;
        }
        if (error != 0) return FileError::eFailed;
        name = best;
        return FileError::eNone;
    } catch (...) {
        return FileError::eFailed;
    }
}

FileError identityAt(const std::filesystem::path& path, FileIdentity& identity) noexcept
{
    if (path.empty()) return FileError::eMissing;
    if (const int injected = details::identityFailureTake()) {
        details::vFailureRecord(FileFailure::Call::eOpen, injected);
        return errorOf(injected);
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        details::vFailureRecord(FileFailure::Call::eOpen, errno);
        return errorOf(errno);
    }
    vIdentityFrom(status, identity);
    return S_ISREG(status.st_mode) ? FileError::eNone : FileError::eNotRegular;
}

bool boIdentityOf(int descriptor, FileIdentity& identity) noexcept
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        details::vFailureRecord(FileFailure::Call::eOpen, errno);
        return false;
    }
    vIdentityFrom(status, identity);
    return true;
}

FileError descriptorRead(int descriptor, std::string& bytes, FileIdentity& identity)
{
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        struct stat before {};
        if (::fstat(descriptor, &before) != 0) {
            details::vFailureRecord(FileFailure::Call::eRead, errno);
            return FileError::eFailed;
        }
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
    if (descriptor < 0) {
        details::vFailureRecord(FileFailure::Call::eOpen, errno);
        return errorOf(errno);
    }
    const FileError error = descriptorRead(descriptor, bytes, identity);
    ::close(descriptor);
    return error;
}

LockAnswer descriptorLock(int descriptor, bool boExclusive) noexcept
{
    if (const int injected = details::lockFailureInjected()) {
        errno = injected;
        details::vFailureRecord(FileFailure::Call::eLock, injected);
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
    if (errno == EAGAIN || errno == EACCES) return LockAnswer::eHeld;
    details::vFailureRecord(FileFailure::Call::eLock, errno);
    return LockAnswer::eFailed;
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

std::string sSystemErrorText(int code)
{
    return std::generic_category().message(code);
}

int details::diskFullCode() noexcept
{
    return ENOSPC;
}

} // namespace zet::utilities
