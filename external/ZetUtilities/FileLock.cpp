#include "external/ZetUtilities/FileLock.h"

#include "external/ZetUtilities/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <streambuf>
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

std::function<void()>& betweenOpenAndLock()
{
    static std::function<void()> hook;
    return hook;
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

// The stream buffer of a commit that writes as it goes: whole blocks of ContentHash::kBlock bytes
// go to the sink, each hashed on its way, and the last, shorter one at boFinish().
class BlockBuffer : public std::streambuf {
public:
    explicit BlockBuffer(ContentSink& sink) : m_sink(sink), m_block(std::make_unique_for_overwrite<char[]>(ContentHash::kBlock))
    {
        setp(m_block.get(), m_block.get() + ContentHash::kBlock);
    }
    bool boFinish() { return boEmit(); }
    std::size_t hash() const noexcept { return m_hash.value(); }

protected:
    int_type overflow(int_type c) override
    {
        if (!boEmit()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* pText, std::streamsize count) override
    {
        std::streamsize done = 0;
        while (done < count) {
            if (pptr() == epptr() && !boEmit()) break;
            const std::streamsize piece = std::min(count - done, static_cast<std::streamsize>(epptr() - pptr()));
            std::memcpy(pptr(), pText + done, static_cast<std::size_t>(piece));
            pbump(static_cast<int>(piece));
            done += piece;
        }
        return done;
    }

private:
    bool boEmit()
    {
        const std::string_view block(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        m_hash.vBlock(block);
        setp(m_block.get(), m_block.get() + ContentHash::kBlock);
        return m_sink.boWrite(block);
    }

    ContentSink& m_sink;
    std::unique_ptr<char[]> m_block;
    ContentHash m_hash;
};

} // namespace

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& path, bool boBinary, Access access)
{
    Refusal ignored;
    return tryLock(path, boBinary, access, ignored);
}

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

        if (betweenOpenAndLock()) betweenOpenAndLock()();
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

bool FileLock::boCommit()
{
    const bool boStreamGood = !m_stream.fail();
    const std::string content = std::move(m_stream).str();
    m_stream.str(std::string());
    m_stream.clear();
    // A stream that failed holds less than was meant to be written; that must not become the
    // file.
    if (!boStreamGood) return false;
    const std::size_t hash = contentHash(content);
    return boReplace([&content](ContentSink& sink) { return sink.boWrite(content); }, hash);
}

bool FileLock::boCommit(const std::function<bool(std::ostream&)>& write)
{
    std::size_t hash = 0;
    return boReplace(
        [&](ContentSink& sink) {
            BlockBuffer buffer(sink);
            std::ostream stream(&buffer);
            const bool boWritten = write(stream) && !stream.fail();
            if (!buffer.boFinish() || !boWritten) return false;
            hash = buffer.hash();
            return true;
        },
        hash);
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

void testing::vBetweenOpenAndLock(std::function<void()> hook)
{
    betweenOpenAndLock() = std::move(hook);
}

} // namespace zet::utilities
