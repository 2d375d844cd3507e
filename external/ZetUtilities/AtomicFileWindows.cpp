// Windows' half of the crash-safe writing. Every handle shares read, write and delete; paths are
// extended-length (systemPath). The rename replaces with POSIX semantics where the file system
// has them (NTFS since Windows 10 1809): a target that others hold open, sharing delete, is
// replaced as on POSIX. Elsewhere (older systems, FAT, some SMB servers, Wine) no open target can
// be replaced: a lock's own handle on it is closed first (FileLock's guard keeps other editors
// out meanwhile), and the rename is retried for a moment, as a reader's open is brief, and then
// fails, leaving the target as it was. MOVEFILE_WRITE_THROUGH returns once the rename is on disk,
// which stands in for the folder's fsync.
#include "external/ZetUtilities/AtomicFile.h"

#include "external/ZetUtilities/FileDetails.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>
#include <winternl.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

namespace zet::utilities {

namespace {

// The temporary file, written through a C runtime descriptor of its handle; removed again unless
// the rename took it over.
class TemporaryFile {
public:
    TemporaryFile(std::wstring path, HANDLE handle)
        : m_path(std::move(path)), m_handle(handle),
          m_writer(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY))
    {
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (m_descriptor >= 0) ::_close(m_descriptor); // closes its handle too
        vWriterClose();
        if (!m_boRenamed) ::DeleteFileW(m_path.c_str());
    }
    // Closes the handle that writes data and may delete: while it is open, a reader that shares
    // only reading cannot open the file, also once it carries the target's name.
    void vWriterClose() noexcept
    {
        if (m_writer >= 0) {
            ::_close(m_writer);
        } else if (m_handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_handle);
        }
        m_writer = -1;
        m_handle = INVALID_HANDLE_VALUE;
    }
    HANDLE handle() const noexcept { return m_handle; }
    int writer() const noexcept { return m_writer; }
    const std::wstring& path() const noexcept { return m_path; }
    // A descriptor of a second handle on the file, which may read it and not write data: the
    // hook may keep a duplicate as its own, and a handle with the right to write data would shut
    // out every reader that shares reading only. It holds the file's lock.
    int descriptor()
    {
        if (m_descriptor >= 0) return m_descriptor;
        const HANDLE reader = ::CreateFileW(m_path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (reader == INVALID_HANDLE_VALUE) return -1;
        m_descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(reader), _O_RDONLY | _O_BINARY);
        if (m_descriptor < 0) ::CloseHandle(reader);
        return m_descriptor;
    }
    void vRenamed() noexcept { m_boRenamed = true; }

private:
    std::wstring m_path;
    HANDLE m_handle;
    int m_writer;
    int m_descriptor = -1;
    bool m_boRenamed = false;
};

// A last-write time strictly later than the target's, as on POSIX: two saves within one tick of
// the file system's clock must not carry the same time.
bool boStampLater(HANDLE handle, const WIN32_FILE_ATTRIBUTE_DATA* pExisting) noexcept
{
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER stamp{};
    stamp.LowPart = now.dwLowDateTime;
    stamp.HighPart = now.dwHighDateTime;
    if (pExisting != nullptr) {
        ULARGE_INTEGER later{};
        later.LowPart = pExisting->ftLastWriteTime.dwLowDateTime;
        later.HighPart = pExisting->ftLastWriteTime.dwHighDateTime;
        ++later.QuadPart;
        if (later.QuadPart > stamp.QuadPart) stamp = later;
    }
    FILETIME written{};
    written.dwLowDateTime = stamp.LowPart;
    written.dwHighDateTime = stamp.HighPart;
    return ::SetFileTime(handle, nullptr, nullptr, &written) != 0;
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

// Gives the temporary file the target's name. Without MOVEFILE_REPLACE_EXISTING the rename
// refuses a name that is taken: creation never replaces what another creator made meanwhile.
bool boTakeName(TemporaryFile& temporary, const std::wstring& targetPath, details::WriteMode mode)
{
    if (mode == details::WriteMode::eReplace && boRenamePosix(temporary.handle(), targetPath)) return true;
    // The rename by name needs no handle of ours that writes.
    temporary.vWriterClose();
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (mode == details::WriteMode::eReplace ? MOVEFILE_REPLACE_EXISTING : 0);
    for (DWORD pause = 1;; pause *= 2) {
        if (::MoveFileExW(temporary.path().c_str(), targetPath.c_str(), flags)) return true;
        const DWORD error = ::GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || pause > 64) return false;
        ::Sleep(pause);
    }
}

} // namespace

bool ContentSink::boWrite(std::string_view piece)
{
    if (m_boFailed) return false;
    const std::size_t allowed = details::writableBytes(piece.size(), m_written);
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(m_descriptor));
    std::size_t written = 0;
    while (written < allowed) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(allowed - written, 1u << 30));
        DWORD done = 0;
        if (!::WriteFile(handle, piece.data() + written, chunk, &done, nullptr) || done == 0) break;
        written += done;
    }
    m_written += written;
    m_boFailed = written != piece.size();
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

bool boWriteFile(const std::filesystem::path& target, const ContentWriter& write, const BeforeReplace& beforeReplace,
                 details::WriteMode mode)
{
    const std::filesystem::path targetName = target.filename();
    if (targetName.empty() || targetName == L"." || targetName == L"..") return false;
    const std::wstring targetPath = systemPath(target);
    const std::filesystem::path folder = std::filesystem::path(targetPath).parent_path();

    WIN32_FILE_ATTRIBUTE_DATA existing{};
    bool boExists = false;
    if (::GetFileAttributesExW(targetPath.c_str(), GetFileExInfoStandard, &existing)) {
        if (mode == details::WriteMode::eCreate) return false;
        // A file its owner made read-only is not ours to replace.
        if ((existing.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;
        boExists = true;
    } else {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
        if (error == ERROR_PATH_NOT_FOUND) return false;
    }

    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring temporaryPath;
    for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporaryPath = (folder / temporaryName(targetName)).native();
        handle = ::CreateFileW(temporaryPath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (handle == INVALID_HANDLE_VALUE) return false;
    TemporaryFile temporary(std::move(temporaryPath), handle);

    if (temporary.writer() < 0) return false;
    // Locked while it lives, so that a later writer can tell it from one whose writer died (see
    // vStaleTemporariesRemove). Where the file system cannot lock, it is written all the same,
    // unless the hook is to keep it locked.
    const int locked = temporary.descriptor();
    if ((locked < 0 || descriptorLock(locked, true) != LockAnswer::eTaken) && beforeReplace) return false;
    ContentSink sink(temporary.writer());
    if (!write(sink) || !sink.boGood() || !boStampLater(handle, boExists ? &existing : nullptr) ||
        !::FlushFileBuffers(handle)) {
        return false;
    }
    if (beforeReplace && !beforeReplace(locked)) return false;
    if (details::beforeRenameHook()) details::beforeRenameHook()();
    if (!boTakeName(temporary, targetPath, mode)) return false;
    temporary.vRenamed();
    if (details::afterRenameHook()) details::afterRenameHook()();
    return true;
}

} // namespace details

namespace testing {

// Windows' rename always can refuse to replace: there is no other way to take.
void vNoReplaceRenameUnsupported(bool) {}

} // namespace testing

} // namespace zet::utilities
