// What every system shares of the file-system calls: the content hash, the question of repeating
// times, and the test hooks.
#include "external/ZetUtilities/FileSystem.h"

#include "external/ZetUtilities/FileDetails.h"
#include "external/ZetString/ZetString.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace zet::utilities {
namespace {

// A file written within this long before it was read may be followed by another version with the
// same times: FAT stamps in two-second steps, ext3 and older ext4 in seconds, and the kernel's
// coarse clock or a file server's clock may lag the clock read here.
constexpr auto kTimesMayRepeatWithin = std::chrono::seconds(3);

std::atomic<int> g_lockFailure{0};
std::atomic<bool> g_boFolderLookForced{false};

// The innermost FileFailureScope of this thread.
thread_local FileFailureScope* t_pFailureScope = nullptr;

std::mutex g_identityFailuresMutex;
int g_identityFailures = 0;
int g_identityFailureError = 0;

} // namespace

FileFailureScope::FileFailureScope() noexcept : m_pOuter(std::exchange(t_pFailureScope, this)) {}

FileFailureScope::~FileFailureScope()
{
    t_pFailureScope = m_pOuter;
}

FileFailure FileFailureScope::taken(const std::filesystem::path& path) const
{
    FileFailure failure = m_failure;
    if (failure.boFailed()) failure.m_path = path;
    return failure;
}

void FileFailureScope::vRecord(FileFailure::Call call, int code) noexcept
{
    if (m_failure.boFailed()) return;
    m_failure.m_call = call;
    m_failure.m_code = code;
    try {
        m_failure.m_sText = sSystemErrorText(code);
    } catch (const std::bad_alloc&) {
        // The code alone still tells it.
        m_failure.m_sText.clear();
    }
}

void FileFailureScope::vRecord(FileFailure::Call call, const std::error_code& error) noexcept
{
    if (m_failure.boFailed()) return;
    m_failure.m_call = call;
    m_failure.m_code = error.value();
    try {
        m_failure.m_sText = error.message();
    } catch (const std::bad_alloc&) {
        m_failure.m_sText.clear();
    }
}

std::string FileFailure::sDescribe() const
{
    if (!boFailed()) return {};
    std::string text = m_sText.empty() ? "error " + std::to_string(m_code) : m_sText;
    if (!m_path.empty()) {
        // In the system's own separators throughout, as a person would type it there.
        std::filesystem::path shown = m_path;
        text.append(" (").append(zet::str::utf8FromPath(shown.make_preferred())).append(")");
    }
    return text;
}

namespace details {

void vFailureRecord(FileFailure::Call call, int code) noexcept
{
    if (t_pFailureScope != nullptr) t_pFailureScope->vRecord(call, code);
}

std::function<void()>& afterReadHook()
{
    static std::function<void()> hook;
    return hook;
}

int identityFailureTake() noexcept
{
    std::lock_guard lock(g_identityFailuresMutex);
    if (g_identityFailures <= 0) return 0;
    --g_identityFailures;
    return g_identityFailureError;
}

int lockFailureInjected() noexcept
{
    return g_lockFailure.load();
}

bool boFolderLookForced() noexcept
{
    return g_boFolderLookForced.load();
}

} // namespace details

namespace {

// A block's hash, taken in four independent lanes of eight bytes each, so that the multiplications
// overlap: several times the speed of std::hash, which every read and every save of a level file
// pays on all of its bytes. Only this process compares such hashes, so their values need not be
// the same from one version of the library to the next.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;

std::uint64_t wordAt(const char* p) noexcept
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

std::uint64_t laneRound(std::uint64_t lane, std::uint64_t word) noexcept
{
    return std::rotl(lane + word * kPrime2, 31) * kPrime1;
}

std::uint64_t blockHash(std::string_view block) noexcept
{
    const char* p = block.data();
    const char* const end = p + block.size();
    std::uint64_t hash = kPrime4 + block.size();
    if (block.size() >= 32) {
        std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
        for (; end - p >= 32; p += 32) {
            for (int lane = 0; lane < 4; ++lane) {
                lanes[lane] = laneRound(lanes[lane], wordAt(p + 8 * lane));
            }
        }
        hash = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
        for (const std::uint64_t lane : lanes) {
            hash = (hash ^ laneRound(0, lane)) * kPrime1 + kPrime4;
        }
        hash += block.size();
    }
    for (; end - p >= 8; p += 8) {
        hash = std::rotl(hash ^ laneRound(0, wordAt(p)), 27) * kPrime1 + kPrime4;
    }
    for (; p != end; ++p) {
        hash = std::rotl(hash ^ (static_cast<unsigned char>(*p) * kPrime3), 11) * kPrime1;
    }
    // Every input bit reaches every output bit.
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    return hash ^ (hash >> 32);
}

} // namespace

void ContentHash::vBlock(std::string_view block) noexcept
{
    const std::size_t hash = static_cast<std::size_t>(blockHash(block));
    m_value ^= hash + 0x9E3779B97F4A7C15ULL + (m_value << 6) + (m_value >> 2);
}

std::size_t contentHash(std::string_view bytes) noexcept
{
    ContentHash hash;
    do {
        const std::string_view block = bytes.substr(0, ContentHash::kBlock);
        hash.vBlock(block);
        bytes.remove_prefix(block.size());
    } while (!bytes.empty());
    return hash.value();
}

FileError exactNameAt(const std::filesystem::path& path, std::filesystem::path* pOther) noexcept
{
    try {
        if (!path.has_filename()) return FileError::eMissing;
        std::filesystem::path name;
        if (const FileError error = details::entryNameGet(path, name); error != FileError::eNone) return error;
        if (name.native() == path.filename().native()) return FileError::eNone;
        if (pOther != nullptr) *pOther = std::move(name);
        return FileError::eOtherName;
    } catch (...) {
        return FileError::eFailed;
    }
}

std::filesystem::file_time_type fileClockNow() noexcept
{
    return std::filesystem::file_time_type::clock::now();
}

bool boTimesMayRepeat(const FileIdentity& identity, std::filesystem::file_time_type seen) noexcept
{
    const auto youngest = std::max(identity.m_lastWriteTime, identity.m_statusChangeTime);
    // Times so old that the difference would not fit are no question.
    if (youngest < seen - std::chrono::hours(24 * 365)) return false;
    return seen - youngest < kTimesMayRepeatWithin;
}

namespace testing {

void vAfterRead(std::function<void()> hook)
{
    details::afterReadHook() = std::move(hook);
}

void vLockFails(int error)
{
    g_lockFailure.store(error);
}

void vFolderLookAlways(bool boAlways)
{
    g_boFolderLookForced.store(boAlways);
}

void vIdentityFails(int count, int error)
{
    std::lock_guard lock(g_identityFailuresMutex);
    g_identityFailures = count;
    g_identityFailureError = error;
}

} // namespace testing

} // namespace zet::utilities
