// Windows: identities from the file's handle (its index on the volume, its size and its times in
// the 100 ns steps NTFS keeps), reads through a handle that shares read, write and delete, so that
// reading never stands in the way of another process's save.
#include "external/ZetUtilities/FileSystem.h"

#include "external/ZetUtilities/FileDetails.h"
#include "external/ZetString/ZetString.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include <windows.h>
#include <io.h>

namespace zet::utilities {
namespace {

// The lock's byte: 2^62, far past any content, as on POSIX.
constexpr DWORD kLockOffsetHigh = 0x40000000;
constexpr int kLinkHops = 40;

constexpr int kReadAttempts = 3;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::filesystem::file_time_type fileTime(const LARGE_INTEGER& time) noexcept
{
    using namespace std::chrono;
    // 100 ns steps since 1601-01-01; the Unix epoch is 11,644,473,600 s later.
    constexpr long long kUnixEpoch = 116444736000000000LL;
    const auto sinceUnixEpoch = duration<long long, std::ratio<1, 10000000>>(time.QuadPart - kUnixEpoch);
    return file_clock::from_sys(sys_time<nanoseconds>(duration_cast<nanoseconds>(sinceUnixEpoch)));
}

// The identity of the file open at `handle`. The volume is left out (m_device stays 0): Wine
// tells a serial of 0 for a handle whose file was renamed since it was opened, and an identity
// is only ever compared with one of the same path, on the same volume, or in all its fields (two
// level paths that lead to one file).
bool boIdentityOfHandle(HANDLE handle, FileIdentity& identity, bool& boRegular) noexcept
{
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO times{};
    if (!::GetFileInformationByHandle(handle, &information) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
        details::vFailureRecord(FileFailure::Call::eOpen, static_cast<int>(::GetLastError()));
        return false;
    }
    identity.m_device = 0;
    identity.m_inode = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.m_size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    identity.m_lastWriteTime = fileTime(times.LastWriteTime);
    identity.m_statusChangeTime = fileTime(times.ChangeTime);
    boRegular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && ::GetFileType(handle) == FILE_TYPE_DISK;
    return true;
}

FileError errorOf(DWORD error) noexcept
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
        return FileError::eMissing;
    default:
        return FileError::eFailed;
    }
}

HANDLE openForReading(const std::filesystem::path& path, DWORD rights) noexcept
{
    // Folders open only with backup semantics; they are then told apart by their attributes.
    return ::CreateFileW(details::systemPath(path).c_str(), rights, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool boReadAll(HANDLE handle, std::string& bytes, std::uint64_t expected)
{
    bytes.assign(static_cast<std::size_t>(expected) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) bytes.resize(bytes.size() * 2);
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(got);
        position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(got) >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 30));
        DWORD read = 0;
        if (!::ReadFile(handle, bytes.data() + got, chunk, &read, &position)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            details::vFailureRecord(FileFailure::Call::eRead, static_cast<int>(::GetLastError()));
            return false;
        }
        if (read == 0) break;
        got += read;
    }
    bytes.resize(got);
    return true;
}

FileError handleRead(HANDLE handle, std::string& bytes, FileIdentity& identity)
{
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        FileIdentity seen;
        bool boRegular = false;
        if (!boIdentityOfHandle(handle, seen, boRegular)) return FileError::eFailed;
        if (!boRegular) return FileError::eNotRegular;
        if (!boReadAll(handle, bytes, seen.m_size)) return FileError::eFailed;
        if (details::afterReadHook()) details::afterReadHook()();
        FileIdentity now;
        if (!boIdentityOfHandle(handle, now, boRegular)) return FileError::eFailed;
        // Written in place while it was read: the bytes may mix two versions.
        if (seen == now && now.m_size == bytes.size()) {
            identity = seen;
            return FileError::eNone;
        }
    }
    return FileError::eFailed;
}

} // namespace

