// Editing at a locked level, side by side (see SideBySide.h; run pinned with taskset):
// - BM_AddMapping/N: 10,000 boAddMapping on a classification of N pairs against the same on one
//   of 1,000 pairs. Each round's additions are removed again outside the clock, so both sizes
//   stay as they are from round to round. ZET_BENCH_ADD_CALLS changes the number of calls.
// - BM_Save/N: boSave of all three levels of a classification of N pairs against write and fsync
//   of the same bytes into files of the same folders. Before each round, outside the clock, every
//   level gets an edit (a pair added, then removed again the next round): a save skips a level
//   that did not change, and a save that writes nothing measures nothing.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "benchmarks/native/BenchmarkMain.h"
#include "benchmarks/native/LevelData.h"
#include "benchmarks/native/SideBySide.h"

namespace {

using zet::benchmarks::SideBySide;
using zet::benchmarks::secondsOf;
using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::classification::Admin;
using zet::classification::WriteAccess;

constexpr long kSmall = 1000;

long addCalls()
{
    const char* pText = std::getenv("ZET_BENCH_ADD_CALLS");
    return pText != nullptr ? std::atol(pText) : 10000;
}

std::vector<std::string> idsOf(const std::string& sPrefix, long count)
{
    std::vector<std::string> ids;
    for (long index = 0; index < count; ++index) {
        ids.push_back(sPrefix + std::to_string(index));
    }
    return ids;
}

// The sizes both benchmarks run at.
void vPairCounts(benchmark::internal::Benchmark* pBenchmark)
{
    pBenchmark->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000);
}

void BM_AddMapping(benchmark::State& state)
{
    const zet::benchmarks::LevelRoot root;
    root.vWrite("Small", kSmall);
    root.vWrite("Large", state.range(0));
    Admin admin;
    WriteAccess small = admin.writeAccessGet("Small");
    WriteAccess large = admin.writeAccessGet("Large");
    if (!small.boLock(iProject) || !large.boLock(iProject)) {
        state.SkipWithError("cannot lock");
        return;
    }
    const long calls = addCalls();
    const std::string sClassified = zet::benchmarks::classifiedId(0, kSmall);
    SideBySide sides;
    long round = 0;
    for (auto _ : state) {
        const std::vector<std::string> ids = idsOf("added-" + std::to_string(round++) + "-", calls);
        const auto adding = [&](WriteAccess& access) {
            return [&] {
                const double seconds = secondsOf([&] {
                    for (const std::string& sId : ids) {
                        benchmark::DoNotOptimize(access.boAddMapping(sId, sClassified, iProject));
                    }
                });
                for (const std::string& sId : ids) {
                    access.vMappedToSourceRemove(sId, iProject);
                }
                return seconds;
            };
        };
        sides.vRound(state, adding(large), adding(small));
    }
    sides.vReport(state, "small");
    state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_AddMapping)
    ->Apply(vPairCounts)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// write and fsync of `content` into a new file at `path`, as bare as a save can be.
bool boWriteAndSync(const std::filesystem::path& path, const std::string& content)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t count = ::write(descriptor, content.data() + written, content.size() - written);
        if (count <= 0) {
            ::close(descriptor);
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    const bool boSynced = ::fsync(descriptor) == 0;
    return ::close(descriptor) == 0 && boSynced;
}

std::vector<ino_t> inodesOf(const std::vector<std::filesystem::path>& files)
{
    std::vector<ino_t> inodes;
    for (const auto& file : files) {
        struct stat status {};
        inodes.push_back(::stat(file.c_str(), &status) == 0 ? status.st_ino : 0);
    }
    return inodes;
}

void BM_Save(benchmark::State& state)
{
    const zet::benchmarks::LevelRoot root;
    const std::vector<std::filesystem::path> files = root.vWrite("Large", state.range(0));
    std::vector<std::string> contents;
    for (const auto& file : files) {
        contents.push_back(contentOf(file));
    }
    Admin admin;
    WriteAccess access = admin.writeAccessGet("Large");
    if (!access.boLock(iSys) || !access.boLock(iUser) || !access.boLock(iProject)) {
        state.SkipWithError("cannot lock");
        return;
    }
    const std::string sEdited = "edited-source";
    const std::string sClassified = zet::benchmarks::classifiedId(0, state.range(0));
    SideBySide sides;
    bool boFailed = false;
    bool boUnwritten = false;
    long round = 0;
    for (auto _ : state) {
        for (const zet::cache::Level level : {iSys, iUser, iProject}) {
            if (round % 2 == 0) {
                boFailed |= !access.boAddMapping(sEdited, sClassified, level);
            } else {
                access.vMappedToSourceRemove(sEdited, level);
            }
        }
        ++round;
        const std::vector<ino_t> before = inodesOf(files);
        sides.vRound(
            state, [&] { return secondsOf([&] { boFailed |= !access.boSave(); }); },
            [&] {
                return secondsOf([&] {
                    for (std::size_t index = 0; index < files.size(); ++index) {
                        boFailed |= !boWriteAndSync(files[index].parent_path() / "bare.xml", contents[index]);
                    }
                });
            });
        // Every save replaces each level's file, whose inode therefore changes.
        const std::vector<ino_t> after = inodesOf(files);
        for (std::size_t index = 0; index < files.size(); ++index) {
            boUnwritten |= after[index] == before[index];
        }
    }
    if (boFailed) {
        state.SkipWithError("a write failed");
    } else if (boUnwritten) {
        state.SkipWithError("a save left a level's file as it was");
    }
    sides.vReport(state, "write_fsync");
    state.counters["MB"] = static_cast<double>(contents[0].size() + contents[1].size() + contents[2].size()) / 1e6;
}
BENCHMARK(BM_Save)
    ->Apply(vPairCounts)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return zet::benchmarks::benchmarkMain(argc, argv);
}
