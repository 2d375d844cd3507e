// What every system shares of the crash-safe writing: the entry points over the system's
// boWriteFile, and the test hooks.
#include "external/ZetUtilities/AtomicFile.h"

#include "external/ZetUtilities/FileDetails.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string_view>

namespace zet::utilities {
namespace {

// The room left on the injected "full disk": content longer than this fails after this many
// bytes, shorter content fits. Negative: no injected failure.
std::atomic<long> g_failWritesAfter{-1};

ContentWriter writerOf(std::string_view content)
{
    return [content](ContentSink& sink) { return sink.boWrite(content); };
}

} // namespace

namespace details {

std::size_t writableBytes(std::size_t wanted, std::size_t written) noexcept
{
    // The injected full disk holds `failAfter` bytes of all the pieces together.
    if (const long failAfter = g_failWritesAfter.load(); failAfter >= 0) {
        const auto room = static_cast<std::size_t>(failAfter) > written ? static_cast<std::size_t>(failAfter) - written : 0;
        return std::min(wanted, room);
    }
    return wanted;
}

std::function<void()>& beforeRenameHook()
{
    static std::function<void()> hook;
    return hook;
}

std::function<void()>& afterRenameHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace details

bool boReplaceFile(const std::filesystem::path& target, std::string_view content, const BeforeReplace& beforeReplace)
{
    return details::boWriteFile(target, writerOf(content), beforeReplace, details::WriteMode::eReplace);
}

bool boReplaceFile(const std::filesystem::path& target, const ContentWriter& write, const BeforeReplace& beforeReplace)
{
    return details::boWriteFile(target, write, beforeReplace, details::WriteMode::eReplace);
}

bool boCreateFile(const std::filesystem::path& target, std::string_view content, const BeforeReplace& beforeReplace)
{
    return details::boWriteFile(target, writerOf(content), beforeReplace, details::WriteMode::eCreate);
}

namespace testing {

void vFailWritesAfter(long bytes)
{
    g_failWritesAfter.store(bytes < 0 ? -1 : bytes);
}

void vBeforeRename(std::function<void()> hook)
{
    details::beforeRenameHook() = std::move(hook);
}

void vAfterRename(std::function<void()> hook)
{
    details::afterRenameHook() = std::move(hook);
}

} // namespace testing

} // namespace zet::utilities
