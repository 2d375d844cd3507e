#pragma once
// Between the half of the file utilities that every system shares (*Common.cpp) and each
// system's own: FileLock.cpp, AtomicFile.cpp and FileSystem.cpp on POSIX, *Windows.cpp on Windows.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileSystem.h"

namespace zet::utilities::details {

enum class WriteMode {
    eReplace, // whatever has the name is replaced
    eCreate,  // nothing that has the name, or gets it meanwhile, is ever replaced
};

// The one protocol behind replacing and creating (AtomicFileCommon.cpp), over the calls below.
bool boWriteFile(const std::filesystem::path& target, const ContentWriter& write, const BeforeReplace& beforeReplace,
                 WriteMode mode);

// The crash-safe writing's system half.
// What a write learns of the file it replaces, and keeps of it in the new one.
struct WriteTarget {
    bool m_boExists = false;
    // The last-write time in the system's own unit: a new version is stamped later (boStampLater).
    std::int64_t m_lastWrite = 0;
    // POSIX: the mode and owner the new file is given.
    std::uint32_t m_mode = 0;
    std::uint32_t m_owner = 0;
    std::uint32_t m_group = 0;
};
enum class TargetAnswer {
    eAbsent,      // nothing has the name
    eReplaceable, // a regular file that we may replace
    eRefused,     // something else, a file its owner made read-only, or an error
};
TargetAnswer targetExamine(const std::filesystem::path& target, WriteTarget& existing) noexcept;
// Creates the temporary file exclusively and gives the descriptor its content is written through;
// -1 when it cannot, with `boNameTaken` when only the name was taken.
int temporaryCreate(const std::filesystem::path& path, bool& boNameTaken) noexcept;
// A second descriptor of the temporary file, readable and never writing data, that takes its lock
// and may be kept as the new file's lock once the writing is done; -1 when none can be had.
int temporaryKeeper(const std::filesystem::path& path, int writer) noexcept;
// Gives the new file what the old one had that a replacement must keep (mode and owner).
bool boAttributesKeep(int writer, const WriteTarget& existing) noexcept;
// Gives the new file a last-write time strictly later than the target's: file systems stamp with a
// coarse clock, and two saves within one tick would otherwise carry the same time.
bool boStampLater(int writer, const WriteTarget& existing) noexcept;
// Makes the written content durable.
bool boFlush(int writer) noexcept;
enum class NameTaken {
    eNot,     // the target keeps what it had
    eRenamed, // the temporary file carries the target's name, its own is gone
    eLinked,  // the target's name is a second link to the temporary file, whose own name remains
};
// Gives the temporary file the target's name: replacing what has it, or (eCreate) never. May close
// the writer (set to -1) where the rename needs it closed.
NameTaken nameTake(const std::filesystem::path& temporary, int& writer, const std::filesystem::path& target,
                   WriteMode mode) noexcept;
// Makes the rename durable where the system needs a folder synced for it; best effort.
void vFolderSync(const std::filesystem::path& folder) noexcept;

// The name that the folder entry found by `path` carries (not following a link), as the file system
// keeps it: empty where the entry is there but the folder lists it by no name that can be told.
// eMissing when nothing is found.
FileError entryNameGet(const std::filesystem::path& path, std::filesystem::path& name) noexcept;
// Whether exactNameAt is told to look into the folder on every file system (a test hook).
bool boFolderLookForced() noexcept;

// FileLock's system half: descriptors and the calls on them, nothing of the protocol.

// Opens the regular file at `path` for a lock (never creating it): readable, and marked as a
// writer's when `boWriter`. -1 with the reason when it cannot: eMissing for nothing or no regular
// file there, eFailed otherwise.
int lockOpen(const std::filesystem::path& path, bool boWriter, FileError& error) noexcept;
// A second descriptor of the same open file, sharing its lock; -1 when none can be had.
int descriptorDuplicate(int descriptor) noexcept;
// Whether the descriptor was opened by lockOpen for a writer (or is a temporary file's).
bool boDescriptorWriter(int descriptor) noexcept;
void vDescriptorClose(int descriptor) noexcept;
// Whether this system's rename must find the replaced file closed: then the lock on the old file
// ends before its replacement carries the name, and exclusion comes from the guard (guardPath).
bool boReplacementClosesTheOld() noexcept;
// Opens (creating it when `boCreate` and missing) the file whose lock guards `path` where
// boReplacementClosesTheOld; never replaced or removed, so its lock holds through every
// replacement of `path`. -1 when it cannot, also when it is missing and not to be made.
int guardOpen(const std::filesystem::path& guard, bool boCreate) noexcept;
// Removes a file by its name, not following a link; false when it stays.
bool boRemove(const std::filesystem::path& path) noexcept;
// Opens a file that may be a dead writer's temporary file, not following a link: -1 when it is no
// regular file or cannot be opened.
int temporaryOpen(const std::filesystem::path& path) noexcept;
// Whether `path` itself (not a link's target) is the file open at `descriptor`.
bool boNamesOpenFile(const std::filesystem::path& path, int descriptor) noexcept;
// Random bits for temporary names; uniqueness comes from the exclusive creation anyway.
std::uint64_t randomNumber() noexcept;

#ifdef _WIN32
// The path as Windows' calls take it: absolute and extended-length (\\?\C:\..., \\?\UNC\server\...),
// so that folders deeper than MAX_PATH work without the system's long-path setting. Such a path
// is not normalised by the system, so it is normalised here, the way the system would. Empty, which
// opens nothing, where even that fails (no memory).
std::wstring systemPath(const std::filesystem::path& path) noexcept;
#endif

// What both systems share of the names beside a level file.
// ".<name>.tmp-<16 hex digits>", at most 255 bytes of UTF-8 however long the target's name is.
std::filesystem::path temporaryName(const std::filesystem::path& targetName);
// Whether `name` is one that temporaryName gives for the target.
bool boIsTemporaryName(const std::filesystem::path& name, const std::filesystem::path& targetName);
// ".<name>.lock" beside the file (shortened by a hash where the name is long).
std::filesystem::path guardPath(const std::filesystem::path& file);

// Records a failed call in this thread's innermost FileFailureScope, if there is one; never throws.
void vFailureRecord(FileFailure::Call call, int code) noexcept;
// The code that the system gives a full disk (ENOSPC, ERROR_DISK_FULL): what the injected full
// disk of the tests fails with.
int diskFullCode() noexcept;

// What the test hooks (the testing namespaces of the headers) set.
// How many of `wanted` bytes the injected full disk still takes after `written` bytes of a file.
std::size_t writableBytes(std::size_t wanted, std::size_t written) noexcept;
std::function<void()>& beforeRenameHook();
std::function<void()>& afterRenameHook();
std::function<void()>& betweenOpenAndLockHook();
std::function<void()>& afterReadHook();
// The injected failure of identityAt (an errno value), if one is due; else 0.
int identityFailureTake() noexcept;
// The injected failure of descriptorLock (an errno value); 0 while there is none.
int lockFailureInjected() noexcept;

} // namespace zet::utilities::details
