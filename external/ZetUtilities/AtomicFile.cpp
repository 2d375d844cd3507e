// The crash-safe writing's POSIX half: the calls under the protocol of AtomicFileCommon.cpp.
#include "external/ZetUtilities/AtomicFile.h"

#include "external/ZetUtilities/FileDetails.h"
#include "external/ZetUtilities/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include <fcntl.h>
#include <time.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zet::utilities {

namespace {

std::atomic<bool> g_boNoReplaceRenameUnsupported{false};

// The disk is set to work on each stretch of this size of a new file as soon as it is written,
// while the rest is still being made, rather than on all of it at the fsync, which then waits only
// for the last stretch: the making of a large file's bytes and the disk's writing of them overlap.
constexpr std::size_t kWritebackStep = std::size_t(1) << 20;

// Starts the writing back of the whole stretches that the bytes from `from` to `to` completed.
// Best effort, and no promise: the fsync alone makes the content durable.
void vWritebackStart([[maybe_unused]] int descriptor, std::size_t from, std::size_t to) noexcept
{
#ifdef SYNC_FILE_RANGE_WRITE
    from = from / kWritebackStep * kWritebackStep;
    to = to / kWritebackStep * kWritebackStep;
    if (to > from) {
        static_cast<void>(::sync_file_range(descriptor, static_cast<off_t>(from), static_cast<off_t>(to - from),
                                            SYNC_FILE_RANGE_WRITE));
    }
#endif
}

} // namespace

bool ContentSink::boWrite(std::string_view piece)
{
    if (m_boFailed) {
        return false;
    }
    const std::size_t allowed = details::writableBytes(piece.size(), m_written);
    std::size_t written = 0;
    while (written < allowed) {
        // No further than the end of the stretch, so that each is handed to the disk when whole.
        const std::size_t offset = m_written + written;
        const std::size_t wanted = std::min(allowed - written, kWritebackStep - offset % kWritebackStep);
        const ssize_t result = ::write(m_descriptor, piece.data() + written, wanted);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            details::vFailureRecord(FileFailure::Call::eWrite, result < 0 ? errno : EIO);
            break;
        }
        written += static_cast<std::size_t>(result);
        vWritebackStart(m_descriptor, offset, m_written + written);
    }
    m_written += written;
    m_boFailed = written != piece.size(); // short only when the injection cut it: the disk is "full"
    if (m_boFailed && written == allowed) details::vFailureRecord(FileFailure::Call::eWrite, details::diskFullCode());
    return !m_boFailed;
}

namespace details {

std::uint64_t randomNumber() noexcept
{
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    // No entropy yet (early boot): O_EXCL keeps the name unique anyway, this only spreads tries.
    static std::atomic<std::uint64_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return now ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ULL);
}

TargetAnswer targetExamine(const std::filesystem::path& target, WriteTarget& existing) noexcept
{
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) {
        if (errno == ENOENT) return TargetAnswer::eAbsent;
        vFailureRecord(FileFailure::Call::eOpen, errno);
        return TargetAnswer::eRefused;
    }
    if (!S_ISREG(status.st_mode)) {
        vFailureRecord(FileFailure::Call::eOpen, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        return TargetAnswer::eRefused;
    }
    // A file its owner made read-only is not ours to replace, though the folder would let us.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        vFailureRecord(FileFailure::Call::eOpen, errno);
        return TargetAnswer::eRefused;
    }
    existing.m_boExists = true;
    existing.m_lastWrite = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    existing.m_mode = static_cast<std::uint32_t>(status.st_mode);
    existing.m_owner = static_cast<std::uint32_t>(status.st_uid);
    existing.m_group = static_cast<std::uint32_t>(status.st_gid);
    return TargetAnswer::eReplaceable;
}

int temporaryCreate(const std::filesystem::path& path, bool& boNameTaken) noexcept
{
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    boNameTaken = descriptor < 0 && errno == EEXIST;
    if (descriptor < 0 && !boNameTaken) vFailureRecord(FileFailure::Call::eOpen, errno);
    return descriptor;
}

int temporaryKeeper(const std::filesystem::path&, int writer) noexcept
{
    // One open file description: the duplicate shares the writer's lock.
    return descriptorDuplicate(writer);
}

bool boAttributesKeep(int writer, const WriteTarget& existing) noexcept
{
    // Best effort: the owner changes only with privilege, but the group of a file in a shared
    // folder can be kept by any member of that group, so that the others can still write the new
    // file. Without either, the file gets ours, as any new file would.
    [[maybe_unused]] const bool boKept =
        ::fchown(writer, static_cast<uid_t>(existing.m_owner), static_cast<gid_t>(existing.m_group)) == 0 ||
        ::fchown(writer, static_cast<uid_t>(-1), static_cast<gid_t>(existing.m_group)) == 0;
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(writer, static_cast<mode_t>(existing.m_mode & 07777)) == 0) return true;
    vFailureRecord(FileFailure::Call::eWrite, errno);
    return false;
}

bool boStampLater(int writer, const WriteTarget& existing) noexcept
{
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    if (::clock_gettime(CLOCK_REALTIME, &times[1]) != 0) {
        vFailureRecord(FileFailure::Call::eWrite, errno);
        return false;
    }
    if (existing.m_boExists) {
        const std::int64_t later = existing.m_lastWrite + 1;
        const std::int64_t now = static_cast<std::int64_t>(times[1].tv_sec) * 1000000000LL + times[1].tv_nsec;
        if (later > now) {
            times[1].tv_sec = static_cast<time_t>(later / 1000000000LL);
            times[1].tv_nsec = static_cast<long>(later % 1000000000LL);
        }
    }
    if (::futimens(writer, times) == 0) return true;
    vFailureRecord(FileFailure::Call::eWrite, errno);
    return false;
}

bool boFlush(int writer) noexcept
{
    if (::fsync(writer) == 0) return true;
    vFailureRecord(FileFailure::Call::eFlush, errno);
    return false;
}

NameTaken nameTake(const std::filesystem::path& temporary, int&, const std::filesystem::path& target,
                   WriteMode mode) noexcept
{
    if (mode == WriteMode::eReplace) {
        if (::rename(temporary.c_str(), target.c_str()) == 0) return NameTaken::eRenamed;
        vFailureRecord(FileFailure::Call::eRename, errno);
        return NameTaken::eNot;
    }
    // A creation checked that the name was free when it began, but another creator may have taken
    // it since: it then leaves that file alone.
    if (!g_boNoReplaceRenameUnsupported.load()) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return NameTaken::eRenamed;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            vFailureRecord(FileFailure::Call::eRename, errno);
            return NameTaken::eNot; // EEXIST: the other creator's file stays
        }
    }
    // A file system whose rename cannot refuse: a hard link is refused as well when the name is
    // taken. The temporary name goes, the file stays under the target's.
    if (::link(temporary.c_str(), target.c_str()) == 0) return NameTaken::eLinked;
    vFailureRecord(FileFailure::Call::eRename, errno);
    return NameTaken::eNot;
}

void vFolderSync(const std::filesystem::path& folder) noexcept
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return;
    }
    static_cast<void>(::fsync(descriptor));
    ::close(descriptor);
}

} // namespace details

namespace testing {

void vNoReplaceRenameUnsupported(bool boUnsupported)
{
    g_boNoReplaceRenameUnsupported.store(boUnsupported);
}

} // namespace testing

} // namespace zet::utilities
