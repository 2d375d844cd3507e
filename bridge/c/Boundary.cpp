#include "bridge/c/Boundary.h"

#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "external/ZetString/ZetString.h"

namespace zet::bridge::c {

namespace {

using zet::str::WChar;
using zet::str::WString;

// The managed side's code units are UTF-16 everywhere; only Windows spells them wchar_t.
zet::str::WStringView unitsIn(const char16_t* units, int32_t length)
{
    if (length < 0) {
        throw StatusError(ZET_STATUS_REFUSED, "a text of negative length (" + std::to_string(length) + ")");
    }
    if (length == 0) {
        return {};
    }
    if (units == nullptr) {
        throw StatusError(ZET_STATUS_REFUSED,
                          "no text given (a null pointer) for a length of " + std::to_string(length));
    }
    return {reinterpret_cast<const WChar*>(units), static_cast<std::size_t>(length)};
}

// Text that became as many bytes as it has units is ASCII, which holds no surrogate: most ids
// are checked at no cost.
void vWellFormedCheck(zet::str::WStringView text, std::string_view sUtf8)
{
    if (sUtf8.size() == text.size()) {
        return;
    }
    if (const std::size_t at = zet::str::unpairedSurrogateAt(text); at != zet::str::WStringView::npos) {
        throw StatusError(ZET_STATUS_REFUSED,
                          "a text that is not UTF-16: an unpaired surrogate at code unit " + std::to_string(at));
    }
}

struct Failure {
    std::string type;
    std::string message;
    WString wideType;
    WString wideMessage;
};

// What a thread's calls leave for the caller to read: its last failure, and the string answer of
// its last call until its next one.
struct ThreadAnswers {
    Failure failure;
    WString result;
};

#if defined(_WIN32)
// A thread_local with a destructor is not safe here: mingw-w64 runs such destructors at a thread's
// end from one thread key and frees the emulated thread-local storage from another, in either
// order, so a host's worker thread could end in an access violation. The answers live on the heap
// instead, under a fiber-local index whose callback is handed the pointer itself.
void WINAPI vThreadAnswersFree(void* pAnswers) noexcept
{
    delete static_cast<ThreadAnswers*>(pAnswers);
}

class ThreadAnswersIndex {
public:
    ThreadAnswersIndex() : m_index(FlsAlloc(&vThreadAnswersFree))
    {
        if (m_index == FLS_OUT_OF_INDEXES) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "FlsAlloc");
        }
    }
    // Unloaded before the process ends: no thread may call into the library's code afterwards.
    ~ThreadAnswersIndex() { FlsFree(m_index); }
    ThreadAnswersIndex(const ThreadAnswersIndex&) = delete;
    ThreadAnswersIndex& operator=(const ThreadAnswersIndex&) = delete;

    ThreadAnswers& answers()
    {
        if (auto* pAnswers = static_cast<ThreadAnswers*>(FlsGetValue(m_index))) {
            return *pAnswers;
        }
        auto pMade = std::make_unique<ThreadAnswers>();
        if (!FlsSetValue(m_index, pMade.get())) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "FlsSetValue");
        }
        return *pMade.release();
    }

private:
    DWORD m_index;
};

ThreadAnswers& threadAnswers()
{
    static ThreadAnswersIndex s_index;
    return s_index.answers();
}
#else
ThreadAnswers& threadAnswers()
{
    thread_local ThreadAnswers tl_answers;
    return tl_answers;
}
#endif

std::string typeName(const std::type_info& type)
{
#if defined(__GNUG__)
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled) {
        return demangled.get();
    }
#endif
    return type.name();
}

template <class Handle>
void vHandleCheck(const Handle* pHandle, const char* what)
{
    if (pHandle == nullptr) {
        throw StatusError(ZET_STATUS_REFUSED, std::string("no ") + what + " given (a null handle)");
    }
    if (pHandle->releases != holder().releases()) {
        throw StatusError(ZET_STATUS_RELEASED, std::string("the administrator of this ") + what +
                                                   " was released (vAdminRelease); bind a new wrapper to the "
                                                   "current one");
    }
}

} // namespace

void vFailureSet(const std::type_info* pType, const char* message) noexcept
{
    try {
        Failure& failure = threadAnswers().failure;
        try {
            failure.type = pType != nullptr ? typeName(*pType) : "unknown";
            failure.message = message;
        } catch (...) {
            // Out of memory while describing a failure: it is reported without words.
            failure.type.clear();
            failure.message.clear();
        }
    } catch (...) {
        // Not even room for the thread's answers: the failure is reported without words.
    }
}

Utf8::Utf8(const char16_t* units, int32_t length, Malformed malformed)
{
    const zet::str::WStringView text = unitsIn(units, length);
    // A UTF-16 unit never takes more than three bytes of UTF-8.
    if (text.size() <= kInlineBytes / 3) {
        m_view = std::string_view(m_inline, zet::str::to_utf8Inline(text, m_inline, kInlineBytes));
    } else {
        m_heap = zet::str::to_utf8(text);
        m_view = m_heap;
    }
    if (malformed == Malformed::eRefused) {
        vWellFormedCheck(text, m_view);
    }
}

