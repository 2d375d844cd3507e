#pragma once
// Scoped test injections into the crash-safe file writer and the file reader: each runs another
// editor's work inside one window where it could get in between.

#include <functional>
#include <utility>

#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileSystem.h"

namespace zet::test {

// Installs a hook through `install` while it lives, and removes it at the end.
template <void (*install)(std::function<void()>)>
class ScopedHook {
public:
    explicit ScopedHook(std::function<void()> hook) { install(std::move(hook)); }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;
    ~ScopedHook() { install({}); }
};

// Just before each new file takes its name.
using BeforeRename = ScopedHook<&zet::utilities::testing::vBeforeRename>;
// Right after a new file took its name.
using AfterRename = ScopedHook<&zet::utilities::testing::vAfterRename>;
// After a file's bytes were read, before its stamp is known to the reader.
using AfterRead = ScopedHook<&zet::utilities::testing::vAfterRead>;

// Makes every file replacement and creation fail, as a full disk would, while it lives.
class FullDisk {
public:
    FullDisk() { zet::utilities::testing::vFailWritesAfter(0); }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    ~FullDisk() { zet::utilities::testing::vFailWritesAfter(-1); }
};

// `work` once, at the first call only: the other editor's own files go through the same hook.
inline std::function<void()> once(std::function<void()> work)
{
    return [work = std::move(work), boDone = false]() mutable {
        if (!std::exchange(boDone, true)) work();
    };
}

} // namespace zet::test
