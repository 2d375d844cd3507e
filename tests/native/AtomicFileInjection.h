#pragma once
// Scoped test injections into the crash-safe file writer.

#include <functional>
#include <utility>

#include "external/ZetUtilities/AtomicFile.h"

namespace zet::test {

// Runs `hook` just before each new file takes its name, while it lives: where another writer
// can get in between.
class BeforeRename {
public:
    explicit BeforeRename(std::function<void()> hook) { zet::utilities::testing::vBeforeRename(std::move(hook)); }
    BeforeRename(const BeforeRename&) = delete;
    BeforeRename& operator=(const BeforeRename&) = delete;
    ~BeforeRename() { zet::utilities::testing::vBeforeRename({}); }
};

} // namespace zet::test
