#pragma once

#include <cstddef>

// What an instrumented build (AddressSanitizer, ThreadSanitizer, a debug
// build) changes in what a test may expect of its stack. Of time, nothing: a
// test counts the work its promise is about, whatever the build or machine,
// and the benchmarks (bench/) measure how long it takes.
namespace kivtest
{
/** A thread stack for a test that proves a deep input fits a small one:
    the size itself in the uninstrumented build, four times as much under
    AddressSanitizer, whose guard zones around each frame's locals make a
    recursion take about that much more (the XML reader's: 0.4 KB a level
    in Release, 1.6 KB under the sanitizers). */
constexpr std::size_t stackInProportion (std::size_t bytes)
{
#if defined(__SANITIZE_ADDRESS__)
    return 4 * bytes;
#else
    return bytes;
#endif
}
} // namespace kivtest
