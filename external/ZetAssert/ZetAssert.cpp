/*
 * Routes assertion records to the installed handler set, or prints them when there is none and the
 * environment enabled the sink. A check asks isEnabled first, then passes its record to addAssert.
 * Scoped handler objects swap their set into one shared state and put the previous one back on
 * destruction, so nested scopes must end in reverse order.
 */
#include "external/ZetAssert/ZetAssert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace zet::assert {
namespace {

bool environmentEnables()
{
    // Read once, on the first call, so later changes to the variable have no effect. Only the
    // exact text 1 counts; "true" leaves the sink off.
    static const bool enabled = [] {
        const char* value = std::getenv("ZET_ASSERT");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return enabled;
}

// The handler set is swapped under a mutex and read as a shared copy, so a handler that is
// being replaced on one thread can still finish a call on another.
struct HandlerState {
    std::mutex mutex;
    std::shared_ptr<const AssertFunctions> current;
    // Mirrors whether current is set, so isEnabled can answer without the mutex.
    std::atomic<bool> installed{false};
};

HandlerState& state()
{
    static HandlerState instance;
    return instance;
}

std::shared_ptr<const AssertFunctions> exchange(std::shared_ptr<const AssertFunctions> next)
{
    HandlerState& s = state();
    std::lock_guard lock(s.mutex);
    s.installed.store(next != nullptr, std::memory_order_release);
    // The old set leaves through the return value, so it is not destroyed while the lock is held.
    std::swap(s.current, next);
    return next;
}

void printRecord(const AssertInfo& info) noexcept
{
    std::fprintf(stderr, "zet assert: type=%d message=\"%.*s\" function=%.*s file=%.*s line=%d\n",
                 static_cast<int>(info.type()), static_cast<int>(info.message().size()), info.message().data(),
                 static_cast<int>(info.function().size()), info.function().data(),
                 static_cast<int>(info.fileName().size()), info.fileName().data(), static_cast<int>(info.lineNo()));
}

} // namespace

AssertInfoWrapper::AssertInfoWrapper(const AssertInfo& info)
    : m_message(info.message()), m_function(info.function()), m_fileName(info.fileName()),
      m_info(info.type(), m_message, m_function, m_fileName, info.lineNo())
{
}

// A memberwise copy would leave m_info viewing the other object's strings.
AssertInfoWrapper::AssertInfoWrapper(const AssertInfoWrapper& assertInfoWrapper)
    : m_message(assertInfoWrapper.m_message), m_function(assertInfoWrapper.m_function),
      m_fileName(assertInfoWrapper.m_fileName),
      m_info(assertInfoWrapper.m_info.type(), m_message, m_function, m_fileName, assertInfoWrapper.m_info.lineNo())
{
}

AssertInfoWrapper& AssertInfoWrapper::operator=(const AssertInfoWrapper& assertInfoWrapper)
{
    if (this != &assertInfoWrapper) {
        m_message = assertInfoWrapper.m_message;
        m_function = assertInfoWrapper.m_function;
        m_fileName = assertInfoWrapper.m_fileName;
        // Rebuilt last, because assigning the strings may move their buffers.
        m_info = AssertInfo(assertInfoWrapper.m_info.type(), m_message, m_function, m_fileName,
                            assertInfoWrapper.m_info.lineNo());
    }
    return *this;
}

AssertFunctionRestoreHandler::AssertFunctionRestoreHandler(AssertFunctions functions)
    : m_previous(exchange(std::make_shared<const AssertFunctions>(std::move(functions))))
{
}

AssertFunctionRestoreHandler::~AssertFunctionRestoreHandler()
{
    exchange(std::move(m_previous));
}

AssertFunctionOne::AssertFunctionOne(AssertFunction function)
    : AssertFunctionRestoreHandler(AssertFunctions{std::move(function), {}})
{
}

bool Assert::isEnabled() noexcept
{
    return state().installed.load(std::memory_order_acquire) || environmentEnables();
}

void Assert::addAssert(const AssertInfo& info) noexcept
{
    // Copied under the lock but called after it, so a handler can itself report or install
    // handlers without deadlock.
    std::shared_ptr<const AssertFunctions> handlers;
    {
        HandlerState& s = state();
        std::lock_guard lock(s.mutex);
        handlers = s.current;
    }
    if (!handlers) {
        // The handlers may have been removed since the check asked isEnabled; the record is then
        // dropped unless the environment wants it.
        if (environmentEnables()) {
            printRecord(info);
        }
        return;
    }
    const auto found = handlers->byType.find(info.type());
    // An entry with an empty function silences its type: it is found, so the default is not tried.
    const AssertFunction& handler = found != handlers->byType.end() ? found->second : handlers->defaultFunction;
    if (!handler) {
        return;
    }
    try {
        handler(info);
    } catch (...) {
        // A report must never change the outcome of the operation that made it.
    }
}

} // namespace zet::assert
