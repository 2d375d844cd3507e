// What every system shares of the crash-safe writing: the entry points over the system's
// boWriteFile, the names of temporary files, the sweep of dead writers' files, and the test hooks.
#include "external/ZetUtilities/AtomicFile.h"

#include "external/ZetUtilities/FileDetails.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace zet::utilities {
namespace {

// The room left on the injected "full disk": content longer than this fails after this many
// bytes, shorter content fits. Negative: no injected failure.
std::atomic<long> g_failWritesAfter{-1};
std::atomic<long> g_temporariesAgedBy{0};

ContentWriter writerOf(std::string_view content)
{
    return [content](ContentSink& sink) { return sink.boWrite(content); };
}

// A temporary file this old whose lock is free belongs to no live writer.
constexpr auto kStaleTemporaryAge = std::chrono::seconds(60);

constexpr std::size_t kNameBytes = 255;
constexpr std::size_t kTemporaryDigits = 16;
constexpr char kDigits[] = "0123456789abcdef";

std::string utf8Of(const std::filesystem::path& name)
{
    const std::u8string units = name.u8string();
    return std::string(units.begin(), units.end());
}

std::filesystem::path pathOfUtf8(const std::string& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The name with `suffix` appended, its front shortened (never inside a character) so that the
// whole stays within a file name's 255 bytes, which also keeps it within 255 UTF-16 units.
std::string nameWithin(const std::filesystem::path& name, std::string_view prefix, std::string_view suffix)
{
    const std::string whole = utf8Of(name);
    std::size_t keep = std::min(whole.size(), kNameBytes - prefix.size() - suffix.size());
    while (keep > 0 && keep < whole.size() && (static_cast<unsigned char>(whole[keep]) & 0xC0) == 0x80) --keep;
    // Appended, not concatenated: g++ 12 at -O2 misreads `"." + string` as an overlapping copy.
    std::string result(prefix);
    return result.append(whole, 0, keep).append(suffix);
}

std::string hexDigits(std::uint64_t value)
{
    std::string digits;
    for (std::size_t i = 0; i < kTemporaryDigits; ++i, value >>= 4) {
        digits += kDigits[value & 0xF];
    }
    return digits;
}

// ".<name>.tmp-": the start of every temporary file name of the target's.
std::string temporaryPrefix(const std::filesystem::path& targetName)
{
    std::string pattern(".tmp-");
    std::string prefix = nameWithin(targetName, ".", pattern.append(kTemporaryDigits, '0'));
    prefix.resize(prefix.size() - kTemporaryDigits);
    return prefix;
}

// The temporary file's two descriptors (see temporaryKeeper); on every way out of boWriteFile, an
// exception from the hook included, both are closed and the file is removed unless it took the
// target's name.
class TemporaryFile {
public:
    TemporaryFile(std::filesystem::path path, int writer) noexcept : m_path(std::move(path)), m_writer(writer) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        details::vDescriptorClose(m_keeper);
        details::vDescriptorClose(m_writer);
        if (!m_boRenamed) details::boRemove(m_path);
    }
    const std::filesystem::path& path() const noexcept { return m_path; }
    int& writer() noexcept { return m_writer; }
    int keeper() noexcept
    {
        if (m_keeper < 0) m_keeper = details::temporaryKeeper(m_path, m_writer);
        return m_keeper;
    }
    void vRenamed() noexcept { m_boRenamed = true; }

private:
    std::filesystem::path m_path;
    int m_writer;
    int m_keeper = -1;
    bool m_boRenamed = false;
};

} // namespace

