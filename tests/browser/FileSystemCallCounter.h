#pragma once

// Counts one thread's calls that ask the file system about a path (stat and
// its family, access, readlink), for the tests that prove the message thread
// reads no file attribute per listed entry. This program stands in for those
// C library functions and passes every call on; only a thread between begin()
// and end() is counted.
//
// Threads: begin() and end() on the thread to be counted.

namespace kivtest::filesystem
{
/** False when the C library's functions could not be found: tests then skip. */
bool available();

/** Starts counting the calling thread from zero. */
void begin();

/** Stops counting the calling thread and returns its calls since begin(). */
int end();
} // namespace kivtest::filesystem