std::wstring details::systemPath(const std::filesystem::path& path) noexcept
{
    try {
        const std::wstring& native = path.native();
        if (native.empty() || native.starts_with(L"\\\\?\\") || native.starts_with(L"\\\\.\\")) return native;
        const auto separator = [](wchar_t unit) { return unit == L'\\' || unit == L'/'; };
        if (native.size() > 2 && separator(native[0]) && separator(native[1])) {
            // \\server\share\...: the standard library takes the doubled separator for one.
            return L"\\\\?\\UNC\\" + std::filesystem::path(native.substr(2)).lexically_normal().make_preferred().native();
        }
        std::error_code error;
        const std::filesystem::path full = std::filesystem::absolute(path, error);
        if (error) return native;
        // What the system does to every path that is not extended-length: separators made one kind,
        // "." and ".." taken away.
        const std::wstring normal = full.lexically_normal().make_preferred().native();
        if (normal.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + normal.substr(2);
        if (normal.size() >= 3 && normal[1] == L':' && normal[2] == L'\\') return L"\\\\?\\" + normal;
        return native;
    } catch (...) {
        return {};
    }
}

FileError details::entryNameGet(const std::filesystem::path& path, std::filesystem::path& name) noexcept
{
    try {
        const std::wstring own = path.filename().native();
        // A name is looked up, not a pattern; no Windows name holds a wildcard.
        if (own.empty() || own.find_first_of(L"*?<>\"") != std::wstring::npos) return FileError::eMissing;
        // The search finds the entry by its long or its short name, in any case, and tells its
        // long name as the folder keeps it (the basic level leaves the short one out).
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileExW(systemPath(path).c_str(), FindExInfoBasic, &found,
                                                 FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) return errorOf(::GetLastError());
        ::FindClose(search);
        name = std::filesystem::path(std::wstring(found.cFileName));
        return FileError::eNone;
    } catch (...) {
        return FileError::eFailed;
    }
}

FileError identityAt(const std::filesystem::path& path, FileIdentity& identity) noexcept
{
    if (path.empty()) return FileError::eMissing;
    if (const int injected = details::identityFailureTake()) {
        details::vFailureRecord(FileFailure::Call::eOpen, injected == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_IO_DEVICE);
        return injected == ENOENT ? FileError::eMissing : FileError::eFailed;
    }
    const HANDLE handle = openForReading(path, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        details::vFailureRecord(FileFailure::Call::eOpen, static_cast<int>(error));
        return errorOf(error);
    }
    bool boRegular = false;
    const bool boKnown = boIdentityOfHandle(handle, identity, boRegular);
    ::CloseHandle(handle);
    if (!boKnown) return FileError::eFailed;
    return boRegular ? FileError::eNone : FileError::eNotRegular;
}

bool boIdentityOf(int descriptor, FileIdentity& identity) noexcept
{
    bool boRegular = false;
    return boIdentityOfHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)), identity, boRegular);
}

FileError descriptorRead(int descriptor, std::string& bytes, FileIdentity& identity)
{
    return handleRead(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)), bytes, identity);
}

FileError fileRead(const std::filesystem::path& path, std::string& bytes, FileIdentity& identity)
{
    FileIdentity named;
    if (const FileError error = identityAt(path, named); error != FileError::eNone) return error;
    const HANDLE handle = openForReading(path, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        details::vFailureRecord(FileFailure::Call::eOpen, static_cast<int>(error));
        return errorOf(error);
    }
    const FileError error = handleRead(handle, bytes, identity);
    ::CloseHandle(handle);
    return error;
}

LockAnswer descriptorLock(int descriptor, bool boExclusive) noexcept
{
    if (const int injected = details::lockFailureInjected()) {
        errno = injected;
        details::vFailureRecord(FileFailure::Call::eLock, ERROR_LOCK_FAILED);
        return LockAnswer::eFailed;
    }
    OVERLAPPED position{};
    position.OffsetHigh = kLockOffsetHigh;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (boExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (::LockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)), flags, 0, 1, 0, &position)) {
        return LockAnswer::eTaken;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION) return LockAnswer::eHeld;
    details::vFailureRecord(FileFailure::Call::eLock, static_cast<int>(error));
    return LockAnswer::eFailed;
}

std::filesystem::path linkResolved(const std::filesystem::path& path)
{
    std::filesystem::path current = path;
    for (int hop = 0; hop < kLinkHops; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(current, error)) return current;
        const std::filesystem::path next = std::filesystem::read_symlink(current, error);
        if (error) return path;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return path;
}

std::string sSystemErrorText(int code)
{
    wchar_t* pText = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                          nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&pText), 0,
                                          nullptr);
    if (length == 0 || pText == nullptr) return "error " + std::to_string(code);
    std::wstring_view text(pText, length);
    // The system ends its messages with a full stop and a space, which a message of ours would not.
    while (!text.empty() && (text.back() == L' ' || text.back() == L'.')) text.remove_suffix(1);
    std::string utf8;
    try {
        utf8 = zet::str::to_utf8(text);
    } catch (...) {
        ::LocalFree(pText);
        throw;
    }
    ::LocalFree(pText);
    return utf8;
}

int details::diskFullCode() noexcept
{
    return ERROR_DISK_FULL;
}

} // namespace zet::utilities
