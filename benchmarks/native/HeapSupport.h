#pragma once
// Freeing a million tree nodes between iterations leaves malloc a deferred merge of its free
// lists, which the next large request pays: the first query of a process inherits no such debt,
// so a benchmark that freed its previous result settles the heap before the clock runs again.

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace zet::benchmarks {

// A request too large for malloc's small lists but below its mapping threshold makes it merge
// the freed chunks now; the memory stays in the process, as it would for a real caller.
inline void vSettleHeap()
{
    void* const pBlock = std::malloc(64 * 1024);
    benchmark::DoNotOptimize(pBlock);
    std::free(pBlock);
}

} // namespace zet::benchmarks
