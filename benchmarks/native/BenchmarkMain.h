#pragma once
// The main of every native benchmark program: Google Benchmark's, after it was told how the
// library under measure was built, so that a figure from an unoptimised build says so in its
// context and on standard error.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "external/ZetPlatform/BuildFlavour.h"

namespace zet::benchmarks {

inline int benchmarkMain(int argc, char** argv)
{
    const bool boOptimised = zet::platform::boLibraryOptimised();
    benchmark::AddCustomContext("zet_library_build", boOptimised ? "optimised" : "NOT OPTIMISED");
    if (!boOptimised) {
        std::fprintf(stderr, "***WARNING*** The Zet library was built without optimisation: its timings mean "
                             "nothing (configure with -DCMAKE_BUILD_TYPE=Release).\n");
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace zet::benchmarks
