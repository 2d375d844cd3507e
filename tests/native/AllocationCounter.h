#pragma once
// Counts the calls of the global operator new in the test binary (not in sanitizer builds, whose
// runtime owns operator new).

#include <cstddef>

namespace zet::test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
#endif

// The number of allocations through operator new so far, in every thread.
std::size_t allocationCount() noexcept;

} // namespace zet::test
