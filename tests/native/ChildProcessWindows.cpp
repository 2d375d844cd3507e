// Windows: the helper runs through CreateProcessW with its standard output on a pipe.
#include "tests/native/ChildProcess.h"

#include "external/ZetString/ZetString.h"
#include "tests/native/CommandLineWindows.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <windows.h>

namespace zet::test {
namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// The handles of the process; pid() stays the number the other tests print.
struct Handles {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
};

// The header keeps a descriptor and a process id; Windows needs two handles, kept here by id for
// the few children alive at once.
Handles& handlesOf(pid_t pid)
{
    // The lock covers the lookup alone. The reference stays usable after it, because a std::map
    // does not move its entries when others are added. An id not seen before gets an entry with
    // null handles.
    static std::mutex mutex;
    static std::map<pid_t, Handles> table;
    std::lock_guard lock(mutex);
    return table[pid];
}

} // namespace

std::string helperPath(const std::string& sHelper)
{
    return std::string(ZET_HELPER_DIR) + "/" + sHelper + ".exe";
}

ChildProcess::ChildProcess(const std::string& sHelper, const std::vector<std::string>& arguments,
                           const std::optional<std::vector<std::string>>& environment)
{
    const std::wstring program = str::to_utfWide(helperPath(sHelper));
    // The program comes first on the command line too, since the helper takes its argv[0] from
    // there. CreateProcessW may write into this buffer, so it gets the string's own mutable data.
    std::wstring commandLine = commandLineArgument(program);
    for (const std::string& argument : arguments) {
        commandLine += L" " + commandLineArgument(str::to_utfWide(argument));
    }
    std::wstring block;
    if (environment) {
        // Each entry ends with a zero and one more zero ends the block: "A=1" and "B=2" become
        // A=1, 0, B=2, 0, 0. The wide text is why CREATE_UNICODE_ENVIRONMENT is passed below.
        for (const std::string& entry : *environment) block += str::to_utfWide(entry) + L'\0';
        block += L'\0';
    }

    // Both ends start inheritable; the read end then loses the flag, so that the child receives
    // just the end it writes to.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) fail("CreatePipe");
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // With this flag the child takes its three standard handles from here, so error and input must
    // be filled in as well.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT, environment ? block.data() : nullptr, nullptr,
                                          &startup, &process);
    ::CloseHandle(writeEnd);
    // Our write end is closed before this check: while it was open, the pipe would not report its
    // end to readLine.
    if (!started) {
        ::CloseHandle(readEnd);
        fail("CreateProcessW");
    }
    ::CloseHandle(process.hThread);
    m_pid = static_cast<pid_t>(process.dwProcessId);
    handlesOf(m_pid) = Handles{process.hProcess, readEnd};
}

ChildProcess::~ChildProcess()
{
    Handles& handles = handlesOf(m_pid);
    // 137 is 128 + 9, the code a child killed by SIGKILL gives on the POSIX side. TerminateProcess
    // does not wait for the end, so wait does.
    if (!m_reaped) {
        ::TerminateProcess(handles.process, 137);
        wait();
    }
    ::CloseHandle(handles.output);
    ::CloseHandle(handles.process);
    handles = Handles{};
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const HANDLE output = handlesOf(m_pid).output;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            // Text-mode output ends lines with "\r\n"; dropping the '\r' gives tests the same line
            // as elsewhere.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        DWORD available = 0;
        if (!::PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt; // ended
        // ReadFile on an empty pipe would block past the deadline, so the loop looks, sleeps
        // briefly and looks again. Bytes already there are read even after the deadline.
        if (available == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        char chunk[4096];
        DWORD got = 0;
        // Asking for no more than `available` keeps the read from blocking: 5000 waiting bytes are
        // taken as 4096, then 904.
        if (!::ReadFile(output, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) || got == 0) {
            return std::nullopt;
        }
        m_buffer.append(chunk, got);
    }
}

std::vector<std::string> ChildProcess::readAllLines(std::chrono::milliseconds timeout)
{
    // The timeout starts anew for each line, so the whole call may take longer.
    std::vector<std::string> lines;
    while (std::optional<std::string> line = readLine(timeout)) lines.push_back(std::move(*line));
    return lines;
}

// Windows has no signals: any of them ends the process as SIGKILL would.
void ChildProcess::vSignal(int signal)
{
    if (!m_reaped) ::TerminateProcess(handlesOf(m_pid).process, static_cast<UINT>(128 + signal));
}

int ChildProcess::wait()
{
    if (m_reaped) return m_exit;
    const HANDLE process = handlesOf(m_pid).process;
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    m_reaped = true;
    // The code given to TerminateProcess comes back here: vSignal(15) leads to 143.
    m_exit = static_cast<int>(code);
    return m_exit;
}

} // namespace zet::test
