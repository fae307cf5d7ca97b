#pragma once

// This process's resident memory as Linux reports it (/proc/self/status),
// for the rows that measure what a piece of work holds at its peak in a
// process of its own. Threads: any.

#include <fstream>
#include <string>

namespace kivbench
{
/** A size line of /proc/self/status ("VmRSS", "VmHWM") in MiB; 0 when absent. */
inline double statusMiB (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string prefix = std::string (key) + ":";
    while (std::getline (status, line))
        if (line.rfind (prefix, 0) == 0)
            return std::stod (line.substr (prefix.size())) / 1024.0; // kB
    return 0.0;
}

inline double residentMiB() { return statusMiB ("VmRSS"); }
inline double peakMiB() { return statusMiB ("VmHWM"); }

/** Starts the peak over from the present resident size (Linux 4.0 on). */
inline void resetPeak()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
}
} // namespace kivbench
