/*
 * Starts a helper with posix_spawn, its standard output on a pipe, and collects its lines and exit
 * code. The constructor sets the process id and the read end that the other methods use; readLine
 * moves bytes from that pipe through m_buffer, where a partial line waits for the next call. Once
 * wait has reaped the child, m_reaped keeps vSignal, the destructor and wait itself from using the
 * process id again.
 */
#include "tests/native/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zet::test {
namespace {

// The result points into the strings of `texts`, so they must outlive it and stay unchanged. The
// closing null is how posix_spawn finds the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

[[noreturn]] void fail(const char* what, int error)
{
    throw std::system_error(error, std::generic_category(), what);
}

// A cross build's helpers are programs of the target: they start through the emulator that runs
// the tests (its command, its words joined by '|').
std::vector<std::string> launcher()
{
    std::vector<std::string> words;
#ifdef ZET_HELPER_EMULATOR
    const std::string command = ZET_HELPER_EMULATOR;
    for (std::size_t begin = 0;;) {
        const std::size_t end = command.find('|', begin);
        // At the last word `end` is npos and the huge count takes the rest. For "run|-x" the first
        // turn gives "run" and begin 4, the second "-x".
        words.push_back(command.substr(begin, end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
#endif
    return words;
}

} // namespace

std::string helperPath(const std::string& sHelper)
{
    return std::string(ZET_HELPER_DIR) + "/" + sHelper;
}

ChildProcess::ChildProcess(const std::string& sHelper, const std::vector<std::string>& arguments,
                           const std::optional<std::vector<std::string>>& environment)
{
    std::vector<std::string> argv = launcher();
    argv.push_back(helperPath(sHelper));
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = environment.value_or(std::vector<std::string>());
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envpPointers = pointers(envp);

    // Close-on-exec, so that children started by other tests do not hold our pipe open.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) fail("pipe2", errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 lacks close-on-exec, so the helper keeps it as its standard output.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    const int error = ::posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                                    environment ? envpPointers.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // posix_spawn returns its error instead of setting errno. Our write end is closed on either
    // path: while we held it, readLine could not see the end of the output.
    if (error != 0) {
        ::close(pipeEnds[0]);
        fail("posix_spawn", error);
    }
    m_output = pipeEnds[0];
}

ChildProcess::~ChildProcess()
{
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
    ::close(m_output);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    // A fixed deadline, so that interrupted polls and partial chunks do not extend the wait. A
    // line already in m_buffer is returned even with a timeout of zero.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd poller{m_output, POLLIN, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::read(m_output, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

std::vector<std::string> ChildProcess::readAllLines(std::chrono::milliseconds timeout)
{
    std::vector<std::string> lines;
    while (std::optional<std::string> line = readLine(timeout)) lines.push_back(std::move(*line));
    return lines;
}

void ChildProcess::vSignal(int signal)
{
    // After reaping, the system may give the id to another process.
    if (!m_reaped) ::kill(m_pid, signal);
}

int ChildProcess::wait()
{
    if (m_reaped) return m_exit;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) fail("waitpid", errno);
    }
    m_reaped = true;
    // SIGKILL is 9, so a killed child gives 137.
    m_exit = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return m_exit;
}

} // namespace zet::test
