// The crash-safe writing's Windows half: the calls under the protocol of AtomicFileCommon.cpp.
// Every handle shares read, write and delete; paths are extended-length (systemPath). The rename
// replaces with POSIX semantics where the file system has them (NTFS since Windows 10 1809): a
// target that others hold open, sharing delete, is replaced as on POSIX. Elsewhere (older systems,
// FAT, some SMB servers, Wine) no open target can be replaced: a lock's own handle on it is closed
// first (FileLock's guard keeps other editors out meanwhile), and the rename is retried for up to
// a second, as a reader's open is brief, and then fails, leaving the target as it was.
// MOVEFILE_WRITE_THROUGH returns once the rename is on disk, which stands in for the folder's
// fsync.
#include "external/ZetUtilities/AtomicFile.h"

#include "external/ZetUtilities/FileDetails.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>
#include <winternl.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

namespace zet::utilities {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(int descriptor) noexcept
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

// FILE_RENAME_INFORMATION of FileRenameInformationEx, whose first member is a set of flags.
struct RenameInformationEx {
    ULONG flags;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
};
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr int kFileRenameInformationEx = 65;

// Renames through the writer's handle, which has the right to delete, with POSIX semantics.
bool boRenamePosix(HANDLE temporary, const std::wstring& targetPath)
{
    // The native form of the path: \??\C:\... or \??\UNC\server\share\...
    std::wstring native = targetPath;
    if (!native.starts_with(L"\\\\?\\")) return false;
    native[1] = L'?';
    std::vector<unsigned char> buffer(sizeof(RenameInformationEx) + native.size() * sizeof(WCHAR));
    auto* information = reinterpret_cast<RenameInformationEx*>(buffer.data());
    information->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    information->rootDirectory = nullptr;
    information->fileNameLength = static_cast<ULONG>(native.size() * sizeof(WCHAR));
    std::copy(native.begin(), native.end(), information->fileName);
    // The headers' enumeration ends before this class: its value is copied in, not converted.
    FILE_INFORMATION_CLASS renameClass{};
    static_assert(sizeof renameClass == sizeof kFileRenameInformationEx);
    std::memcpy(&renameClass, &kFileRenameInformationEx, sizeof renameClass);
    IO_STATUS_BLOCK status{};
    return NT_SUCCESS(::NtSetInformationFile(temporary, &status, information, static_cast<ULONG>(buffer.size()),
                                             renameClass)) &&
           ::FlushFileBuffers(temporary);
}

} // namespace

bool ContentSink::boWrite(std::string_view piece)
{
    if (m_boFailed) return false;
    const std::size_t allowed = details::writableBytes(piece.size(), m_written);
    const HANDLE handle = handleOf(m_descriptor);
    std::size_t written = 0;
    while (written < allowed) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(allowed - written, 1u << 30));
        DWORD done = 0;
        if (!::WriteFile(handle, piece.data() + written, chunk, &done, nullptr) || done == 0) {
            details::vFailureRecord(FileFailure::Call::eWrite, done == 0 && ::GetLastError() == 0 ? ERROR_WRITE_FAULT
                                                                                              : static_cast<int>(::GetLastError()));
            break;
        }
        written += done;
    }
    m_written += written;
    m_boFailed = written != piece.size();
    // Short only when the injection cut it: the disk is "full".
    if (m_boFailed && written == allowed) details::vFailureRecord(FileFailure::Call::eWrite, details::diskFullCode());
    return !m_boFailed;
}

namespace details {

std::uint64_t randomNumber() noexcept
{
    std::uint64_t value = 0;
    if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return value;
    }
    // CREATE_NEW keeps the name unique anyway; this only spreads the tries.
    static std::atomic<std::uint64_t> counter{0};
    return ::GetTickCount64() ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
           (counter++ * 0x9E3779B97F4A7C15ULL);
}

TargetAnswer targetExamine(const std::filesystem::path& target, WriteTarget& existing) noexcept
{
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!::GetFileAttributesExW(systemPath(target).c_str(), GetFileExInfoStandard, &attributes)) {
        // A missing folder is no place to write in.
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return TargetAnswer::eAbsent;
        vFailureRecord(FileFailure::Call::eOpen, static_cast<int>(error));
        return TargetAnswer::eRefused;
    }
    // A file its owner made read-only is not ours to replace.
    if ((attributes.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        vFailureRecord(FileFailure::Call::eOpen, ERROR_ACCESS_DENIED);
        return TargetAnswer::eRefused;
    }
    ULARGE_INTEGER time{};
    time.LowPart = attributes.ftLastWriteTime.dwLowDateTime;
    time.HighPart = attributes.ftLastWriteTime.dwHighDateTime;
    existing.m_boExists = true;
    existing.m_lastWrite = static_cast<std::int64_t>(time.QuadPart);
    return TargetAnswer::eReplaceable;
}

