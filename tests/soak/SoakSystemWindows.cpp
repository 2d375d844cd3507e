// Windows: the journal through a handle, workers by CreateProcessW, kills by TerminateProcess with
// an exit code of their own (a crash ends a process with an exception code instead).
#include "tests/soak/SoakSystem.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include <windows.h>

#include "external/ZetString/ZetString.h"
#include "tests/native/CommandLineWindows.h"

namespace zet::soak {
namespace {

// What a kill leaves as the exit code: 128 + SIGKILL, as a shell would tell it.
constexpr UINT kKilled = 137;

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s failed: error %lu\n", what, ::GetLastError());
    std::exit(2);
}

// The workers alive, by process id.
std::map<ProcessId, HANDLE>& children()
{
    static std::map<ProcessId, HANDLE> table;
    return table;
}

// A worker asks to be killed through an event of its own, which the parent waits on beside the
// workers and answers with TerminateProcess. Under Wine a process that terminates itself from a
// second thread, while its first thread works in the library, now and then hangs in
// TerminateProcess for good; a kill from outside always lands.
std::wstring killEventName(DWORD process)
{
    return L"Local\\zet-soak-kill-" + std::to_wstring(process);
}

std::map<ProcessId, HANDLE>& killRequests()
{
    static std::map<ProcessId, HANDLE> table;
    return table;
}

} // namespace

AppendFile::AppendFile(const std::filesystem::path& path)
    : m_handle(reinterpret_cast<std::intptr_t>(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)))
{
    if (handleOf(m_handle) == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "%s: ", path.string().c_str());
        fail("CreateFileW");
    }
}

AppendFile::~AppendFile()
{
    ::CloseHandle(handleOf(m_handle));
}

void AppendFile::vAppend(std::string_view text)
{
    while (!text.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handleOf(m_handle), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
            fail("journal WriteFile");
        }
        text.remove_prefix(written);
    }
}

void AppendFile::vSync()
{
    if (!::FlushFileBuffers(handleOf(m_handle))) {
        fail("journal FlushFileBuffers");
    }
}

namespace {

std::wstring ownPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            fail("GetModuleFileNameW");
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

ProcessId start(const std::filesystem::path& given, const std::vector<std::string>& arguments)
{
    const std::wstring program = given.empty() ? ownPath() : given.wstring();
    std::wstring commandLine = zet::test::commandLineArgument(program);
    for (const std::string& argument : arguments) {
        commandLine += L" " + zet::test::commandLineArgument(zet::str::to_utfWide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Suspended until its kill event exists, so that it can never ask before the parent listens.
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                          nullptr, &startup, &process)) {
        fail("CreateProcessW");
    }
    const HANDLE request = ::CreateEventW(nullptr, FALSE, FALSE, killEventName(process.dwProcessId).c_str());
    if (request == nullptr) {
        fail("CreateEventW");
    }
    ::ResumeThread(process.hThread);
    ::CloseHandle(process.hThread);
    children()[process.dwProcessId] = process.hProcess;
    killRequests()[process.dwProcessId] = request;
    return process.dwProcessId;
}

std::optional<Ending> endingWait(std::chrono::milliseconds timeout)
{
    // Each worker's process and its kill event, side by side.
    std::vector<HANDLE> handles;
    std::vector<ProcessId> ids;
    for (const auto& [id, handle] : children()) {
        if (handles.size() + 2 > MAXIMUM_WAIT_OBJECTS) {
            break; // the rest are looked at once one of these ended
        }
        handles.push_back(handle);
        handles.push_back(killRequests().at(id));
        ids.push_back(id);
    }
    if (handles.empty()) {
        return std::nullopt;
    }
    const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                 static_cast<DWORD>(timeout.count()));
    if (woken == WAIT_TIMEOUT) {
        return std::nullopt;
    }
    if (woken >= WAIT_OBJECT_0 + handles.size()) {
        fail("WaitForMultipleObjects");
    }
    const std::size_t index = (woken - WAIT_OBJECT_0) / 2;
    if ((woken - WAIT_OBJECT_0) % 2 == 1) {
        ::TerminateProcess(handles[2 * index], kKilled);
        return std::nullopt; // its ending is told by the next wait
    }
    const HANDLE ended = handles[2 * index];
    ::CloseHandle(killRequests().at(ids[index]));
    killRequests().erase(ids[index]);
    DWORD code = 0;
    ::GetExitCodeProcess(ended, &code);
    ::CloseHandle(ended);
    children().erase(ids[index]);
    Ending ending;
    ending.process = ids[index];
    ending.boKilled = code == kKilled;
    ending.boClean = code == 0;
    char how[64];
    std::snprintf(how, sizeof how, code >= 0xC0000000u ? "exception %08lx" : "exit code %lu", code);
    ending.sHow = how;
    return ending;
}

void vKill(ProcessId process)
{
    const auto found = children().find(process);
    if (found != children().end()) {
        ::TerminateProcess(found->second, kKilled);
    }
}

void vKillSelf()
{
    const HANDLE request = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, killEventName(::GetCurrentProcessId()).c_str());
    if (request != nullptr && ::SetEvent(request)) {
        for (;;) {
            ::Sleep(INFINITE); // the parent ends this process
        }
    }
    // Started by another program: no one to ask.
    ::TerminateProcess(::GetCurrentProcess(), kKilled);
    std::_Exit(static_cast<int>(kKilled)); // not reached
}

std::tm utcOf(std::time_t seconds)
{
    std::tm tm{};
    ::gmtime_s(&tm, &seconds);
    return tm;
}

// MoveFileExW replaces, but exchanges nothing.
bool boExchange(const std::filesystem::path&, const std::filesystem::path&)
{
    return false;
}

} // namespace zet::soak
