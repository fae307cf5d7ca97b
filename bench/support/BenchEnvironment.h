#pragma once

// What every instrument benchmark needs around a KivCore: a scratch folder for
// the samples and the settings file (HOME points there while a core lives, so
// the user's own settings are never touched), the framework initialised, and
// a clock that counts only the calling thread's CPU time.
//
// Threads: the benchmark's own thread.

#include <juce_core/juce_core.h>

namespace kivbench
{
/** Points HOME at the benchmarks' scratch folder, initialises the framework
    once for the process, and returns the folder. */
const juce::File& prepareEnvironment();

/** CPU time consumed by the calling thread, in seconds. */
double threadCpuSeconds();
} // namespace kivbench
