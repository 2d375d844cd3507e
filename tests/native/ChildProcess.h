#pragma once
// Runs a helper program of ZET_HELPER_DIR as a separate process, for what only another process
// can show: locks held elsewhere, a holder killed at a random moment, a fresh environment.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zet::test {

class ChildProcess {
public:
    // `environment` holds "NAME=value" entries that replace ours wholly; nullopt keeps ours.
    ChildProcess(const std::string& sHelper, const std::vector<std::string>& arguments,
                 const std::optional<std::vector<std::string>>& environment = std::nullopt);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills and reaps the child if it still runs, so a failing test leaves no process behind.
    ~ChildProcess();

    pid_t pid() const noexcept { return m_pid; }
    // The next line of the child's standard output, without its end; nullopt when the output
    // ended or nothing complete arrived within `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Every line until the output ends (the child exits).
    std::vector<std::string> readAllLines(std::chrono::milliseconds timeout);
    void vSignal(int signal);
    // The exit code, or 128 + the signal that ended it.
    int wait();

private:
    pid_t m_pid = -1;
    int m_output = -1;
    bool m_reaped = false;
    int m_exit = 0;
    std::string m_buffer;
};

std::string helperPath(const std::string& sHelper);

} // namespace zet::test
