#include "external/ZetUtilities/FileLock.h"

#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileDetails.h"

#include <cerrno>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zet::utilities {
namespace {

// How often tryLock follows a file that was replaced between its open and its lock. Each
// retry means another writer committed in that instant; a few in a row mean a writer holds
// the file, and the answer would be "locked elsewhere" anyway.
constexpr int kAttempts = 5;

FileLock::Refusal lockDescriptor(int descriptor, bool boExclusive)
{
    switch (descriptorLock(descriptor, boExclusive)) {
    case LockAnswer::eTaken:
        return FileLock::Refusal::eNone;
    case LockAnswer::eHeld:
        return FileLock::Refusal::eHeld;
    case LockAnswer::eFailed:
        break;
    }
    return FileLock::Refusal::eFailed;
}

// Whether `descriptor` is the file that `path` names now.
bool boCarriesPath(int descriptor, const std::filesystem::path& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void vClose(int descriptor) noexcept
{
    if (descriptor >= 0) ::close(descriptor);
}

// The hook of a replacement or creation that locks its temporary file before it carries the
// path, in a descriptor of its own (`locked`) that outlives the writing.
BeforeReplace lockingHook(int& locked)
{
    return [&locked](int temporary) {
        locked = ::fcntl(temporary, F_DUPFD_CLOEXEC, 0);
        if (locked < 0) return false;
        if (lockDescriptor(locked, true) != FileLock::Refusal::eNone) {
            vClose(locked);
            locked = -1;
            return false;
        }
        return true;
    };
}

} // namespace

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& named, bool /*boBinary*/, Access access,
                                            Refusal& refusal)
{
    // Text and binary are the same bytes here; the flag matters only where line ends change.
    refusal = Refusal::eMissing;
    if (named.empty()) return nullptr;
    // A link is followed to the file it stands for, which is what is locked, written and replaced:
    // replacing the link itself by a file would silently cut off the target it shares.
    const std::filesystem::path path = linkResolved(named);
    const int flags = (access == eReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        FileIdentity found;
        const FileError error = identityAt(path, found);
        if (error != FileError::eNone) {
            refusal = error == FileError::eFailed ? Refusal::eFailed : Refusal::eMissing;
            return nullptr;
        }
        int descriptor;
        do {
            // Never O_CREAT: a lock does not bring a file into being.
            descriptor = ::open(path.c_str(), flags);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0) {
            refusal = errno == ENOENT || errno == ENOTDIR ? Refusal::eMissing : Refusal::eFailed;
            return nullptr;
        }

        if (details::betweenOpenAndLockHook()) details::betweenOpenAndLockHook()();
        struct stat status {};
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
            vClose(descriptor);
            refusal = Refusal::eMissing;
            return nullptr;
        }
        refusal = lockDescriptor(descriptor, access == eReadWrite);
        if (refusal != Refusal::eNone) {
            vClose(descriptor);
            return nullptr;
        }
        // The lock is on the file we opened; a commit elsewhere may have renamed a new file over
        // the path since then, and the lock on the old inode would exclude no one.
        if (boCarriesPath(descriptor, path)) {
            return std::unique_ptr<FileLock>(new FileLock(path, descriptor));
        }
        vClose(descriptor);
    }
    refusal = Refusal::eHeld;
    return nullptr;
}

std::unique_ptr<FileLock> FileLock::tryCreate(const std::filesystem::path& named, std::string_view content)
{
    // A dangling link is created as its target.
    const std::filesystem::path path = linkResolved(named);
    int locked = -1;
    if (!boCreateFile(path, content, lockingHook(locked))) {
        vClose(locked);
        return nullptr;
    }
    std::unique_ptr<FileLock> lock(new FileLock(path, locked));
    lock->m_writtenHash = contentHash(content);
    return lock;
}

FileLock::FileLock(std::filesystem::path path, int descriptor)
    : m_path(std::move(path)), m_descriptor(descriptor)
{
}

FileLock::~FileLock()
{
    vClose(m_descriptor);
}

bool FileLock::boReplace(const ContentWriter& write, const std::size_t& hash)
{
    // A lock taken for reading does not write at all.
    if ((::fcntl(m_descriptor, F_GETFL) & O_ACCMODE) == O_RDONLY) return false;

    // Room first: what writers of this file that died left behind.
    vStaleTemporariesRemove(m_path);
    // The temporary file is locked before it carries the path, so there is no moment in which
    // the file at the path is unlocked.
    int newDescriptor = -1;
    const bool boReplaced = boReplaceFile(m_path, write, lockingHook(newDescriptor));
    // Which descriptor to keep is decided by what the path names now, not by the result: a
    // replacement can fail after its rename (the folder's fsync), and then the old descriptor
    // would lock a file that no longer has a name.
    if (newDescriptor >= 0 && boCarriesPath(newDescriptor, m_path)) {
        vClose(m_descriptor);
        m_descriptor = newDescriptor;
        m_writtenHash = hash;
    } else {
        vClose(newDescriptor);
    }
    return boReplaced;
}

bool FileLock::boIdentityGet(FileIdentity& identity) const noexcept
{
    return boIdentityOf(m_descriptor, identity);
}

FileError FileLock::read(std::string& bytes, FileIdentity& identity) const
{
    return descriptorRead(m_descriptor, bytes, identity);
}

} // namespace zet::utilities
