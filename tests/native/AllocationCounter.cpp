/*
 * Replaces the global operator new by one that counts each call and then takes its memory from
 * malloc.
 */
#include "tests/native/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_allocations{0};
} // namespace

namespace zet::test {

std::size_t allocationCount() noexcept
{
    return g_allocations.load();
}

} // namespace zet::test

#if !defined(__SANITIZE_ADDRESS__)

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may answer null for a size of 0, which operator new must not, so 0 asks for 1.
    if (void* pBlock = std::malloc(size == 0 ? 1 : size)) {
        return pBlock;
    }
    throw std::bad_alloc();
}

void operator delete(void* pBlock) noexcept
{
    std::free(pBlock);
}

void operator delete(void* pBlock, std::size_t) noexcept
{
    std::free(pBlock);
}

#endif
