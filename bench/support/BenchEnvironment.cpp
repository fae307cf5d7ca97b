#include "support/BenchEnvironment.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <ctime>

namespace kivbench
{
const juce::File& prepareEnvironment()
{
    static const juce::File folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kiv-instrument-bench-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        f.createDirectory();
        // Left for the system's temporary-file cleaning: the last core may
        // still write its settings at exit.
        return f;
    }();

    // Other benchmarks in the program point HOME elsewhere and remove their
    // folder afterwards: point it back every time.
    ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);

    // Kept for the life of the process: cores are made and destroyed in many
    // benchmarks, and the framework should not be shut down between them.
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (initialiser);
    return folder;
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
}
} // namespace kivbench
