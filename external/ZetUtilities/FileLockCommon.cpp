// FileLock's protocol (its header says it), the same on every system over the calls of each
// system's half (FileLock.cpp on POSIX, FileLockWindows.cpp).
#include "external/ZetUtilities/FileLock.h"

#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileDetails.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>

namespace zet::utilities {
namespace {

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
        constexpr auto kBlock = static_cast<std::streamsize>(ContentHash::kBlock);
        std::streamsize done = 0;
        while (done < count) {
            // A whole block handed over at a block's start goes out from where it is, uncopied.
            if (pptr() == pbase() && count - done >= kBlock) {
                if (!boEmit(std::string_view(pText + done, ContentHash::kBlock))) break;
                done += kBlock;
                continue;
            }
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
        setp(m_block.get(), m_block.get() + ContentHash::kBlock);
        return boEmit(block);
    }
    bool boEmit(std::string_view block)
    {
        m_hash.vBlock(block);
        return m_sink.boWrite(block);
    }

    ContentSink& m_sink;
    std::unique_ptr<char[]> m_block;
    ContentHash m_hash;
};

// How often tryLock follows a file that was replaced between its open and its lock. Each
// retry means another writer committed in that instant; a few in a row mean a writer holds
// the file, and the answer would be "locked elsewhere" anyway.
constexpr int kAttempts = 5;

FileLock::Refusal refusalOf(LockAnswer answer) noexcept
{
    switch (answer) {
    case LockAnswer::eTaken:
        return FileLock::Refusal::eNone;
    case LockAnswer::eHeld:
        return FileLock::Refusal::eHeld;
    case LockAnswer::eFailed:
        break;
    }
    return FileLock::Refusal::eFailed;
}

FileLock::Refusal refusalOf(FileError error) noexcept
{
    return error == FileError::eFailed ? FileLock::Refusal::eFailed : FileLock::Refusal::eMissing;
}

bool boSameFile(const FileIdentity& one, const FileIdentity& other) noexcept
{
    return one.m_device == other.m_device && one.m_inode == other.m_inode;
}

// Whether `descriptor` is the file that `path` names now.
bool boCarriesPath(int descriptor, const std::filesystem::path& path) noexcept
{
    FileIdentity opened;
    FileIdentity named;
    return boIdentityOf(descriptor, opened) && identityAt(path, named) == FileError::eNone && boSameFile(opened, named);
}

// A descriptor that closes itself unless released.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) noexcept : m_descriptor(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { details::vDescriptorClose(m_descriptor); }
    int get() const noexcept { return m_descriptor; }
    int release() noexcept { return std::exchange(m_descriptor, -1); }
    void vReset(int descriptor) noexcept { details::vDescriptorClose(std::exchange(m_descriptor, descriptor)); }

private:
    int m_descriptor;
};

// Locks the guard of `path` where the system needs one (rule 4); with no refusal and -1 where
// it does not. An editor held off by the guard never opens the level file, which would keep the
// holder's rename from replacing it where the rename needs it closed.
FileLock::Refusal guardLocked(const std::filesystem::path& path, bool boExclusive, bool boForCreation,
                              Descriptor& guard)
{
    if (!details::boReplacementClosesTheOld()) return FileLock::Refusal::eNone;
    const std::filesystem::path guardFile = details::guardPath(path);
    // Missing at the first lock of a file is no failure: it is made then.
    Descriptor opened([&] {
        if (boForCreation) return details::guardOpen(guardFile, true);
        FileFailureScope expected;
        return details::guardOpen(guardFile, false);
    }());
    if (opened.get() < 0 && !boForCreation) {
        // The first lock of this file here: a guard is made only beside a file that is there.
        FileIdentity found;
        if (const FileError error = identityAt(path, found); error != FileError::eNone) return refusalOf(error);
        opened.vReset(details::guardOpen(guardFile, true));
    }
    if (opened.get() < 0) return FileLock::Refusal::eFailed;
    const FileLock::Refusal refusal = refusalOf(descriptorLock(opened.get(), boExclusive));
    if (refusal == FileLock::Refusal::eNone) guard.vReset(opened.release());
    return refusal;
}

} // namespace