int temporaryCreate(const std::filesystem::path& path, bool& boNameTaken) noexcept
{
    // The right to delete: a rename with POSIX semantics goes through this handle.
    const HANDLE handle = ::CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        boNameTaken = error == ERROR_FILE_EXISTS;
        if (!boNameTaken) vFailureRecord(FileFailure::Call::eOpen, static_cast<int>(error));
        return -1;
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(handle);
        // Made, but it cannot be written: nothing of it is left.
        boRemove(path);
        boNameTaken = false;
    }
    return descriptor;
}

int temporaryKeeper(const std::filesystem::path& path, int) noexcept
{
    // A handle of its own that may read and not write data: kept as the new file's lock, a handle
    // with the right to write data would shut out every reader that shares reading only.
    const HANDLE reader = ::CreateFileW(systemPath(path).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, kShareAll,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reader == INVALID_HANDLE_VALUE) {
        vFailureRecord(FileFailure::Call::eOpen, static_cast<int>(::GetLastError()));
        return -1;
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(reader), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) ::CloseHandle(reader);
    return descriptor;
}

bool boAttributesKeep(int, const WriteTarget&) noexcept
{
    // The new file takes the folder's inherited permissions, as any new file there would.
    return true;
}

bool boStampLater(int writer, const WriteTarget& existing) noexcept
{
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER stamp{};
    stamp.LowPart = now.dwLowDateTime;
    stamp.HighPart = now.dwHighDateTime;
    if (existing.m_boExists) {
        const auto later = static_cast<ULONGLONG>(existing.m_lastWrite) + 1;
        if (later > stamp.QuadPart) stamp.QuadPart = later;
    }
    FILETIME written{};
    written.dwLowDateTime = stamp.LowPart;
    written.dwHighDateTime = stamp.HighPart;
    if (::SetFileTime(handleOf(writer), nullptr, nullptr, &written)) return true;
    vFailureRecord(FileFailure::Call::eWrite, static_cast<int>(::GetLastError()));
    return false;
}

bool boFlush(int writer) noexcept
{
    if (::FlushFileBuffers(handleOf(writer))) return true;
    vFailureRecord(FileFailure::Call::eFlush, static_cast<int>(::GetLastError()));
    return false;
}

NameTaken nameTake(const std::filesystem::path& temporary, int& writer, const std::filesystem::path& target,
                   WriteMode mode) noexcept
{
    try {
        const std::wstring targetPath = systemPath(target);
        if (mode == WriteMode::eReplace && boRenamePosix(handleOf(writer), targetPath)) return NameTaken::eRenamed;
        // The rename by name needs no handle of ours that writes, and while one is open a reader
        // that shares only reading cannot open the file, also once it carries the target's name.
        vDescriptorClose(std::exchange(writer, -1));
        // Without MOVEFILE_REPLACE_EXISTING the rename refuses a name that is taken: creation
        // never replaces what another creator made meanwhile.
        const std::wstring temporaryPath = systemPath(temporary);
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (mode == WriteMode::eReplace ? MOVEFILE_REPLACE_EXISTING : 0);
        // Readers open the file for a moment at a time (ours, a host's, an indexer's, a virus
        // scanner's); an editor that polls for the lock does too. So the rename is tried for up
        // to about a second, in pauses that grow to a few milliseconds only: tries far apart can
        // each meet one of those brief opens, many close together rarely all do.
        DWORD waited = 0;
        for (DWORD pause = 1;; pause = std::min<DWORD>(pause * 2, 8)) {
            if (::MoveFileExW(temporaryPath.c_str(), targetPath.c_str(), flags)) return NameTaken::eRenamed;
            const DWORD error = ::GetLastError();
            if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || waited >= 1000) {
                vFailureRecord(FileFailure::Call::eRename, static_cast<int>(error));
                return NameTaken::eNot;
            }
            ::Sleep(pause);
            waited += pause;
        }
    } catch (...) {
        return NameTaken::eNot;
    }
}

void vFolderSync(const std::filesystem::path&) noexcept
{
    // MOVEFILE_WRITE_THROUGH and the flush of a rename by handle made it durable already.
}

} // namespace details

namespace testing {

// Windows' rename always can refuse to replace: there is no other way to take.
void vNoReplaceRenameUnsupported(bool) {}

} // namespace testing

} // namespace zet::utilities
