#pragma once

#include <cstddef>

// Counts the heap operations of one thread, for the tests that prove the audio
// thread allocates nothing. Linking the kiv_allocation_counter library replaces
// the C library's allocator for the whole program by thin wrappers around
// glibc's own entry points, and operator new and delete with versions that go
// straight to them, so every allocation is seen: operator new, std::malloc
// (which JUCE's containers use), or inside a library, in the program or in a
// plug-in it has loaded. Only a thread between begin() and end() is counted.
//
// Threads: begin() and end() on the thread to be counted; available() anywhere.

namespace kivtest::allocations
{
struct Counts
{
    int allocations = 0;
    int releases = 0;
    std::size_t bytesAllocated = 0; // usable sizes of the blocks handed out
    std::size_t bytesReleased = 0;  // usable sizes of the blocks given back
};

/** False where the wrappers cannot be installed (not glibc, or a sanitizer
    owns the allocator): tests then skip. */
bool available();

/** Starts counting the calling thread from zero. */
void begin();

/** Stops counting the calling thread and returns what it did since begin(). */
Counts end();

/** Bytes in use on the heap through the wrappers, over every thread of the
    process: what a measured step leaves behind is the difference of two
    readings. Any thread. */
std::size_t liveBytes();
} // namespace kivtest::allocations