namespace details {

std::function<void()>& betweenOpenAndLockHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace details

bool FileLock::boGuardHeldForWriting(const std::filesystem::path& path) noexcept
{
    if (!details::boReplacementClosesTheOld()) return false;
    try {
        // A missing guard is no failure: the file has had no lock yet.
        FileFailureScope expected;
        Descriptor guard(details::guardOpen(details::guardPath(linkResolved(path)), false));
        // A shared lock is refused only while a writer holds the guard; closing gives it back.
        return guard.get() >= 0 && descriptorLock(guard.get(), false) == LockAnswer::eHeld;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& path, bool boBinary, Access access)
{
    Refusal ignored;
    return tryLock(path, boBinary, access, ignored);
}

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& path, bool boBinary, Access access,
                                            Refusal& refusal)
{
    FileFailure ignored;
    return tryLock(path, boBinary, access, refusal, ignored);
}

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& named, bool boBinary, Access access,
                                            Refusal& refusal, FileFailure& failure)
{
    FileFailureScope scope;
    std::unique_ptr<FileLock> lock = lockTaken(named, boBinary, access, refusal);
    failure = lock ? FileFailure{} : scope.failure().boFailed() && (refusal == Refusal::eFailed || refusal == Refusal::eMissing)
                                         ? scope.taken(linkResolved(named))
                                         : reasonOf(refusal, named);
    return lock;
}

FileFailure FileLock::reasonOf(Refusal refusal, const std::filesystem::path& path)
{
    FileFailure failure;
    failure.m_path = path;
    switch (refusal) {
    case Refusal::eNone:
        return {};
    case Refusal::eHeld:
        failure.m_call = FileFailure::Call::eLock;
        failure.m_sText = "another editor holds the file";
        break;
    case Refusal::eMissing:
        failure.m_call = FileFailure::Call::eOpen;
        failure.m_sText = "there is no file to lock";
        break;
    case Refusal::eFailed:
        failure.m_call = FileFailure::Call::eLock;
        failure.m_sText = "the file system failed or cannot lock the file";
        break;
    case Refusal::eSameFile:
        failure.m_call = FileFailure::Call::eLock;
        failure.m_sText = "the file is also the file of another level";
        break;
    case Refusal::eOtherName:
        failure.m_call = FileFailure::Call::eOpen;
        failure.m_sText = "the file found carries another name";
        break;
    }
    return failure;
}

FileFailure FileLock::reasonOf(CommitFailure commitFailure, const std::filesystem::path& path)
{
    FileFailure failure;
    failure.m_path = path;
    switch (commitFailure) {
    case CommitFailure::eNone:
        return {};
    case CommitFailure::eWriteFailed:
        failure.m_call = FileFailure::Call::eWrite;
        failure.m_sText = "the content could not be written";
        break;
    case CommitFailure::eChangedOutside:
        failure.m_call = FileFailure::Call::eRename;
        failure.m_sText = "a program that takes no lock replaced or rewrote the file";
        break;
    }
    return failure;
}

std::unique_ptr<FileLock> FileLock::lockTaken(const std::filesystem::path& named, bool /*boBinary*/, Access access,
                                              Refusal& refusal)
{
    // Text and binary are the same bytes here; the flag matters only where line ends change.
    refusal = Refusal::eMissing;
    if (named.empty()) return nullptr;
    // The path's own entry, a link too, must carry its name: where the file system ignores case,
    // "doors.xml" finds "Doors.xml", which is not the file asked for.
    if (exactNameAt(named) == FileError::eOtherName) {
        refusal = Refusal::eOtherName;
        return nullptr;
    }
    // A link is followed to the file it stands for, which is what is locked, written and replaced:
    // replacing the link itself by a file would silently cut off the target it shares.
    const std::filesystem::path path = linkResolved(named);
    const bool boWriter = access == eReadWrite;
    Descriptor guard;
    refusal = guardLocked(path, boWriter, false, guard);
    if (refusal != Refusal::eNone) return nullptr;
    FileIdentity found;
    if (const FileError error = identityAt(path, found); error != FileError::eNone) {
        refusal = refusalOf(error);
        return nullptr;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        FileError error = FileError::eNone;
        Descriptor opened(details::lockOpen(path, boWriter, error));
        if (opened.get() < 0) {
            refusal = refusalOf(error);
            return nullptr;
        }
        if (details::betweenOpenAndLockHook()) details::betweenOpenAndLockHook()();
        refusal = refusalOf(descriptorLock(opened.get(), boWriter));
        if (refusal != Refusal::eNone) return nullptr;
        // The lock is on the file we opened; a commit elsewhere may have renamed a new file over
        // the path since then, and the lock on the old file would exclude no one (rule 2).
        if (boCarriesPath(opened.get(), path)) {
            std::unique_ptr<FileLock> lock(new FileLock(path, opened.release(), guard.release()));
            FileIdentity locked;
            if (lock->boIdentityGet(locked)) lock->vExpect(locked, nullptr);
            return lock;
        }
    }
    refusal = Refusal::eHeld;
    return nullptr;
}

