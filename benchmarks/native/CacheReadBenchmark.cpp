// A warm read of one classification's cache through the C ABI, side by side (see SideBySide.h; run
// pinned with taskset): zet_cache_classified_ids, which reads under the administrator's guard,
// against the same read without the guard (the boundary's own conversion, lookup and copy, with
// the guard left out), so that the ratio is what the exclusion costs a single thread.
// - BM_CacheRead/N: 100,000 reads of spread source ids in a classification of N pairs per round.
//   ZET_BENCH_READS changes the number of reads.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "benchmarks/native/BenchmarkMain.h"
#include "benchmarks/native/LevelData.h"
#include "benchmarks/native/SideBySide.h"
#include "bridge/ZetClassificationBridgeC.h"
#include "bridge/c/Boundary.h"
#include "external/ZetString/ZetString.h"

namespace {

using zet::benchmarks::SideBySide;
using zet::benchmarks::secondsOf;
namespace c = zet::bridge::c;

long reads()
{
    const char* pText = std::getenv("ZET_BENCH_READS");
    return pText != nullptr ? std::atol(pText) : 100000;
}

// The read as the entry point made it before it took the guard.
ZetStatus unguardedClassifiedIds(const ZetCache* cache, const char16_t* key, int32_t keyLength, char16_t* buffer,
                                 int64_t capacity, int64_t* pNeeded, int32_t* pCount, int32_t* pFound)
{
    return c::idsOut(buffer, capacity, pNeeded, pCount, pFound, [&](c::IdsOut& out) {
        const c::Utf8 sKey(key, keyLength);
        const zet::classification::IdSet* pIds = c::cacheHandleOf(cache).pCache->pClassifiedIdsGet(sKey);
        if (pIds != nullptr) {
            out.vPut(*pIds);
        }
        return pIds != nullptr;
    });
}

void BM_CacheRead(benchmark::State& state)
{
    const zet::benchmarks::LevelRoot root;
    const long pairs = state.range(0);
    root.vWrite("Read", pairs);
    if (zet_admin_release() != ZET_STATUS_OK) {
        state.SkipWithError("cannot release the administrator");
        return;
    }
    ZetAdminWrapper* wrapper = nullptr;
    const ZetCache* cache = nullptr;
    const std::u16string id = u"Read";
    if (zet_admin_wrapper_new(&wrapper) != ZET_STATUS_OK ||
        zet_admin_cache_get(wrapper, id.data(), static_cast<int32_t>(id.size()), &cache) != ZET_STATUS_OK) {
        state.SkipWithError("cannot load the classification");
        return;
    }
    // Spread over the whole classification, so that neither side answers from a warm corner.
    std::vector<std::u16string> keys;
    for (long i = 0; i < 1024; ++i) {
        const std::string sKey = zet::benchmarks::sourceId(i * 7919 % pairs);
        keys.emplace_back(sKey.begin(), sKey.end());
    }
    const long count = reads();
    std::u16string buffer(512, u'\0');
    const auto reading = [&](auto read) {
        return [&, read] {
            return secondsOf([&] {
                for (long i = 0; i < count; ++i) {
                    const std::u16string& key = keys[static_cast<std::size_t>(i) & 1023];
                    int64_t needed = 0;
                    int32_t found = 0;
                    int32_t ids = 0;
                    benchmark::DoNotOptimize(read(cache, key.data(), static_cast<int32_t>(key.size()), buffer.data(),
                                                  512, &needed, &ids, &found));
                    benchmark::DoNotOptimize(found);
                }
            });
        };
    };
    SideBySide sides;
    for (auto _ : state) {
        sides.vRound(state, reading(zet_cache_classified_ids), reading(unguardedClassifiedIds));
    }
    sides.vReport(state, "unguarded");
    state.counters["reads"] = static_cast<double>(count);
    state.counters["ours_ns_per_read"] = state.counters["ours_ms"] * 1e6 / static_cast<double>(count);
    zet_cache_delete(cache);
    zet_admin_wrapper_delete(wrapper);
    zet_admin_release();
}
BENCHMARK(BM_CacheRead)->Arg(10'000)->Arg(1'000'000)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return zet::benchmarks::benchmarkMain(argc, argv);
}
