#pragma once

// A private Xvfb for a benchmark that needs its editor on a screen. The
// framework keeps the first display connection of a process for good, so it
// is started in a fresh process of the benchmark program (see the editor rows
// of dropped_region_bench.cpp) before anything there touches X.
//
// Threads: the benchmark's own thread.

#include <string>

namespace kivbench
{
class BenchXServer
{
public:
    /** Starts Xvfb on a free display with a screen large enough for the
        editor at full size and points DISPLAY at it; isRunning() says whether
        it came up. */
    BenchXServer();
    ~BenchXServer();

    bool isRunning() const { return ! display.empty(); }

private:
    bool start (int number);
    void stop();

    std::string display;
    int pid = -1;
};
} // namespace kivbench