std::unique_ptr<FileLock> FileLock::tryCreate(const std::filesystem::path& path, std::string_view content)
{
    FileFailure ignored;
    return tryCreate(path, content, ignored);
}

std::unique_ptr<FileLock> FileLock::tryCreate(const std::filesystem::path& named, std::string_view content,
                                              FileFailure& failure)
{
    FileFailureScope scope;
    std::unique_ptr<FileLock> lock = created(named, content);
    failure = lock ? FileFailure{} : scope.taken(linkResolved(named));
    return lock;
}

std::unique_ptr<FileLock> FileLock::created(const std::filesystem::path& named, std::string_view content)
{
    // A dangling link is created as its target.
    const std::filesystem::path path = linkResolved(named);
    Descriptor guard;
    if (guardLocked(path, true, true, guard) != Refusal::eNone) return nullptr;
    int locked = -1;
    // The duplicate shares the temporary file's lock, taken when it was made: the new file is
    // locked from the moment it carries the name.
    const bool boCreated = boCreateFile(path, content, [&locked](int temporary) {
        locked = details::descriptorDuplicate(temporary);
        return locked >= 0;
    });
    Descriptor created(locked);
    if (!boCreated) return nullptr;
    std::unique_ptr<FileLock> lock(new FileLock(path, created.release(), guard.release()));
    lock->m_writtenHash = contentHash(content);
    FileIdentity identity;
    if (lock->boIdentityGet(identity)) lock->vExpect(identity, &lock->m_writtenHash);
    return lock;
}

FileLock::FileLock(std::filesystem::path path, int descriptor, int guard)
    : m_path(std::move(path)), m_descriptor(descriptor), m_guard(guard)
{
}

FileLock::~FileLock()
{
    details::vDescriptorClose(m_descriptor);
    // The guard last: while it is held, nobody of ours takes the level file.
    details::vDescriptorClose(m_guard);
}

void FileLock::vExpect(const FileIdentity& identity, const std::size_t* pHash) const noexcept
{
    m_expected = identity;
    m_boExpectedHashKnown = pHash != nullptr;
    m_expectedHash = pHash != nullptr ? *pHash : 0;
}

void FileLock::vContentKnown(std::size_t hash) const noexcept
{
    FileIdentity identity;
    if (boIdentityGet(identity) && identity == m_expected) vExpect(identity, &hash);
}

bool FileLock::boIdentityGet(FileIdentity& identity) const noexcept
{
    return m_descriptor >= 0 && boIdentityOf(m_descriptor, identity);
}

FileError FileLock::read(std::string& bytes, FileIdentity& identity) const
{
    if (m_descriptor < 0) return FileError::eFailed;
    const FileError error = descriptorRead(m_descriptor, bytes, identity);
    if (error == FileError::eNone) {
        const std::size_t hash = contentHash(bytes);
        vExpect(identity, &hash);
    }
    return error;
}

