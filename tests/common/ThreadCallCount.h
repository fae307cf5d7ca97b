#pragma once

// One thread's count of the calls a stand-in for a C library function sees,
// between begin() and end(): for the counters that link such stand-ins into
// a test program (LockCounter, FileSystemCallCounter). Kept thread_local and
// constant-initialised, so that a call during static initialisation finds it
// ready; no header, so that the stand-ins can read it before any other.
//
// Threads: the thread it belongs to.

namespace kivtest
{
struct ThreadCallCount
{
    bool counting = false;
    int count = 0;

    /** Starts counting from zero. */
    void begin()
    {
        count = 0;
        counting = true;
    }

    /** Stops counting and returns the calls since begin(). */
    int end()
    {
        counting = false;
        return count;
    }

    void note()
    {
        if (counting)
            ++count;
    }
};
} // namespace kivtest
