// Taking in what another instance wrote: every key of a settings file of
// 4,000 values changed by another instance, taken in by this instance's
// writer after a write of its own, while the message thread reads a setting
// again and again. The row gives the longest the message thread waited for
// the values' lock before a read (a read that finds the lock free waits
// none, however the system schedules the threads), beside its goal of 10 ms,
// and how many reads waited at all. The second row does the same while the
// message thread also changes a setting every 2 ms, as a drag does.

#include <benchmark/benchmark.h>

#include "samples/FolderLock.h"
#include "state/KivProperties.h"
#include "support/BenchEnvironment.h"

#include <chrono>
#include <memory>

namespace
{
/** The settings file as another instance leaves it, written in its turn:
    every key with a value of this round. */
void writeAsAnotherInstance (const juce::File& file, int numKeys, int round)
{
    file.getParentDirectory().createDirectory();
    const FolderLock turn (SettingsWriter::lockFileFor (file), FolderLock::Target::lockFile);
    juce::MemoryOutputStream text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n";
    for (int i = 0; i < numKeys; ++i)
        text << "  <VALUE name=\"key " << i << "\" val=\"" << round << "-" << i << "\"/>\r\n";
    text << "</PROPERTIES>\r\n";
    file.replaceWithData (text.getData(), text.getDataSize());
}
} // namespace

/** One take-in of another instance's write per iteration, as the message
    thread reads a setting again and again; with changeEveryMs > 0 it also
    changes one of its own at that interval meanwhile (a slider or a
    colour dragged), each change a record that a take-in under way must
    lay over what it read. */
static void takeInsWhileReading (benchmark::State& state, int changeEveryMs)
{
    kivbench::prepareEnvironment();
    const int numKeys = (int) state.range (0);
    auto instance = std::make_unique<KivProperties>();
    auto& settings = *instance;
    const auto file = settings.getSettingsFile();
    const auto lastKey = "key " + juce::String (numKeys - 1);

    const auto& valuesLock = settings.getSettings().getLock();
    double longestMs = 0.0;
    int round = 0, waits = 0, changes = 0;
    for (auto _ : state)
    {
        ++round;
        writeAsAnotherInstance (file, numKeys, round);
        const auto expected = juce::String (round) + "-" + juce::String (numKeys - 1);

        // This instance's own change: its writer writes it, then takes in the others'.
        settings.setValue ("this instance", juce::String (round));
        auto nextChange = std::chrono::steady_clock::now();
        for (;;)
        {
            if (! valuesLock.tryEnter())
            {
                const auto start = std::chrono::steady_clock::now();
                valuesLock.enter();
                longestMs = juce::jmax (longestMs, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
                ++waits;
            }
            valuesLock.exit();
            if (settings.getValue (lastKey) == expected)
                break;
            if (changeEveryMs > 0 && std::chrono::steady_clock::now() >= nextChange)
            {
                settings.setValue ("dragged", juce::String (++changes));
                nextChange += std::chrono::milliseconds (changeEveryMs);
            }
        }
    }
    // What the instance leaves is written before the next benchmark.
    instance.reset();
    SettingsWriter::waitForHandedOver (60000);
    state.counters["keys"] = numKeys;
    state.counters["longest_wait_ms"] = longestMs;
    state.counters["reads_that_waited"] = waits;
    state.counters["goal_ms"] = 10.0;
    if (changeEveryMs > 0)
        state.counters["changes"] = changes;
}

static void SettingsTakeIn (benchmark::State& state)
{
    takeInsWhileReading (state, 0);
}
BENCHMARK (SettingsTakeIn)->Arg (4000)->Iterations (20)->Unit (benchmark::kMillisecond)->UseRealTime();

// The same while a change is made every 2 ms.
static void SettingsTakeInWhileChanging (benchmark::State& state)
{
    takeInsWhileReading (state, 2);
}
BENCHMARK (SettingsTakeInWhileChanging)->Arg (4000)->Iterations (20)->Unit (benchmark::kMillisecond)->UseRealTime();

// Files of changes kept aside by instances that went while another process
// held the turn, one new key each, beside a settings file of 3,000 values:
// the next instance is made (its read of them on the message thread), and
// its first write takes them in under the turn (what does not fit, refused
// alone). The rows give both beside their goal of a listing's hold, 100 ms
// for the read; the write runs on the writer's thread.
static void SettingsMergeKeptAside (benchmark::State& state)
{
    kivbench::prepareEnvironment();
    const int files = (int) state.range (0);
    double readMs = 0.0, writeMs = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        juce::File settingsFile;
        {
            KivProperties locate;
            settingsFile = locate.getSettingsFile();
        }
        SettingsWriter::waitForHandedOver (60000);
        settingsFile.getParentDirectory().deleteRecursively();
        writeAsAnotherInstance (settingsFile, 3000, 0);
        const auto stamp = juce::String (juce::Time::currentTimeMillis() * 1000 - 1000000);
        for (int i = 0; i < files; ++i)
            settingsFile.getSiblingFile (".Kiv-Sampler.xml.pending-" + juce::String (i))
                .replaceWithText ("<PENDING_SETTINGS written=\"1\"><VALUE name=\"kept " + juce::String (i) + "\" val=\"1\" changed=\"" + stamp
                                  + "\"/></PENDING_SETTINGS>");
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        auto instance = std::make_unique<KivProperties>();
        const auto made = std::chrono::steady_clock::now();
        instance->saveSettings();
        const auto written = std::chrono::steady_clock::now();
        readMs = juce::jmax (readMs, std::chrono::duration<double, std::milli> (made - start).count());
        writeMs = juce::jmax (writeMs, std::chrono::duration<double, std::milli> (written - made).count());

        state.PauseTiming();
        instance.reset();
        SettingsWriter::waitForHandedOver (60000);
        state.ResumeTiming();
    }
    state.counters["kept_aside_files"] = files;
    state.counters["instance_made_ms"] = readMs;
    state.counters["merging_write_ms"] = writeMs;
    state.counters["goal_ms"] = 100.0;
}
BENCHMARK (SettingsMergeKeptAside)->Arg (1000)->Arg (10000)->Iterations (2)->Unit (benchmark::kMillisecond)->UseRealTime();
