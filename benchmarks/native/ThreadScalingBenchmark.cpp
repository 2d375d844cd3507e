// Queries of a loaded classification on several threads at once: what the administrator answers
// per second over all threads, against one thread of it and against a plain hash map read by the
// same threads. Run pinned to as many cores as the most threads, e.g.
// `taskset -c 2-9 build/plain/ThreadScalingBenchmark`.
// - BM_ThreadScaling/T/N: each round times Admin::pClassifiedIdsGet on T threads, on one thread,
//   and std::unordered_map lookups on T threads (the order rotating from round to round), each
//   thread making ZET_BENCH_CALLS (default 200,000) lookups of spread source ids in a
//   classification of N pairs over three levels. Reported: the medians in million calls per
//   second over all threads (`ours_mcps`, `one_mcps`, `map_mcps`), and the medians of the rounds'
//   ratios with their lowest and highest: `scaling` (T threads over one) and `vs_map` (ours over
//   the map at T threads).
// - BM_ThreadScalingSourceIds/T/N: the same for Admin::pSourceIdsGet of the classified ids of
//   those source ids, against the inverse hash map.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "benchmarks/native/LevelData.h"
#include "benchmarks/native/SideBySide.h"

namespace {

using zet::benchmarks::median;
using zet::classification::IdSet;

long callsPerThread()
{
    const char* pText = std::getenv("ZET_BENCH_CALLS");
    return pText != nullptr ? std::atol(pText) : 200000;
}

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using PlainMap = std::unordered_map<std::string, IdSet, TransparentHash, std::equal_to<>>;

// Million calls per second over all threads: `threads` threads each make `calls` calls of
// `lookup`, starting together; the time runs from the first start to the last end.
template <class Lookup>
double millionCallsPerSecond(int threads, long calls, const std::vector<std::string>& probes, const Lookup& lookup)
{
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> go{false};
    std::vector<Clock::time_point> starts(static_cast<std::size_t>(threads));
    std::vector<Clock::time_point> ends(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&, thread] {
            while (!go.load(std::memory_order_acquire)) {
                std::this_thread::yield();
            }
            const std::size_t offset = static_cast<std::size_t>(thread) * 509;
            const auto index = static_cast<std::size_t>(thread);
            starts[index] = Clock::now();
            for (long call = 0; call < calls; ++call) {
                benchmark::DoNotOptimize(lookup(probes[(offset + static_cast<std::size_t>(call)) % probes.size()]));
            }
            ends[index] = Clock::now();
        });
    }
    go.store(true, std::memory_order_release);
    for (std::thread& worker : workers) {
        worker.join();
    }
    const double seconds =
        std::chrono::duration<double>(*std::max_element(ends.begin(), ends.end()) -
                                      *std::min_element(starts.begin(), starts.end()))
            .count();
    return seconds > 0 ? static_cast<double>(threads) * static_cast<double>(calls) / seconds / 1e6 : 0;
}

void vRatioReport(benchmark::State& state, const std::string& sName, const std::vector<double>& ratios)
{
    state.counters[sName] = median(ratios);
    state.counters[sName + "_lo"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters[sName + "_hi"] = *std::max_element(ratios.begin(), ratios.end());
}

// One benchmark's rounds: `ours` on T threads and on one, `plain` on T threads, over `probes`.
template <class Ours, class Plain>
void vScalingRounds(benchmark::State& state, const std::vector<std::string>& probes, const Ours& ours,
                    const Plain& plain)
{
    const int threads = static_cast<int>(state.range(0));
    const long calls = callsPerThread();
    std::vector<double> oursRates;
    std::vector<double> oneRates;
    std::vector<double> mapRates;
    std::vector<double> scaling;
    std::vector<double> versusMap;
    for (auto _ : state) {
        double oursRate = 0;
        double oneRate = 0;
        double mapRate = 0;
        const std::function<void()> sides[] = {
            [&] { oursRate = millionCallsPerSecond(threads, calls, probes, ours); },
            [&] { oneRate = millionCallsPerSecond(1, calls, probes, ours); },
            [&] { mapRate = millionCallsPerSecond(threads, calls, probes, plain); },
        };
        const std::size_t first = oursRates.size() % 3;
        for (std::size_t side = 0; side < 3; ++side) {
            sides[(first + side) % 3]();
        }
        oursRates.push_back(oursRate);
        oneRates.push_back(oneRate);
        mapRates.push_back(mapRate);
        scaling.push_back(oneRate > 0 ? oursRate / oneRate : 0);
        versusMap.push_back(mapRate > 0 ? oursRate / mapRate : 0);
        state.SetIterationTime(oursRate > 0 ? static_cast<double>(threads) * static_cast<double>(calls) / oursRate / 1e6
                                            : 0);
    }
    state.counters["ours_mcps"] = median(oursRates);
    state.counters["one_mcps"] = median(oneRates);
    state.counters["map_mcps"] = median(mapRates);
    vRatioReport(state, "scaling", scaling);
    vRatioReport(state, "vs_map", versusMap);
}

const IdSet* pPlainFind(const PlainMap& map, std::string_view sKey)
{
    const auto found = map.find(sKey);
    return found == map.end() ? nullptr : &found->second;
}

// Classification "Scale" of `pairs` pairs in fresh level folders, an administrator over them,
// and the plain maps of both directions.
struct ScaleClassification {
    explicit ScaleClassification(long pairs) : written((root.vWrite("Scale", pairs), true))
    {
        for (const auto& [sSource, sClassified] : admin.mappingPairsGet("Scale")) {
            forward[sSource].insert(sClassified);
            inverse[sClassified].insert(sSource);
        }
    }
    const zet::benchmarks::LevelRoot root;
    const bool written;
    zet::classification::Admin admin;
    PlainMap forward;
    PlainMap inverse;
};

void BM_ThreadScaling(benchmark::State& state)
{
    const long pairs = state.range(1);
    ScaleClassification scale(pairs);
    vScalingRounds(
        state, zet::benchmarks::probesOf(pairs),
        [&scale](std::string_view sKey) { return scale.admin.pClassifiedIdsGet("Scale", sKey); },
        [&scale](std::string_view sKey) { return pPlainFind(scale.forward, sKey); });
}

// The same for the source ids of classified ids, whose sets the view makes when first asked.
void BM_ThreadScalingSourceIds(benchmark::State& state)
{
    const long pairs = state.range(1);
    ScaleClassification scale(pairs);
    std::vector<std::string> probes;
    for (const std::string& sSource : zet::benchmarks::probesOf(pairs)) {
        if (const IdSet* pClassified = scale.admin.pClassifiedIdsGet("Scale", sSource)) {
            probes.push_back(*pClassified->begin());
        }
    }
    vScalingRounds(
        state, probes, [&scale](std::string_view sKey) { return scale.admin.pSourceIdsGet("Scale", sKey); },
        [&scale](std::string_view sKey) { return pPlainFind(scale.inverse, sKey); });
}

BENCHMARK(BM_ThreadScaling)
    ->ArgsProduct({{1, 2, 4, 8}, {10'000, 1'000'000}})
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadScalingSourceIds)
    ->ArgsProduct({{1, 2, 4, 8}, {10'000}})
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
