// Writing and reading classification files of 1,000 to 1,000,000 pairs, beside a bare pugixml
// parse of the same bytes: what boRead costs on top of the parse is the mapping it builds.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <pugixml.hpp>
#include <unistd.h>

#include "benchmarks/native/BenchmarkMain.h"
#include "benchmarks/native/HeapSupport.h"
#include "external/ZetClassificationXml/XmlDocument.h"

namespace {

using zet::classification::Mapping;
using zet::classification::XmlDocument;

// Two classified ids per source id, ten source ids per classified id.
Mapping mappingOfPairs(std::size_t pairs)
{
    Mapping mapping;
    mapping.m_sId = "benchmark";
    mapping.m_sSourceDefinitionId = "source-definition";
    mapping.m_sClassDefinitionId = "classified-definition";
    const std::size_t sources = pairs / 2;
    // Each source id brings two pairs, so a fifth as many classes gives ten source ids per class:
    // 1,000 pairs make 500 sources and 100 classes. The floor of 2 keeps the modulo below from
    // dividing by zero and keeps a source's two class ids distinct.
    const std::size_t classes = std::max<std::size_t>(sources / 5, 2);
    char text[32];
    for (std::size_t i = 0; i < sources; ++i) {
        std::snprintf(text, sizeof text, "S-%08zu", i);
        auto& values = mapping.m_sourceToClassified[text];
        // Neighbouring classes, wrapping at the end: with 100 classes, source 99 gets classes 99
        // and 0.
        for (std::size_t k : {i % classes, (i + 1) % classes}) {
            std::snprintf(text, sizeof text, "C-%07zu", k);
            values.emplace(text);
        }
    }
    return mapping;
}

// The written text of each size, made once.
const std::string& textOfPairs(std::size_t pairs)
{
    static std::map<std::size_t, std::string> texts;
    // Adding another size to a std::map moves no existing entry, so references returned earlier
    // stay valid until the process ends.
    auto& text = texts[pairs];
    if (text.empty()) {
        Mapping mapping = mappingOfPairs(pairs);
        std::ostringstream stream;
        XmlDocument(mapping).boWrite(stream);
        text = stream.str();
    }
    return text;
}

// An input stream over memory that knows its size, as a file stream does.
class MemoryBuffer : public std::streambuf {
public:
    // Keeps pointers into `text` without copying it, so the string must outlive the buffer and
    // stay unmodified.
    explicit MemoryBuffer(const std::string& text)
    {
        // setg takes non-const pointers; no put area is set, so the characters are only read.
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }

protected:
    pos_type seekoff(off_type offset, std::ios::seekdir direction, std::ios::openmode) override
    {
        // Turns every seek into an offset from the start: on 500 bytes, offset 0 from the end
        // becomes position 500, which is how a reader learns the size.
        char* const base = direction == std::ios::beg ? eback() : direction == std::ios::cur ? gptr() : egptr();
        return seekpos(pos_type(base - eback() + offset), std::ios::in);
    }
    pos_type seekpos(pos_type position, std::ios::openmode) override
    {
        // The position just past the last byte is valid, as a seek to the end lands there.
        // Anything outside yields -1, the stream library's mark of a failed seek, and leaves the
        // read position alone.
        if (position < 0 || position > egptr() - eback()) {
            return pos_type(off_type(-1));
        }
        setg(eback(), eback() + static_cast<off_type>(position), egptr());
        return position;
    }
};

void vSetCounters(benchmark::State& state, std::size_t bytes)
{
    // The library expects the total over all iterations, whereas `bytes` is the size of one
    // document.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["pairs"] = static_cast<double>(state.range(0));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_Write(benchmark::State& state)
{
    Mapping mapping = mappingOfPairs(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream stream;
        benchmark::DoNotOptimize(XmlDocument(mapping).boWrite(stream));
        bytes = static_cast<std::size_t>(stream.tellp());
    }
    vSetCounters(state, bytes);
}

// Includes the crash-safe replacement: temporary file, fsync, rename, folder fsync.
void BM_WriteFile(benchmark::State& state)
{
    Mapping mapping = mappingOfPairs(static_cast<std::size_t>(state.range(0)));
    const auto folder = std::filesystem::temp_directory_path() / ("zet-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "benchmark.xml").string();
    for (auto _ : state) {
        if (!XmlDocument(mapping).boWrite(path)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    // The size has to be taken before the folder is removed.
    vSetCounters(state, static_cast<std::size_t>(std::filesystem::file_size(path)));
    std::filesystem::remove_all(folder);
}

void BM_Read(benchmark::State& state)
{
    // Fetched before the loop, so generating the text is not timed.
    const std::string& text = textOfPairs(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // On the heap so that it can be destroyed while the clock is paused.
        auto mapping = std::make_unique<Mapping>();
        MemoryBuffer buffer(text);
        std::istream stream(&buffer);
        if (!XmlDocument(*mapping).boRead(stream)) {
            state.SkipWithError("read failed");
            break;
        }
        // The first query keeps what it read: its destruction is no part of the cost.
        state.PauseTiming();
        mapping.reset();
        // Must follow the reset, whose freed nodes it merges, and precede the restart of the
        // clock.
        zet::benchmarks::vSettleHeap();
        state.ResumeTiming();
    }
    vSetCounters(state, text.size());
}

void BM_BareParse(benchmark::State& state)
{
    const std::string& text = textOfPairs(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document document;
        // load_buffer parses a private copy, so the shared text survives for the next iteration.
        // The document's destruction at the end of the loop body is timed here, unlike the
        // mapping's in BM_Read.
        benchmark::DoNotOptimize(document.load_buffer(text.data(), text.size()).status);
    }
    vSetCounters(state, text.size());
}

void vSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Write)->Apply(vSizes);
BENCHMARK(BM_WriteFile)->Apply(vSizes);
BENCHMARK(BM_BareParse)->Apply(vSizes);
BENCHMARK(BM_Read)->Apply(vSizes);

} // namespace

int main(int argc, char** argv)
{
    return zet::benchmarks::benchmarkMain(argc, argv);
}
