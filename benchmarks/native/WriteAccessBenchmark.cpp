// Editing at a locked level: the cost of one boAddMapping (an edit plus the rebuild of the merged
// view) on a small and on a large classification, and of one save of the large one.
//
// Every edit rebuilds the whole merged view, so one call costs time in proportion to the size of
// the classification, and the small case grows tenfold during its run. At that cost 10,000 calls
// on the large classification run for hours: ZET_BENCH_ADD_CALLS sets the number of calls per run
// (default 10,000), e.g. ZET_BENCH_ADD_CALLS=30 for a look at the per-call figure.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "external/ZetDirectories/ZetDirectories.h"

namespace {

namespace fs = std::filesystem;
using zet::cache::iProject;
using zet::classification::Admin;
using zet::classification::WriteAccess;

// A classification "Bench" of `pairs` pairs as the project file of fresh level folders, and an
// administrator over them.
class Fixture {
public:
    explicit Fixture(long pairs)
    {
        static std::atomic<int> counter{0};
        m_root = fs::temp_directory_path() /
                 ("zet-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        const fs::path folder = m_root / "project" / "Classification";
        fs::create_directories(folder);
        zet::classification::Mapping mapping;
        mapping.m_sId = "Bench";
        mapping.m_sSourceDefinitionId = "source";
        mapping.m_sClassDefinitionId = "classified";
        for (long n = 0; n < pairs; ++n) {
            mapping.vMappingAdd("source-" + std::to_string(n), "class-" + std::to_string(n % 1000));
        }
        if (!zet::classification::XmlDocument(mapping).boWrite((folder / "Bench.xml").string())) {
            throw std::runtime_error("cannot write the benchmark's classification");
        }
        zet::Directories::setInstance(std::make_unique<zet::FixedDirectories>(
            m_root / "sys", std::vector{m_root / "user"}, m_root / "project"));
        m_pAdmin = std::make_unique<Admin>();
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    ~Fixture()
    {
        m_pAdmin.reset();
        zet::Directories::setInstance(nullptr);
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    Admin& admin() { return *m_pAdmin; }

private:
    fs::path m_root;
    std::unique_ptr<Admin> m_pAdmin;
};

long addCalls()
{
    const char* pText = std::getenv("ZET_BENCH_ADD_CALLS");
    return pText != nullptr ? std::atol(pText) : 10000;
}

void BM_AddMapping(benchmark::State& state)
{
    Fixture fixture(state.range(0));
    auto pAccess = std::make_unique<WriteAccess>(fixture.admin().writeAccessGet("Bench"));
    if (!pAccess->boLock(iProject)) {
        state.SkipWithError("cannot lock");
        return;
    }
    const long calls = addCalls();
    long n = 0;
    for (auto _ : state) {
        for (long call = 0; call < calls; ++call, ++n) {
            benchmark::DoNotOptimize(pAccess->boAddMapping("added-" + std::to_string(n), "class-0", iProject));
        }
    }
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Outside the timed loop: the final write at the end of the edit access.
    pAccess.reset();
}
BENCHMARK(BM_AddMapping)->Arg(1000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveLarge(benchmark::State& state)
{
    Fixture fixture(state.range(0));
    auto pAccess = std::make_unique<WriteAccess>(fixture.admin().writeAccessGet("Bench"));
    if (!pAccess->boLock(iProject)) {
        state.SkipWithError("cannot lock");
        return;
    }
    for (auto _ : state) {
        if (!pAccess->boSave()) state.SkipWithError("save failed");
    }
    // Outside the timed loop: the final write at the end of the edit access.
    pAccess.reset();
}
BENCHMARK(BM_SaveLarge)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
