#include "external/ZetUtilities/FileLock.h"

#include "external/ZetUtilities/AtomicFile.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zet::utilities {
namespace {

// How often tryLock follows a file that was replaced between its open and its flock. Each
// retry means another writer committed in that instant; a few in a row mean a writer holds
// the file, and the answer would be "locked elsewhere" anyway.
constexpr int kAttempts = 5;

bool boFlockExclusive(int descriptor)
{
    int result;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Whether `descriptor` is the file that `path` names now.
bool boCarriesPath(int descriptor, const std::filesystem::path& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::function<void()>& betweenOpenAndLock()
{
    static std::function<void()> hook;
    return hook;
}

void vClose(int descriptor) noexcept
{
    if (descriptor >= 0) ::close(descriptor);
}

} // namespace

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& path, bool /*boBinary*/, Access access)
{
    // Text and binary are the same bytes here; the flag matters only where line ends change.
    if (path.empty()) return nullptr;
    const int flags = (access == eReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int descriptor;
        do {
            // Never O_CREAT: a lock does not bring a file into being.
            descriptor = ::open(path.c_str(), flags);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0) return nullptr;

        if (betweenOpenAndLock()) betweenOpenAndLock()();
        struct stat status {};
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || !boFlockExclusive(descriptor)) {
            vClose(descriptor);
            return nullptr;
        }
        // flock locks the inode we opened; a commit elsewhere may have renamed a new file over
        // the path since then, and the lock on the old inode would exclude no one.
        if (boCarriesPath(descriptor, path)) {
            return std::unique_ptr<FileLock>(new FileLock(path, descriptor));
        }
        vClose(descriptor);
    }
    return nullptr;
}

FileLock::FileLock(std::filesystem::path path, int descriptor)
    : m_path(std::move(path)), m_descriptor(descriptor)
{
}

FileLock::~FileLock()
{
    vClose(m_descriptor);
}

bool FileLock::boCommit()
{
    const bool boStreamGood = !m_stream.fail();
    const std::string content = std::move(m_stream).str();
    m_stream.str(std::string());
    m_stream.clear();
    // A stream that failed holds less than was meant to be written; that must not become the
    // file. A lock taken for reading does not write at all.
    if (!boStreamGood || (::fcntl(m_descriptor, F_GETFL) & O_ACCMODE) == O_RDONLY) return false;

    // The temporary file is locked before it carries the path, so there is no moment in which
    // the file at the path is unlocked.
    int newDescriptor = -1;
    const bool boReplaced = boReplaceFile(m_path, content, [&newDescriptor](int temporary) {
        newDescriptor = ::fcntl(temporary, F_DUPFD_CLOEXEC, 0);
        if (newDescriptor < 0) return false;
        if (!boFlockExclusive(newDescriptor)) {
            vClose(newDescriptor);
            newDescriptor = -1;
            return false;
        }
        return true;
    });
    // Which descriptor to keep is decided by what the path names now, not by the result: a
    // replacement can fail after its rename (the folder's fsync), and then the old descriptor
    // would lock a file that no longer has a name.
    if (newDescriptor >= 0 && boCarriesPath(newDescriptor, m_path)) {
        vClose(m_descriptor);
        m_descriptor = newDescriptor;
    } else {
        vClose(newDescriptor);
    }
    return boReplaced;
}

void testing::vBetweenOpenAndLock(std::function<void()> hook)
{
    betweenOpenAndLock() = std::move(hook);
}

} // namespace zet::utilities
