// Windows: the same protocol as on POSIX. Every handle shares read, write and delete. The rename
// replaces with POSIX semantics where the file system has them (NTFS since Windows 10 1809): a
// target that others hold open, sharing delete, is replaced as on POSIX. Elsewhere (older
// systems, FAT, Wine) no open target can be replaced: the rename is retried for a moment, as a
// reader's open is brief, and then fails, leaving the target as it was. MOVEFILE_WRITE_THROUGH
// returns once the rename is on disk, which stands in for the folder's fsync.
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
        if (m_writer >= 0) {
            ::_close(m_writer);
        } else {
            ::CloseHandle(m_handle);
        }
        if (!m_boRenamed) ::DeleteFileW(m_path.c_str());
    }
    HANDLE handle() const noexcept { return m_handle; }
    int writer() const noexcept { return m_writer; }
    const std::wstring& path() const noexcept { return m_path; }
    // A descriptor of a second handle on the file, which may read it and not write data: the
    // hook may keep a duplicate as its own, and a handle with the right to write data would shut
    // out every reader that shares reading only.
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

std::wstring temporaryName(const std::wstring& targetName)
{
    std::uint64_t value = 0;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // CREATE_NEW keeps the name unique anyway; this only spreads the tries.
        static std::atomic<std::uint64_t> counter{0};
        value = ::GetTickCount64() ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
                (counter++ * 0x9E3779B97F4A7C15ULL);
    }
    // Short enough for 255 bytes of UTF-8 too (three per unit at most), where the file system
    // below keeps names that way (Wine), however long the target's name is; a surrogate pair is
    // not split.
    static constexpr std::size_t suffixLength = 1 + 5 + 16;
    std::size_t keep = std::min(targetName.size(), (static_cast<std::size_t>(255) - suffixLength) / 3);
    if (keep > 0 && targetName[keep - 1] >= 0xD800 && targetName[keep - 1] <= 0xDBFF) --keep;
    std::wstring name(1, L'.');
    name.append(targetName, 0, keep).append(L".tmp-");
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    for (int i = 0; i < 16; ++i, value >>= 4) {
        name += digits[value & 0xF];
    }
    return name;
}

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
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(targetPath.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return false;
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    // The native form of the path: \??\C:\... or \??\UNC\server\share\...
    std::wstring native = full.rfind(L"\\\\?\\", 0) == 0   ? L"\\??\\" + full.substr(4)
                          : full.rfind(L"\\\\", 0) == 0 ? L"\\??\\UNC\\" + full.substr(2)
                                                           : L"\\??\\" + full;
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

bool boWriteFile(const std::filesystem::path& target, const ContentWriter& write, const BeforeReplace& beforeReplace,
                 details::WriteMode mode)
{
    const std::wstring targetName = target.filename().native();
    if (targetName.empty() || targetName == L"." || targetName == L"..") return false;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(L".");
    const std::wstring targetPath = target.native();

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
    ContentSink sink(temporary.writer());
    if (!write(sink) || !sink.boGood() || !boStampLater(handle, boExists ? &existing : nullptr) ||
        !::FlushFileBuffers(handle)) {
        return false;
    }
    if (beforeReplace) {
        const int descriptor = temporary.descriptor();
        if (descriptor < 0 || !beforeReplace(descriptor)) return false;
    }
    if (details::beforeRenameHook()) details::beforeRenameHook()();
    if (!boTakeName(temporary, targetPath, mode)) return false;
    temporary.vRenamed();
    if (details::afterRenameHook()) details::afterRenameHook()();
    return true;
}

} // namespace details

// Windows keeps no temporary file of a dead writer that it could tell from a live one's: a live
// writer's file may be deleted while it is open (every handle shares deletion), and its rename
// would then fail. Left as it is.
void vStaleTemporariesRemove(const std::filesystem::path&) {}

namespace testing {

// Windows' rename always can refuse to replace: there is no other way to take.
void vNoReplaceRenameUnsupported(bool) {}

} // namespace testing

} // namespace zet::utilities
