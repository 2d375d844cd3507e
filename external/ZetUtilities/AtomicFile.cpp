#include "external/ZetUtilities/AtomicFile.h"

#include "external/ZetUtilities/FileDetails.h"
#include "external/ZetUtilities/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <time.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zet::utilities {

namespace {

std::atomic<bool> g_boNoReplaceRenameUnsupported{false};

// Closes the temporary file and, unless the rename took it over, removes it again: every way
// out of boWriteFile, an exception from the hook included, leaves no temporary file behind.
class TemporaryFile {
public:
    TemporaryFile(std::string path, int descriptor) : m_path(std::move(path)), m_descriptor(descriptor) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        ::close(m_descriptor);
        if (!m_boRenamed) {
            ::unlink(m_path.c_str());
        }
    }
    int descriptor() const noexcept { return m_descriptor; }
    const std::string& path() const noexcept { return m_path; }
    void vRenamed() noexcept { m_boRenamed = true; }

private:
    std::string m_path;
    int m_descriptor;
    bool m_boRenamed = false;
};

} // namespace

bool ContentSink::boWrite(std::string_view piece)
{
    if (m_boFailed) {
        return false;
    }
    const std::size_t allowed = details::writableBytes(piece.size(), m_written);
    std::size_t written = 0;
    while (written < allowed) {
        const ssize_t result = ::write(m_descriptor, piece.data() + written, allowed - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            break;
        }
        written += static_cast<std::size_t>(result);
    }
    m_written += written;
    m_boFailed = written != piece.size(); // short only when the injection cut it: the disk is "full"
    return !m_boFailed;
}

namespace {

// Best effort: the owner changes only with privilege, but the group of a file in a shared folder
// can be kept by any member of that group, so that the others can still write the new file.
// Without either, the file gets ours, as any new file would.
void vKeepOwner(int descriptor, const struct stat& existing) noexcept
{
    [[maybe_unused]] const bool boKept = ::fchown(descriptor, existing.st_uid, existing.st_gid) == 0 ||
                                         ::fchown(descriptor, static_cast<uid_t>(-1), existing.st_gid) == 0;
}

// Gives the new file a last-write time strictly later than the target's: the kernel stamps with a
// coarse clock, so two saves within one tick would otherwise carry the same time, and a reader
// that rereads only newer files would miss the second.
bool boStampLater(int descriptor, const struct stat* pExisting) noexcept
{
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    if (::clock_gettime(CLOCK_REALTIME, &times[1]) != 0) {
        return false;
    }
    if (pExisting != nullptr) {
        timespec later = pExisting->st_mtim;
        if (++later.tv_nsec == 1000000000L) {
            later.tv_nsec = 0;
            ++later.tv_sec;
        }
        if (later.tv_sec > times[1].tv_sec || (later.tv_sec == times[1].tv_sec && later.tv_nsec > times[1].tv_nsec)) {
            times[1] = later;
        }
    }
    return ::futimens(descriptor, times) == 0;
}

bool boSyncFolder(const std::string& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool boSynced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return boSynced;
}

// Gives the temporary file the target's name. A creation checked that the name was free when it
// began, but another creator may have taken it since: it then leaves that file alone.
bool boTakeName(TemporaryFile& temporary, const std::string& targetPath, details::WriteMode mode)
{
    if (mode == details::WriteMode::eReplace) {
        if (::rename(temporary.path().c_str(), targetPath.c_str()) != 0) {
            return false;
        }
        temporary.vRenamed();
        return true;
    }
    if (!g_boNoReplaceRenameUnsupported.load()) {
        if (::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, targetPath.c_str(), RENAME_NOREPLACE) == 0) {
            temporary.vRenamed();
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return false; // EEXIST: the other creator's file stays
        }
    }
    // A file system whose rename cannot refuse: a hard link is refused as well when the name is
    // taken. The temporary name goes with `temporary`, the file stays under the target's.
    return ::link(temporary.path().c_str(), targetPath.c_str()) == 0;
}

} // namespace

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

bool boWriteFile(const std::filesystem::path& target, const ContentWriter& write, const BeforeReplace& beforeReplace,
                 details::WriteMode mode)
{
    const std::filesystem::path targetName = target.filename();
    if (targetName.empty() || targetName == "." || targetName == "..") {
        return false;
    }
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    const std::string targetPath = target.string();

    struct stat existing {};
    bool boExists = false;
    if (::stat(targetPath.c_str(), &existing) == 0) {
        if (mode == details::WriteMode::eCreate) {
            return false;
        }
        // A file its owner made read-only is not ours to replace, though the folder would let us.
        if (!S_ISREG(existing.st_mode) || ::faccessat(AT_FDCWD, targetPath.c_str(), W_OK, AT_EACCESS) != 0) {
            return false;
        }
        boExists = true;
    } else if (errno != ENOENT) {
        return false;
    }

    int descriptor = -1;
    std::string temporaryPath;
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
        temporaryPath = folder + "/" + temporaryName(targetName).string();
        // Readable too: the hook's caller may keep this descriptor as its own on the new file.
        descriptor = ::open(temporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (descriptor < 0) {
        return false;
    }
    TemporaryFile temporary(std::move(temporaryPath), descriptor);
    // Locked while it lives, so that a later writer can tell it from one whose writer died (see
    // vStaleTemporariesRemove). Where the file system cannot lock, it is written all the same,
    // unless the hook is to keep it locked.
    if (descriptorLock(descriptor, true) != LockAnswer::eTaken && beforeReplace) {
        return false;
    }

    if (boExists) {
        vKeepOwner(descriptor, existing);
        // After the owner: a change of owner clears the set-id bits.
        if (::fchmod(descriptor, existing.st_mode & 07777) != 0) {
            return false;
        }
    }
    ContentSink sink(descriptor);
    if (!write(sink) || !sink.boGood() || !boStampLater(descriptor, boExists ? &existing : nullptr) ||
        ::fsync(descriptor) != 0) {
        return false;
    }
    if (beforeReplace && !beforeReplace(descriptor)) {
        return false;
    }
    if (details::beforeRenameHook()) {
        details::beforeRenameHook()();
    }
    if (!boTakeName(temporary, targetPath, mode)) {
        return false;
    }
    if (details::afterRenameHook()) {
        details::afterRenameHook()();
    }
    // The target holds the new content from here on, whatever happens next; a failed folder
    // sync only leaves the rename's durability to the file system's next commit.
    boSyncFolder(folder);
    return true;
}

} // namespace details

namespace testing {

void vNoReplaceRenameUnsupported(bool boUnsupported)
{
    g_boNoReplaceRenameUnsupported.store(boUnsupported);
}

} // namespace testing

} // namespace zet::utilities
