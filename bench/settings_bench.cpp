// Taking in what another instance wrote: every key of a settings file of
// 4,000 values changed by another instance, taken in by this instance's
// writer after a write of its own, while the message thread reads a setting
// again and again. The row gives the longest of those reads, that is the
// longest the take-in held the message thread, beside its goal of 10 ms.

#include <benchmark/benchmark.h>

#include "state/KivProperties.h"
#include "support/BenchEnvironment.h"

#include <chrono>

namespace
{
/** The settings file as another instance leaves it: every key with a value of this round. */
void writeAsAnotherInstance (const juce::File& file, int numKeys, int round)
{
    juce::MemoryOutputStream text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n";
    for (int i = 0; i < numKeys; ++i)
        text << "  <VALUE name=\"key " << i << "\" val=\"" << round << "-" << i << "\"/>\r\n";
    text << "</PROPERTIES>\r\n";
    file.getParentDirectory().createDirectory();
    file.replaceWithData (text.getData(), text.getDataSize());
}
} // namespace

static void SettingsTakeIn (benchmark::State& state)
{
    kivbench::prepareEnvironment();
    const int numKeys = (int) state.range (0);
    KivProperties settings;
    const auto file = settings.getSettingsFile();
    const auto lastKey = "key " + juce::String (numKeys - 1);

    double longestMs = 0.0;
    int round = 0;
    for (auto _ : state)
    {
        ++round;
        writeAsAnotherInstance (file, numKeys, round);
        const auto expected = juce::String (round) + "-" + juce::String (numKeys - 1);

        // This instance's own change: its writer writes it, then takes in the others'.
        settings.setValue ("this instance", juce::String (round));
        for (;;)
        {
            const auto start = std::chrono::steady_clock::now();
            const auto value = settings.getValue (lastKey);
            const auto held = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            longestMs = juce::jmax (longestMs, held);
            if (value == expected)
                break;
        }
    }
    state.counters["keys"] = numKeys;
    state.counters["longest_hold_ms"] = longestMs;
    state.counters["goal_ms"] = 10.0;
}
BENCHMARK (SettingsTakeIn)->Arg (4000)->Iterations (20)->Unit (benchmark::kMillisecond)->UseRealTime();
