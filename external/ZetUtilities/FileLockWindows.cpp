// FileLock's Windows half: the calls on handles under the protocol of FileLockCommon.cpp. Every
// handle shares read, write and delete, and none that outlives a commit may write data, so that no
// reader is shut out, also not one that shares reading only (as .NET's File.ReadAllText does). The
// lock's byte lies far past any content (descriptorLock), and Windows' byte-range locks bind only
// the bytes they cover, so readers are never blocked.
#include "external/ZetUtilities/FileLock.h"

#include "external/ZetUtilities/FileDetails.h"

#include <filesystem>

#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

namespace zet::utilities::details {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The content is never written through a lock's handle; the right to write attributes, which
// sharing ignores, marks a lock taken for writing.
constexpr DWORD kWriterRights = GENERIC_READ | FILE_WRITE_ATTRIBUTES;

HANDLE handleOf(int descriptor) noexcept
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

// A C runtime descriptor that owns `handle`, or -1 (with the handle closed).
int descriptorOf(HANDLE handle) noexcept
{
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return -1;
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) ::CloseHandle(handle);
    return descriptor;
}

} // namespace

int lockOpen(const std::filesystem::path& path, bool boWriter, FileError& error) noexcept
{
    // OPEN_EXISTING: a lock does not bring a file into being; a folder does not open at all.
    const HANDLE handle = ::CreateFileW(systemPath(path).c_str(), boWriter ? kWriterRights : GENERIC_READ, kShareAll,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        vFailureRecord(FileFailure::Call::eOpen, static_cast<int>(code));
        error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_ACCESS_DENIED
                    ? FileError::eMissing
                    : FileError::eFailed;
        return -1;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        vFailureRecord(FileFailure::Call::eOpen, ERROR_INVALID_FUNCTION);
        error = FileError::eMissing;
        return -1;
    }
    const int descriptor = descriptorOf(handle);
    if (descriptor < 0) error = FileError::eFailed;
    return descriptor;
}

int descriptorDuplicate(int descriptor) noexcept
{
    // The duplicate shares the file object, and with it the lock, which so outlives the original.
    HANDLE duplicate = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handleOf(descriptor), ::GetCurrentProcess(), &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        vFailureRecord(FileFailure::Call::eOpen, static_cast<int>(::GetLastError()));
        return -1;
    }
    return descriptorOf(duplicate);
}

bool boDescriptorWriter(int descriptor) noexcept
{
    PUBLIC_OBJECT_BASIC_INFORMATION information{};
    return descriptor >= 0 &&
           NT_SUCCESS(::NtQueryObject(handleOf(descriptor), ObjectBasicInformation, &information, sizeof information,
                                      nullptr)) &&
           (information.GrantedAccess & FILE_WRITE_ATTRIBUTES) != 0;
}

void vDescriptorClose(int descriptor) noexcept
{
    if (descriptor >= 0) ::_close(descriptor);
}

// Only a rename with POSIX semantics replaces an open file, and whether the volume offers it is
// known only once tried; every editor of ours takes the guard, so that the replacement may close
// the old file first wherever it must.
bool boReplacementClosesTheOld() noexcept
{
    return true;
}

int guardOpen(const std::filesystem::path& guard, bool boCreate) noexcept
{
    const HANDLE handle = ::CreateFileW(systemPath(guard).c_str(), GENERIC_READ, kShareAll, nullptr,
                                        boCreate ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) vFailureRecord(FileFailure::Call::eOpen, static_cast<int>(::GetLastError()));
    return descriptorOf(handle);
}

bool boRemove(const std::filesystem::path& path) noexcept
{
    if (::DeleteFileW(systemPath(path).c_str())) return true;
    vFailureRecord(FileFailure::Call::eSweep, static_cast<int>(::GetLastError()));
    return false;
}

int temporaryOpen(const std::filesystem::path& path) noexcept
{
    // The entry itself, a link too, which is then no regular file.
    const HANDLE handle = ::CreateFileW(systemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(handle);
        return -1;
    }
    return descriptorOf(handle);
}

bool boNamesOpenFile(const std::filesystem::path& path, int descriptor) noexcept
{
    FileIdentity opened;
    FileIdentity named;
    return boIdentityOf(descriptor, opened) && identityAt(path, named) == FileError::eNone &&
           opened.m_inode == named.m_inode;
}

} // namespace zet::utilities::details
