#pragma once
// How the library's own code was compiled, for programs that measure it: a figure taken from a
// build without optimisation says nothing about the library's speed.

namespace zet::platform {

// Whether the compiler optimised the library's code (-O1 and above).
bool boLibraryOptimised() noexcept;

} // namespace zet::platform
