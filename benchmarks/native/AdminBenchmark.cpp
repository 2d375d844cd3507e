// Queries on classifications of 1,000 to 10,000,000 pairs (LevelData.h), side by side (see
// SideBySide.h; run pinned with taskset):
// - BM_FirstQuery/N: a classification's first query (three reads, the merged view and its
//   inverse) against a bare pugixml parse of the same three files, each side in a fresh process
//   of its own, as a real first query meets the heap; with the heap the loaded classification
//   holds per pair and the peak resident memory of both sides' processes.
// - BM_WarmLookup/N: pClassifiedIdsGet through the administrator against a bare ordered map
//   under a mutex.
// Not side by side, the first query's parts in this process: BM_ReadDocuments/N, BM_BuildView/N,
// each with the heap its part keeps per pair, so that a change to one shows in its own figure.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pugixml.hpp>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "benchmarks/native/BenchmarkMain.h"
#include "benchmarks/native/HeapSupport.h"
#include "benchmarks/native/LevelData.h"
#include "benchmarks/native/SideBySide.h"
#include "external/ZetClassificationXml/XmlDocument.h"

extern char** environ;

namespace {

using zet::benchmarks::SideBySide;
using zet::benchmarks::secondsOf;
using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::cache::Level;
using zet::classification::IdSet;
using zet::classification::Mapping;

constexpr const char* kId = "Big";

// The most memory the process has held resident so far, in KiB.
long peakResidentKiB()
{
    struct rusage usage {};
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

// Heap bytes in use by the whole process, all arenas and mapped blocks.
long long heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

// ---- The fresh processes -------------------------------------------------------------------

// `--child first-query ROOT PROBE`: prints the seconds of the first query and the heap it left.
int firstQueryChild(const char* pRoot, const char* pProbe)
{
    zet::benchmarks::LevelRoot::vInstall(pRoot);
    zet::classification::Admin admin;
    const long long before = heapInUse();
    const double seconds = secondsOf([&] { benchmark::DoNotOptimize(admin.pClassifiedIdsGet(kId, pProbe)); });
    std::printf("%.9f %lld %ld\n", seconds, heapInUse() - before, peakResidentKiB());
    // Freeing a million nodes is no part of the measure: the process ends here.
    std::fflush(stdout);
    std::_Exit(0);
}

// `--child parse FILE...`: prints the seconds of parsing the files, each kept until the end.
int parseChild(int count, char** ppFiles)
{
    std::vector<std::unique_ptr<pugi::xml_document>> documents;
    bool boParsed = true;
    const double seconds = secondsOf([&] {
        for (int index = 0; index < count; ++index) {
            documents.push_back(std::make_unique<pugi::xml_document>());
            boParsed &= static_cast<bool>(documents.back()->load_file(ppFiles[index]));
        }
    });
    std::printf("%.9f 0 %ld\n", seconds, peakResidentKiB());
    std::fflush(stdout);
    std::_Exit(boParsed ? 0 : 1);
}

struct ChildResult {
    double seconds = 0;
    long long heapBytes = 0;
    long peakKiB = 0;
};

// Runs this program with `arguments` and reads the line it prints.
ChildResult childRun(const std::vector<std::string>& arguments)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t count; (count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildResult result;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(output.c_str(), "%lf %lld %ld", &result.seconds, &result.heapBytes, &result.peakKiB) != 3) {
        std::fprintf(stderr, "child %s failed: %s\n", arguments[1].c_str(), output.c_str());
        std::exit(1);
    }
    return result;
}

void BM_FirstQuery(benchmark::State& state)
{
    const long pairs = state.range(0);
    const zet::benchmarks::LevelRoot root;
    const std::vector<std::filesystem::path> files = root.vWrite(kId, pairs);
    const std::string sProbe = zet::benchmarks::probesOf(pairs).front();
    std::vector<std::string> parse = {"--child", "parse"};
    for (const auto& file : files) {
        parse.push_back(file.string());
    }
    SideBySide sides;
    std::vector<double> heapPerPair;
    std::vector<double> peakMB;
    std::vector<double> parsePeakMB;
    for (auto _ : state) {
        sides.vRound(
            state,
            [&] {
                const ChildResult result = childRun({"--child", "first-query", root.root().string(), sProbe});
                heapPerPair.push_back(static_cast<double>(result.heapBytes) / static_cast<double>(pairs));
                peakMB.push_back(static_cast<double>(result.peakKiB) / 1024);
                return result.seconds;
            },
            [&] {
                const ChildResult result = childRun(parse);
                parsePeakMB.push_back(static_cast<double>(result.peakKiB) / 1024);
                return result.seconds;
            });
    }
    sides.vReport(state, "parse");
    state.counters["heapBytesPerPair"] = zet::benchmarks::median(heapPerPair);
    state.counters["peakMiB"] = zet::benchmarks::median(peakMB);
    state.counters["parse_peakMiB"] = zet::benchmarks::median(parsePeakMB);
}
BENCHMARK(BM_FirstQuery)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- In this process -----------------------------------------------------------------------

std::map<Level, Mapping> levelsRead(const std::vector<std::filesystem::path>& files)
{
    std::map<Level, Mapping> levels;
    for (const Level level : {iSys, iUser, iProject}) {
        std::ifstream stream(files[static_cast<std::size_t>(level)], std::ios::binary);
        zet::classification::XmlDocument(levels[level]).boRead(stream);
    }
    return levels;
}

void BM_ReadDocuments(benchmark::State& state)
{
    const zet::benchmarks::LevelRoot root;
    const std::vector<std::filesystem::path> files = root.vWrite(kId, state.range(0));
    std::vector<double> heapPerPair;
    long long before = heapInUse();
    for (auto _ : state) {
        auto pLevels = std::make_unique<std::map<Level, Mapping>>(levelsRead(files));
        state.PauseTiming();
        heapPerPair.push_back(static_cast<double>(heapInUse() - before) / static_cast<double>(state.range(0)));
        pLevels.reset();
        zet::benchmarks::vSettleHeap();
        before = heapInUse();
        state.ResumeTiming();
    }
    state.counters["heapBytesPerPair"] = zet::benchmarks::median(heapPerPair);
}
BENCHMARK(BM_ReadDocuments)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_BuildView(benchmark::State& state)
{
    const zet::benchmarks::LevelRoot root;
    const std::map<Level, Mapping> levels = levelsRead(root.vWrite(kId, state.range(0)));
    std::vector<double> heapPerPair;
    long long before = heapInUse();
    for (auto _ : state) {
        auto pMerged = std::make_unique<zet::classification::CacheMerged<Level>>();
        pMerged->vBuildCache(levels);
        state.PauseTiming();
        heapPerPair.push_back(static_cast<double>(heapInUse() - before) / static_cast<double>(state.range(0)));
        pMerged.reset();
        zet::benchmarks::vSettleHeap();
        before = heapInUse();
        state.ResumeTiming();
    }
    state.counters["heapBytesPerPair"] = zet::benchmarks::median(heapPerPair);
}
BENCHMARK(BM_BuildView)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_WarmLookup(benchmark::State& state)
{
    const long pairs = state.range(0);
    const zet::benchmarks::LevelRoot root;
    root.vWrite(kId, pairs);
    zet::classification::Admin admin;
    admin.boHasClassification(kId);
    std::map<std::string, IdSet, std::less<>> bare;
    for (const auto& [sSource, sClassified] : admin.mappingPairsGet(kId)) {
        bare[sSource].insert(sClassified);
    }
    std::mutex mutex;
    const std::vector<std::string> probes = zet::benchmarks::probesOf(pairs);
    constexpr int kLookups = 100'000;
    SideBySide sides;
    for (auto _ : state) {
        sides.vRound(
            state,
            [&] {
                return secondsOf([&] {
                    for (int index = 0; index < kLookups; ++index) {
                        benchmark::DoNotOptimize(admin.pClassifiedIdsGet(kId, probes[index & 4095]));
                    }
                });
            },
            [&] {
                return secondsOf([&] {
                    for (int index = 0; index < kLookups; ++index) {
                        std::lock_guard lock(mutex);
                        const auto found = bare.find(std::string_view(probes[index & 4095]));
                        benchmark::DoNotOptimize(found == bare.end() ? nullptr : &found->second);
                    }
                });
            });
    }
    sides.vReport(state, "bare_map");
    state.counters["lookups"] = kLookups;
}
BENCHMARK(BM_WarmLookup)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "first-query") == 0 && argc == 5) {
            return firstQueryChild(argv[3], argv[4]);
        }
        if (std::strcmp(argv[2], "parse") == 0) {
            return parseChild(argc - 3, argv + 3);
        }
        std::fprintf(stderr, "unknown child\n");
        return 2;
    }
    return zet::benchmarks::benchmarkMain(argc, argv);
}
