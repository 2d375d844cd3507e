// Windows: LockFileEx on the same far byte as on POSIX. Byte-range locks on Windows are mandatory
// for the bytes they cover, and nothing reads or writes that far, so readers are never blocked;
// every handle shares read, write and delete, and none may write data, so that no reader is shut
// out, also not one that shares reading only (as .NET's File.ReadAllText does).
#include "external/ZetUtilities/FileLock.h"

#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileDetails.h"

#include <memory>
#include <string>

#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

namespace zet::utilities {
namespace {

constexpr int kAttempts = 5;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The lock's byte: 2^62, far past any content.
constexpr DWORD kLockOffsetHigh = 0x40000000;
// The content is never written through a lock's handle; the right to write attributes, which
// sharing ignores, marks a lock taken for writing.
constexpr DWORD kLockRights = GENERIC_READ | FILE_WRITE_ATTRIBUTES;

HANDLE handleOf(int descriptor) noexcept
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

FileLock::Refusal lockHandle(HANDLE handle)
{
    OVERLAPPED position{};
    position.OffsetHigh = kLockOffsetHigh;
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
        return FileLock::Refusal::eNone;
    }
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? FileLock::Refusal::eHeld : FileLock::Refusal::eFailed;
}

// Whether `descriptor` is the file that `path` names now.
bool boCarriesPath(int descriptor, const std::filesystem::path& path)
{
    FileIdentity opened;
    FileIdentity named;
    return boIdentityOf(descriptor, opened) && identityAt(path, named) == FileError::eNone &&
           opened.m_device == named.m_device && opened.m_inode == named.m_inode;
}

bool boWritable(int descriptor)
{
    PUBLIC_OBJECT_BASIC_INFORMATION information{};
    return descriptor >= 0 &&
           NT_SUCCESS(::NtQueryObject(handleOf(descriptor), ObjectBasicInformation, &information, sizeof information,
                                      nullptr)) &&
           (information.GrantedAccess & FILE_WRITE_ATTRIBUTES) != 0;
}

void vClose(int descriptor) noexcept
{
    if (descriptor >= 0) ::_close(descriptor);
}

// Opens the file at `path` and locks it; -1, with the reason, when it cannot.
int lockedDescriptor(const std::filesystem::path& path, FileLock::Access access, FileLock::Refusal& refusal)
{
    // OPEN_EXISTING: a lock does not bring a file into being; a folder does not open at all.
    const HANDLE handle = ::CreateFileW(path.c_str(), access == FileLock::eReadWrite ? kLockRights : GENERIC_READ,
                                        kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        refusal = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED
                      ? FileLock::Refusal::eMissing
                      : FileLock::Refusal::eFailed;
        return -1;
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_RDONLY);
    if (descriptor < 0) {
        ::CloseHandle(handle);
        refusal = FileLock::Refusal::eFailed;
        return -1;
    }
    if (details::betweenOpenAndLockHook()) details::betweenOpenAndLockHook()();
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        vClose(descriptor);
        refusal = FileLock::Refusal::eMissing;
        return -1;
    }
    refusal = lockHandle(handle);
    if (refusal != FileLock::Refusal::eNone) {
        vClose(descriptor);
        return -1;
    }
    return descriptor;
}

// The hook of a replacement or creation that locks its temporary file before it carries the
// path: the duplicate shares the file object of the hook's handle, and with it the lock, which so
// outlives that handle. `previous`, the lock's old descriptor, is closed then: without POSIX
// rename semantics Windows replaces no file that is open, also not by us.
BeforeReplace lockingHook(int& locked, int* previous)
{
    return [&locked, previous](int temporary) {
        HANDLE duplicate = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), handleOf(temporary), ::GetCurrentProcess(), &duplicate, 0, FALSE,
                               DUPLICATE_SAME_ACCESS)) {
            return false;
        }
        locked = ::_open_osfhandle(reinterpret_cast<intptr_t>(duplicate), _O_RDONLY | _O_BINARY);
        if (locked < 0) {
            ::CloseHandle(duplicate);
            return false;
        }
        if (lockHandle(duplicate) != FileLock::Refusal::eNone) {
            vClose(locked);
            locked = -1;
            return false;
        }
        if (previous != nullptr) {
            vClose(*previous);
            *previous = -1;
        }
        return true;
    };
}

} // namespace

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& path, bool /*boBinary*/, Access access,
                                            Refusal& refusal)
{
    refusal = Refusal::eMissing;
    if (path.empty()) return nullptr;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        FileIdentity named;
        const FileError found = identityAt(path, named);
        if (found != FileError::eNone) {
            refusal = found == FileError::eFailed ? Refusal::eFailed : Refusal::eMissing;
            return nullptr;
        }
        const int descriptor = lockedDescriptor(path, access, refusal);
        if (descriptor < 0) return nullptr;
        // A commit elsewhere may have renamed a new file over the path since the open.
        if (boCarriesPath(descriptor, path)) return std::unique_ptr<FileLock>(new FileLock(path, descriptor));
        vClose(descriptor);
    }
    refusal = Refusal::eHeld;
    return nullptr;
}

std::unique_ptr<FileLock> FileLock::tryCreate(const std::filesystem::path& path, std::string_view content)
{
    int locked = -1;
    if (!boCreateFile(path, content, lockingHook(locked, nullptr))) {
        vClose(locked);
        return nullptr;
    }
    std::unique_ptr<FileLock> lock(new FileLock(path, locked));
    lock->m_writtenHash = contentHash(content);
    return lock;
}

FileLock::FileLock(std::filesystem::path path, int descriptor) : m_path(std::move(path)), m_descriptor(descriptor) {}

FileLock::~FileLock()
{
    vClose(m_descriptor);
}

bool FileLock::boReplace(const ContentWriter& write, const std::size_t& hash)
{
    if (!boWritable(m_descriptor)) return false;

    int newDescriptor = -1;
    const bool boReplaced = boReplaceFile(m_path, write, lockingHook(newDescriptor, &m_descriptor));
    if (newDescriptor >= 0 && boCarriesPath(newDescriptor, m_path)) {
        vClose(m_descriptor);
        m_descriptor = newDescriptor;
        m_writtenHash = hash;
        return boReplaced;
    }
    vClose(newDescriptor);
    if (m_descriptor < 0) {
        // The rename failed after the old file's handle was closed: the old file, still at the
        // path, is locked again. Another editor that took it in that moment holds it now; this
        // lock is then lost, and every later commit fails.
        Refusal ignored;
        const int again = lockedDescriptor(m_path, eReadWrite, ignored);
        if (again >= 0 && boCarriesPath(again, m_path)) {
            m_descriptor = again;
        } else {
            vClose(again);
        }
    }
    return false;
}

bool FileLock::boIdentityGet(FileIdentity& identity) const noexcept
{
    return m_descriptor >= 0 && boIdentityOf(m_descriptor, identity);
}

FileError FileLock::read(std::string& bytes, FileIdentity& identity) const
{
    return m_descriptor >= 0 ? descriptorRead(m_descriptor, bytes, identity) : FileError::eFailed;
}

} // namespace zet::utilities
