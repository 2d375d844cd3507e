// POSIX: the journal through a descriptor, workers by fork and exec, kills by SIGKILL.
#include "tests/soak/SoakSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zet::soak {

// O_EXCL makes an existing file an error, so an earlier journal is never appended to; O_CLOEXEC
// keeps the descriptor out of the workers that start() executes.
AppendFile::AppendFile(const std::filesystem::path& path)
    : m_handle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644))
{
    if (m_handle < 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
}

AppendFile::~AppendFile()
{
    ::close(static_cast<int>(m_handle));
}

void AppendFile::vAppend(std::string_view text)
{
    // A write may take only part of the text: of 100 bytes with 60 written, the next round appends
    // the other 40. Empty text writes nothing.
    while (!text.empty()) {
        const ssize_t written = ::write(static_cast<int>(m_handle), text.data(), text.size());
        if (written < 0) {
            std::perror("journal");
            std::exit(2);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void AppendFile::vSync()
{
    if (::fsync(static_cast<int>(m_handle)) != 0) {
        std::perror("journal fsync");
        std::exit(2);
    }
}

ProcessId start(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    const std::string path = program.empty() ? "/proc/self/exe" : program.string();
    std::vector<std::string> texts{program.empty() ? "zet_soak" : path};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `texts`, which must stay unchanged until execv.
    // Building them before the fork leaves the child nothing to allocate.
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(path.c_str(), argv.data());
        // Reached only when execv failed. _exit leaves the parent's copied stdio buffers and exit
        // handlers alone, and endingWait then tells "exit code 127".
        std::perror("execv");
        ::_exit(127);
    }
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    return pid;
}

std::optional<Ending> endingWait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while workers still run, but -1 when no child is left, which ends this
        // process below: call only with a worker not yet reported.
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            Ending ending;
            ending.process = pid;
            // The status names the signal, not its sender, so a SIGKILL from elsewhere counts as
            // well.
            ending.boKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            ending.boClean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            ending.sHow = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                              : "exit code " + std::to_string(WEXITSTATUS(status));
            return ending;
        }
        if (pid < 0) {
            std::perror("waitpid");
            std::exit(2);
        }
        // Tested after waitpid, so even a timeout of 0 looks once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void vKill(ProcessId process)
{
    ::kill(static_cast<pid_t>(process), SIGKILL);
}

void vKillSelf()
{
    ::kill(::getpid(), SIGKILL);
    ::_exit(137); // not reached
}

std::tm utcOf(std::time_t seconds)
{
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    return tm;
}

bool boExchange(const std::filesystem::path& first, const std::filesystem::path& second)
{
    // RENAME_EXCHANGE needs both files to exist, on one file system.
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

} // namespace zet::soak