zet::cache::Level levelOf(int32_t level)
{
    if (level < zet::cache::iSys || level > zet::cache::iProject) {
        throw StatusError(ZET_STATUS_REFUSED,
                          "level " + std::to_string(level) + " is none of 0 (system), 1 (user) and 2 (project)");
    }
    return static_cast<zet::cache::Level>(level);
}

void vPlaceCheck(const void* pPlace)
{
    if (pPlace == nullptr) {
        throw StatusError(ZET_STATUS_REFUSED, "no place given for an answer (a null pointer)");
    }
}

void vRoomCheck(const void* buffer, int64_t capacity)
{
    if (capacity < 0) {
        throw StatusError(ZET_STATUS_REFUSED, "a buffer of negative capacity (" + std::to_string(capacity) + ")");
    }
    if (buffer == nullptr && capacity > 0) {
        throw StatusError(ZET_STATUS_REFUSED,
                          "no buffer given (a null pointer) for a capacity of " + std::to_string(capacity));
    }
}

zet::bridge::classification::AdminWrapper& wrapperOf(ZetAdminWrapper* wrapper)
{
    vHandleCheck(wrapper, "administrator wrapper");
    return wrapper->wrapper;
}

const zet::bridge::classification::AdminWrapper& wrapperOf(const ZetAdminWrapper* wrapper)
{
    vHandleCheck(wrapper, "administrator wrapper");
    return wrapper->wrapper;
}

const ZetCache& cacheHandleOf(const ZetCache* cache)
{
    vHandleCheck(cache, "cache");
    return *cache;
}

namespace {
std::function<void()> g_inCacheRead;
} // namespace

void testing::vInCacheRead(std::function<void()> hook)
{
    g_inCacheRead = std::move(hook);
}

void testing::vInCacheReadRun()
{
    if (g_inCacheRead) {
        g_inCacheRead();
    }
}

// An edit access keeps its administrator from being released, so only its presence is checked.
zet::classification::WriteAccess& accessOf(ZetWriteAccess* writeAccess)
{
    if (writeAccess == nullptr) {
        throw StatusError(ZET_STATUS_REFUSED, "no edit access given (a null handle)");
    }
    return writeAccess->access;
}

zet::bridge::ClassificationNative::AdminHolder& holder() noexcept
{
    return zet::bridge::ClassificationNative::adminInstance();
}

void vStringOut(std::string_view sUtf8, const char16_t** pUnits, int64_t* pLength)
{
    WString& result = threadAnswers().result;
    result = zet::str::to_utfWide(sUtf8);
    *pUnits = unitsOut(result);
    *pLength = static_cast<int64_t>(result.size());
}

IdsOut::IdsOut(char16_t* buffer, int64_t capacity) noexcept
    : m_buffer(buffer), m_capacity(buffer != nullptr && capacity > 0 ? static_cast<std::size_t>(capacity) : 0)
{
}

void IdsOut::vPutId(std::string_view id)
{
    constexpr std::size_t kPrefix = 2;
    const bool boRoom = m_needed + kPrefix <= m_capacity;
    const std::size_t start = m_needed + kPrefix;
    WChar* const pUnits = boRoom ? reinterpret_cast<WChar*>(m_buffer) + start : nullptr;
    const std::size_t units = zet::str::to_utfWideInline(id, pUnits, boRoom ? m_capacity - start : 0);
    if (units > std::numeric_limits<uint32_t>::max() || m_count == std::numeric_limits<int32_t>::max()) {
        throw std::length_error("an answer too large for one call");
    }
    if (boRoom && units <= m_capacity - start) {
        m_buffer[m_needed] = static_cast<char16_t>(units & 0xFFFF);
        m_buffer[m_needed + 1] = static_cast<char16_t>(units >> 16);
    }
    m_needed = start + units;
    ++m_count;
}

void IdsOut::vAnswer(int64_t* pNeeded, int32_t* pCount) const noexcept
{
    *pNeeded = static_cast<int64_t>(m_needed);
    *pCount = static_cast<int32_t>(m_count);
}

} // namespace zet::bridge::c

extern "C" {

void zet_failure_get(const char16_t** pType, int64_t* pTypeLength, const char16_t** pMessage,
                     int64_t* pMessageLength)
{
    if (pType == nullptr || pTypeLength == nullptr || pMessage == nullptr || pMessageLength == nullptr) {
        return;
    }
    static const zet::bridge::c::Failure s_none;
    const zet::bridge::c::Failure* pFailure = &s_none;
    try {
        zet::bridge::c::Failure& failure = zet::bridge::c::threadAnswers().failure;
        pFailure = &failure;
        try {
            failure.wideType = zet::str::to_utfWide(failure.type);
            failure.wideMessage = zet::str::to_utfWide(failure.message);
        } catch (...) {
            failure.wideType.clear();
            failure.wideMessage.clear();
        }
    } catch (...) {
        // No answers of this thread could be made, so there is no failure to tell either.
    }
    *pType = zet::bridge::c::unitsOut(pFailure->wideType);
    *pTypeLength = static_cast<int64_t>(pFailure->wideType.size());
    *pMessage = zet::bridge::c::unitsOut(pFailure->wideMessage);
    *pMessageLength = static_cast<int64_t>(pFailure->wideMessage.size());
}

} // extern "C"
