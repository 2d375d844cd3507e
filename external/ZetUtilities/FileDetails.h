#pragma once
// Between the half of the file utilities that every system shares (*Common.cpp) and each
// system's own: FileLock.cpp, AtomicFile.cpp and FileSystem.cpp on POSIX, *Windows.cpp on Windows.

#include <cstddef>
#include <filesystem>
#include <functional>

#include "external/ZetUtilities/AtomicFile.h"

namespace zet::utilities::details {

enum class WriteMode {
    eReplace, // whatever has the name is replaced
    eCreate,  // nothing that has the name, or gets it meanwhile, is ever replaced
};

// The system's one protocol behind replacing and creating.
bool boWriteFile(const std::filesystem::path& target, const ContentWriter& write, const BeforeReplace& beforeReplace,
                 WriteMode mode);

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