namespace details {

bool boWriteFile(const std::filesystem::path& target, const ContentWriter& write, const BeforeReplace& beforeReplace,
                 WriteMode mode)
{
    const std::filesystem::path targetName = target.filename();
    if (targetName.empty() || targetName == "." || targetName == "..") return false;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");

    WriteTarget existing;
    switch (targetExamine(target, existing)) {
    case TargetAnswer::eAbsent:
        break;
    case TargetAnswer::eReplaceable:
        if (mode == WriteMode::eCreate) return false;
        break;
    case TargetAnswer::eRefused:
        return false;
    }

    int writer = -1;
    std::filesystem::path temporaryPath;
    for (int attempt = 0; attempt < 16 && writer < 0; ++attempt) {
        temporaryPath = folder / temporaryName(targetName);
        bool boNameTaken = false;
        writer = temporaryCreate(temporaryPath, boNameTaken);
        if (writer < 0 && !boNameTaken) return false;
    }
    if (writer < 0) return false;
    TemporaryFile temporary(std::move(temporaryPath), writer);
    // Locked while it lives, so that a later writer can tell it from one whose writer died (see
    // vStaleTemporariesRemove). Where the file system cannot lock, it is written all the same,
    // unless the hook is to keep it locked.
    const int keeper = temporary.keeper();
    if ((keeper < 0 || descriptorLock(keeper, true) != LockAnswer::eTaken) && beforeReplace) return false;
    if (existing.m_boExists && !boAttributesKeep(temporary.writer(), existing)) return false;
    ContentSink sink(temporary.writer());
    if (!write(sink) || !sink.boGood() || !boStampLater(temporary.writer(), existing) || !boFlush(temporary.writer())) {
        return false;
    }
    if (beforeReplace && !beforeReplace(keeper)) return false;
    if (beforeRenameHook()) beforeRenameHook()();
    switch (nameTake(temporary.path(), temporary.writer(), target, mode)) {
    case NameTaken::eNot:
        return false;
    case NameTaken::eRenamed:
        temporary.vRenamed();
        break;
    case NameTaken::eLinked:
        break;
    }
    if (afterRenameHook()) afterRenameHook()();
    // The target holds the new content from here on, whatever happens next; a failed folder sync
    // only leaves the rename's durability to the file system's next commit.
    vFolderSync(folder);
    return true;
}

std::filesystem::path temporaryName(const std::filesystem::path& targetName)
{
    return pathOfUtf8(temporaryPrefix(targetName) + hexDigits(randomNumber()));
}

bool boIsTemporaryName(const std::filesystem::path& name, const std::filesystem::path& targetName)
{
    const std::string prefix = temporaryPrefix(targetName);
    const std::string candidate = utf8Of(name);
    return candidate.size() == prefix.size() + kTemporaryDigits && candidate.starts_with(prefix) &&
           candidate.find_first_not_of(kDigits, prefix.size()) == std::string::npos;
}

std::filesystem::path guardPath(const std::filesystem::path& file)
{
    static constexpr std::string_view kSuffix = ".lock";
    const std::filesystem::path name = file.filename();
    const std::string whole = utf8Of(name);
    if (1 + whole.size() + kSuffix.size() <= kNameBytes) {
        return file.parent_path() / pathOfUtf8(std::string(".").append(whole).append(kSuffix));
    }
    // Shortened: the whole name's hash keeps two long names that share their front apart.
    std::string suffix(1, '.');
    suffix.append(hexDigits(contentHash(whole))).append(kSuffix);
    return file.parent_path() / pathOfUtf8(nameWithin(name, ".", suffix));
}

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

void vStaleTemporariesRemove(const std::filesystem::path& target)
{
    FileFailure ignored;
    vStaleTemporariesRemove(target, ignored);
}

void vStaleTemporariesRemove(const std::filesystem::path& target, FileFailure& failure)
{
    // A scope of its own: what the sweep meets is no failure of the write that follows it.
    FileFailureScope scope;
    const std::filesystem::path targetName = target.filename();
    if (targetName.empty()) return;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const auto now = fileClockNow() + std::chrono::seconds(g_temporariesAgedBy.load());
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path path = entries->path();
        if (!details::boIsTemporaryName(path.filename(), targetName)) continue;
        const int descriptor = details::temporaryOpen(path);
        if (descriptor < 0) continue;
        // Its age by its own status-change time, which the system sets whenever the file's
        // content or times change: never a time copied from the level file, which a writer gives
        // the new file and which may lie in the future. Young ones may still be between their
        // creation and their lock; a live writer's is locked.
        FileIdentity opened;
        if (boIdentityOf(descriptor, opened) && opened.m_statusChangeTime + kStaleTemporaryAge < now &&
            descriptorLock(descriptor, true) == LockAnswer::eTaken && details::boNamesOpenFile(path, descriptor)) {
            details::boRemove(path);
        }
        details::vDescriptorClose(descriptor);
    }
    if (error) scope.vRecord(FileFailure::Call::eSweep, error);
    failure = scope.taken(folder);
}

namespace testing {

void vFailWritesAfter(long bytes)
{
    g_failWritesAfter.store(bytes < 0 ? -1 : bytes);
}

void vTemporariesAgedBy(long seconds)
{
    g_temporariesAgedBy.store(seconds);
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
