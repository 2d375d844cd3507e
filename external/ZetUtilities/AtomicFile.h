#pragma once
// Crash-safe replacement of a file's whole content: the content goes to a temporary file in
// the same folder (created exclusively, with the target's permissions), which is flushed,
// fsynced and renamed over the target; then the folder is fsynced. Whatever fails, the target
// holds either its old or its new complete content, and no temporary file is left behind.

#include <filesystem>
#include <functional>
#include <string_view>

namespace zet::utilities {

// Called with the temporary file's descriptor once its content is durable, just before the
// rename; returning false abandons the replacement (the target stays untouched).
using BeforeReplace = std::function<bool(int descriptor)>;

bool boReplaceFile(const std::filesystem::path& target, std::string_view content,
                   const BeforeReplace& beforeReplace = {});

namespace testing {
// Makes the next replacements fail after `bytes` bytes of content were written, as a full disk
// would; a negative value turns the injection off. For tests only.
void vFailWritesAfter(long bytes);
} // namespace testing

} // namespace zet::utilities
