// The cost of a classification's first query against a bare parse of its files, of a warm lookup
// against a bare map under a mutex, and the heap the loaded classification holds per pair.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pugixml.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "benchmarks/native/HeapSupport.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "external/ZetDirectories/ZetDirectories.h"
#include "external/ZetString/ZetString.h"

// Heap bytes in use by the whole process, all arenas and mapped blocks.
namespace {
long long heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}
} // namespace

namespace {

using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::cache::Level;
using zet::classification::IdSet;
using zet::classification::Mapping;

constexpr long kPairs = 1'000'000;
constexpr long kPerLevel = kPairs / 3 + 1;

std::string sourceId(long index)
{
    char text[16];
    std::snprintf(text, sizeof text, "src-%07ld", index);
    return text;
}

std::string classifiedId(long index)
{
    char text[16];
    std::snprintf(text, sizeof text, "cls-%06ld", index % 250'000);
    return text;
}

// Three level files of one classification, "Big": each level lists a third of the pairs and
// overrides part of the level below.
class Files {
public:
    Files()
        : m_root(std::filesystem::temp_directory_path() / ("zet-admin-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(m_root);
        zet::Directories::setInstance(std::make_unique<zet::FixedDirectories>(
            m_root / "sys", std::vector<std::filesystem::path>{m_root / "user"}, m_root / "project"));
        const zet::classification::Admin admin;
        const long firstSource[] = {0, kPerLevel * 2 / 3, kPerLevel * 4 / 3};
        long written = 0;
        for (const Level level : {iSys, iUser, iProject}) {
            std::filesystem::create_directories(admin.path(level));
            Mapping mapping;
            mapping.m_sId = "Big";
            mapping.m_sSourceDefinitionId = "def" + std::to_string(level);
            const long count = std::min(kPerLevel, kPairs - written);
            for (long index = 0; index < count; ++index) {
                const long source = firstSource[level] + index;
                mapping.m_sourceToClassified[sourceId(source)].insert(classifiedId(source * 7 + level));
            }
            written += count;
            m_files.push_back(admin.filePathAt(level, "Big"));
            if (!zet::classification::XmlDocument(mapping).boWrite(zet::str::utf8FromPath(m_files.back()))) {
                std::fprintf(stderr, "could not write %s\n", m_files.back().c_str());
                std::exit(1);
            }
        }
        for (long index = 0; index < 4096; ++index) {
            m_probes.push_back(sourceId((index * 7919) % (kPerLevel * 7 / 3)));
        }
    }
    ~Files()
    {
        zet::Directories::setInstance(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    const std::vector<std::filesystem::path>& files() const { return m_files; }
    const std::vector<std::string>& probes() const { return m_probes; }

private:
    std::filesystem::path m_root;
    std::vector<std::filesystem::path> m_files;
    std::vector<std::string> m_probes;
};

const Files& files()
{
    static const Files instance;
    return instance;
}

void BM_FirstQuery(benchmark::State& state)
{
    const Files& data = files();
    long long bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto pAdmin = std::make_unique<zet::classification::Admin>();
        const long long before = heapInUse();
        state.ResumeTiming();
        benchmark::DoNotOptimize(pAdmin->pClassifiedIdsGet("Big", data.probes().front()));
        state.PauseTiming();
        bytes = heapInUse() - before;
        pAdmin.reset();
        zet::benchmarks::vSettleHeap();
        state.ResumeTiming();
    }
    state.counters["heapBytesPerPair"] = static_cast<double>(bytes) / kPairs;
}
BENCHMARK(BM_FirstQuery)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BarePugixmlParse(benchmark::State& state)
{
    const Files& data = files();
    for (auto _ : state) {
        for (const auto& file : data.files()) {
            pugi::xml_document document;
            benchmark::DoNotOptimize(document.load_file(file.c_str()));
        }
    }
}
BENCHMARK(BM_BarePugixmlParse)->Unit(benchmark::kMillisecond)->Iterations(5);

// The parts of the first query: reading the three documents, then merging them.
void BM_ReadDocuments(benchmark::State& state)
{
    const Files& data = files();
    for (auto _ : state) {
        for (const auto& file : data.files()) {
            Mapping mapping;
            std::ifstream stream(file, std::ios::binary);
            benchmark::DoNotOptimize(zet::classification::XmlDocument(mapping).boRead(stream));
            state.PauseTiming();
            {
                Mapping discarded = std::move(mapping);
            }
            zet::benchmarks::vSettleHeap();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ReadDocuments)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BuildMergedView(benchmark::State& state)
{
    const Files& data = files();
    std::map<Level, Mapping> levels;
    for (const Level level : {iSys, iUser, iProject}) {
        std::ifstream stream(data.files()[static_cast<std::size_t>(level)], std::ios::binary);
        zet::classification::XmlDocument(levels[level]).boRead(stream);
    }
    for (auto _ : state) {
        auto pMerged = std::make_unique<zet::classification::CacheMerged<Level>>();
        pMerged->vBuildCache(levels);
        state.PauseTiming();
        pMerged.reset();
        zet::benchmarks::vSettleHeap();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildMergedView)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WarmClassifiedIdsGet(benchmark::State& state)
{
    const Files& data = files();
    static zet::classification::Admin* pAdmin = [] {
        auto* pNew = new zet::classification::Admin();
        pNew->boHasClassification("Big");
        return pNew;
    }();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pAdmin->pClassifiedIdsGet("Big", data.probes()[next++ & 4095]));
    }
}
BENCHMARK(BM_WarmClassifiedIdsGet);

void BM_BareMapUnderMutex(benchmark::State& state)
{
    const Files& data = files();
    static const auto* pMap = [] {
        auto* pNew = new std::map<std::string, IdSet, std::less<>>();
        for (long index = 0; index < kPerLevel * 7 / 3; ++index) {
            (*pNew)[sourceId(index)].insert(classifiedId(index));
        }
        return pNew;
    }();
    static std::mutex mutex;
    std::size_t next = 0;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        const auto found = pMap->find(std::string_view(data.probes()[next++ & 4095]));
        benchmark::DoNotOptimize(found == pMap->end() ? nullptr : &found->second);
    }
}
BENCHMARK(BM_BareMapUnderMutex);

} // namespace

BENCHMARK_MAIN();
