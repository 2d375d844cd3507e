// The zet-classification tool as a user meets it: one whole process for one query on examples/,
// against `git config --get` of one key in a small file, the kind of program a shell script calls
// without a thought. Every run is a fresh process (spawned, waited for, output discarded), so the
// time is everything from exec to exit: loading, start of the runtime, the query, the teardown.
//
//   ZET_TOOL=build/tool/zet-classification taskset -c 2 build/plain/ToolStartBenchmark
//
// Without ZET_TOOL (or without git) the benchmark reports itself skipped.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SideBySide.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zet::benchmarks::secondsOf;

// A program with its arguments, run to its end with its output thrown away; false when it could
// not be run or did not exit with 0.
class Command {
public:
    Command(std::string program, std::vector<std::string> arguments, std::vector<std::string> environment)
        : m_program(std::move(program)), m_arguments(std::move(arguments)), m_environment(std::move(environment))
    {
        m_arguments.insert(m_arguments.begin(), m_program);
        for (std::string& argument : m_arguments) {
            m_argv.push_back(argument.data());
        }
        m_argv.push_back(nullptr);
        for (std::string& variable : m_environment) {
            m_envp.push_back(variable.data());
        }
        m_envp.push_back(nullptr);
    }

    bool boRun() const
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int error = posix_spawnp(&pid, m_program.c_str(), &actions, nullptr, m_argv.data(), m_envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            return false;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string m_program;
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_environment;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

// The caller's environment (PATH, HOME...) and the given variables.
std::vector<std::string> environmentWith(const std::vector<std::string>& variables)
{
    std::vector<std::string> environment(variables);
    for (char** pVariable = environ; *pVariable != nullptr; ++pVariable) {
        const std::string variable(*pVariable);
        if (variable.rfind("ZET_", 0) != 0 && variable.rfind("GIT_", 0) != 0) {
            environment.push_back(variable);
        }
    }
    return environment;
}

// The seconds per process of one round; a run that fails marks the benchmark failed.
double secondsPerRun(const Command& command, int runs, bool& boFailed)
{
    return secondsOf([&] {
               for (int run = 0; run < runs; ++run) {
                   boFailed = !command.boRun() || boFailed;
               }
           }) /
           runs;
}

void BM_ToolQueryAgainstGitConfig(benchmark::State& state)
{
    const char* tool = std::getenv("ZET_TOOL");
    if (tool == nullptr || *tool == '\0') {
        state.SkipWithError("set ZET_TOOL to the zet-classification program");
        return;
    }
    const fs::path examples = fs::path(ZET_SOURCE_DIR) / "examples";
    const Command query(tool, {"classified", "Doors", "D-300"},
                        environmentWith({"ZET_SYSTEM_DIR=" + (examples / "system").string(),
                                         "ZET_USER_DIRS=" + (examples / "user").string(),
                                         "ZET_PROJECT_DIR=" + (examples / "project").string()}));

    // A small configuration file, as a fresh clone has.
    const fs::path folder = fs::temp_directory_path() / ("zet-toolstart-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path config = folder / "config";
    std::ofstream(config) << "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n"
                             "[remote \"origin\"]\n\turl = https://example.invalid/doors.git\n"
                             "\tfetch = +refs/heads/*:refs/remotes/origin/*\n[branch \"main\"]\n\tremote = origin\n";
    const Command git("git", {"config", "--file", config.string(), "--get", "remote.origin.url"},
                      environmentWith({"GIT_CONFIG_NOSYSTEM=1", "HOME=" + folder.string()}));

    constexpr int kRunsPerRound = 20;
    bool boFailed = !query.boRun() || !git.boRun(); // and warm the page cache
    zet::benchmarks::SideBySide sides;
    for (auto _ : state) {
        sides.vRound(
            state, [&] { return secondsPerRun(query, kRunsPerRound, boFailed); },
            [&] { return secondsPerRun(git, kRunsPerRound, boFailed); });
    }
    fs::remove_all(folder);
    if (boFailed) {
        state.SkipWithError("a run of the tool or of git failed");
        return;
    }
    sides.vReport(state, "git");
}

} // namespace

BENCHMARK(BM_ToolQueryAgainstGitConfig)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