bool FileLock::boUnchangedOutside()
{
    FileIdentity locked;
    FileIdentity named;
    if (!boIdentityGet(locked) || identityAt(m_path, named) != FileError::eNone || !boSameFile(locked, named)) {
        return false;
    }
    if (locked == m_expected) return true;
    // Touched, its mode changed, or written in place: only other bytes count as a change.
    std::string bytes;
    FileIdentity read;
    if (!m_boExpectedHashKnown || descriptorRead(m_descriptor, bytes, read) != FileError::eNone ||
        contentHash(bytes) != m_expectedHash) {
        return false;
    }
    vExpect(read, &m_expectedHash);
    return true;
}

bool FileLock::boReplace(const ContentWriter& write, const std::size_t& hash)
{
    FileFailureScope scope;
    const bool boReplaced = boReplaceRecorded(write, hash);
    m_lastCommitReason = boReplaced ? FileFailure{}
                         : m_lastCommitFailure == CommitFailure::eWriteFailed && scope.failure().boFailed()
                             ? scope.taken(m_path)
                             : reasonOf(m_lastCommitFailure, m_path);
    return boReplaced;
}

bool FileLock::boReplaceRecorded(const ContentWriter& write, const std::size_t& hash)
{
    // A lock taken for reading does not write at all.
    if (m_descriptor < 0 || !details::boDescriptorWriter(m_descriptor)) {
        m_lastCommitFailure = CommitFailure::eWriteFailed;
        details::vFailureRecord(FileFailure::Call::eWrite, EBADF);
        return false;
    }
    m_lastCommitFailure = CommitFailure::eNone;
    // Room first: what writers of this file that died left behind.
    vStaleTemporariesRemove(m_path);
    int newDescriptor = -1;
    const bool boReplaced = boReplaceFile(m_path, write, [&](int temporary) {
        // Checked once the new content is durable, as late before the rename as can be.
        if (!boUnchangedOutside()) {
            m_lastCommitFailure = CommitFailure::eChangedOutside;
            return false;
        }
        // The temporary file is locked before it carries the path (rule 1): the duplicate shares
        // the lock it was made with.
        newDescriptor = details::descriptorDuplicate(temporary);
        if (newDescriptor < 0) return false;
        // Where the rename needs the old file closed, the guard keeps our editors out (rule 4).
        if (details::boReplacementClosesTheOld()) details::vDescriptorClose(std::exchange(m_descriptor, -1));
        return true;
    });
    Descriptor created(newDescriptor);
    if (!boReplaced && m_lastCommitFailure == CommitFailure::eNone) m_lastCommitFailure = CommitFailure::eWriteFailed;
    // A replacement that renamed keeps the new file's lock; one that did not may still have renamed
    // (cut short after it), which only what the path names now can tell: the old descriptor would
    // then lock a file that no longer has a name.
    if (created.get() >= 0 && (boReplaced || boCarriesPath(created.get(), m_path))) {
        details::vDescriptorClose(m_descriptor);
        m_descriptor = created.release();
        m_writtenHash = hash;
        FileIdentity identity;
        if (boIdentityGet(identity)) vExpect(identity, &m_writtenHash);
        return boReplaced;
    }
    if (m_descriptor < 0) {
        // The rename failed after the old file was closed: the file at the path is locked again,
        // which no editor of ours can have taken meanwhile, since the guard is held.
        FileError ignored = FileError::eNone;
        Descriptor again(details::lockOpen(m_path, true, ignored));
        if (again.get() >= 0 && descriptorLock(again.get(), true) == LockAnswer::eTaken &&
            boCarriesPath(again.get(), m_path)) {
            m_descriptor = again.release();
        }
    }
    return false;
}

bool FileLock::boCommit()
{
    const bool boStreamGood = !m_stream.fail();
    const std::string content = std::move(m_stream).str();
    m_stream.str(std::string());
    m_stream.clear();
    // A stream that failed holds less than was meant to be written; that must not become the
    // file.
    if (!boStreamGood) {
        m_lastCommitFailure = CommitFailure::eWriteFailed;
        m_lastCommitReason = reasonOf(m_lastCommitFailure, m_path);
        return false;
    }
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

void testing::vBetweenOpenAndLock(std::function<void()> hook)
{
    details::betweenOpenAndLockHook() = std::move(hook);
}

} // namespace zet::utilities
