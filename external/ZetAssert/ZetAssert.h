#pragma once
// Process-wide assertion sink. Off by default; ZET_ASSERT=1 in the environment prints every
// record as one line on standard error, and an installed handler receives the records for the
// lifetime of its scope. Every member may be called from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zet {

// Runs a callable when the scope ends, unless dismissed.
class ScopeGuard {
public:
    explicit ScopeGuard(std::function<void()> onExit) : m_onExit(std::move(onExit)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard()
    {
        if (m_onExit) {
            m_onExit();
        }
    }
    void dismiss() noexcept { m_onExit = nullptr; }

private:
    std::function<void()> m_onExit;
};

} // namespace zet

namespace zet::assert {

enum class Type : std::int32_t {
    eAssert = 0,
    eWarning = 1,
    eInfo = 2,
};

// Refers to its texts without owning them: a record built by a check points at literals.
class AssertInfo {
public:
    constexpr AssertInfo(Type type, std::string_view message, std::string_view function,
                         std::string_view fileName, std::int32_t lineNo) noexcept
        : m_type(type), m_message(message), m_function(function), m_fileName(fileName), m_lineNo(lineNo)
    {
    }

    constexpr Type type() const noexcept { return m_type; }
    constexpr std::string_view message() const noexcept { return m_message; }
    constexpr std::string_view function() const noexcept { return m_function; }
    constexpr std::string_view fileName() const noexcept { return m_fileName; }
    constexpr std::int32_t lineNo() const noexcept { return m_lineNo; }

private:
    Type m_type;
    std::string_view m_message;
    std::string_view m_function;
    std::string_view m_fileName;
    std::int32_t m_lineNo;
};

// An owning copy of a record, for handlers that keep records beyond the call.
class AssertInfoWrapper {
public:
    explicit AssertInfoWrapper(const AssertInfo& info);
    AssertInfoWrapper(const AssertInfoWrapper& assertInfoWrapper);
    AssertInfoWrapper& operator=(const AssertInfoWrapper& assertInfoWrapper);
    ~AssertInfoWrapper() = default;

    const AssertInfo* operator->() const noexcept { return &m_info; }
    const AssertInfo& info() const noexcept { return m_info; }

private:
    std::string m_message;
    std::string m_function;
    std::string m_fileName;
    AssertInfo m_info;
};

// A handler receives one record per violated check.
using AssertFunction = std::function<void(const AssertInfo&)>;

// Handlers by assertion type; a record whose type has no handler goes to the default one.
struct AssertFunctions {
    AssertFunction defaultFunction;
    std::map<Type, AssertFunction> byType;
};

// Installs a set of handlers for the lifetime of this object and restores the previous ones
// on exit. While any handler is installed, the sink is enabled.
class AssertFunctionRestoreHandler {
public:
    explicit AssertFunctionRestoreHandler(AssertFunctions functions);
    AssertFunctionRestoreHandler(const AssertFunctionRestoreHandler&) = delete;
    AssertFunctionRestoreHandler& operator=(const AssertFunctionRestoreHandler&) = delete;
    ~AssertFunctionRestoreHandler();

private:
    std::shared_ptr<const AssertFunctions> m_previous;
};

// The common case: one handler for every type, scoped.
class AssertFunctionOne : public AssertFunctionRestoreHandler {
public:
    explicit AssertFunctionOne(AssertFunction function);
};

class Assert {
public:
    // Whether checks are to be evaluated now; asked afresh at every check.
    static bool isEnabled() noexcept;
    // Hands one record to the installed handler, or prints it when only ZET_ASSERT enabled the
    // sink. Never throws; a throwing handler is contained.
    static void addAssert(const AssertInfo& info) noexcept;
};

} // namespace zet::assert
