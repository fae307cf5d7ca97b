// Preset steps and program changes as the message thread feels them, in
// process through the real processor, beside the goal of 50 ms for the
// longest the message loop takes to answer meanwhile (held_ms, TurnWatch).
//
// Rows:
//   ProgramStepAcrossBroken/2000  one "Next Preset" from a preset across
//       2,000 presets cut short to the next good one, in a fresh instance
//       (it remembers no broken file yet): step_ms until the good one is
//       current, held_ms, passed_over
//   ProgramChangeBurst/0  twenty program changes in one block (from a host's
//       audio thread) over twenty presets without zones: step_ms until the
//       last is current, held_ms, and opened, the presets the message thread
//       opened for them
//   ProgramChangeBurst/1  the same over presets of 16 zones each over a 10 s
//       stereo sample

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>

#include "common/AudioThread.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "processor/ProgramFiles.h"
#include "state/KivPropertiesBase.h"
#include "state/StateFixtures.h"
#include "support/BenchEnvironment.h"
#include "support/TurnWatch.h"

namespace
{
using kivbench::nowMs;
using kivbench::turnUntil;

juce::String currentName (KivCore& core)
{
    return juce::File (core.getCurrentPresetPath()).getFileName();
}

void saveWithVolume (KivCore& core, juce::File file, float volume)
{
    core.getParams()->getParameter ("volume")->setValueNotifyingHost (volume);
    core.savePreset (file);
}

void ProgramStepAcrossBroken (benchmark::State& state)
{
    kivbench::prepareEnvironment();
    const int broken = (int) state.range (0);
    statefixtures::TempFolder temp;
    {
        KivCore writer;
        saveWithVolume (writer, temp.file ("A.kivsmpl"), 0.1f);
        saveWithVolume (writer, temp.file ("C.kivsmpl"), 0.2f);
    }
    juce::MemoryBlock bytes;
    temp.file ("A.kivsmpl").loadFileAsData (bytes);
    for (int i = 1; i <= broken; ++i)
        temp.file ("B " + juce::String (i).paddedLeft ('0', 4) + ".kivsmpl").replaceWithData (bytes.getData(), bytes.getSize() / 2);

    double heldMs = 0.0, stepMs = 0.0;
    for (auto _ : state)
    {
        KivCore core;
        core.loadPreset (temp.file ("A.kivsmpl"), true);
        auto& programs = *core.getProgramFiles();
        programs.setFailureReporter ([] (const juce::String&) {});
        turnUntil ([&] { return ! programs.isListing(); }, 60000);

        auto* next = core.getParams()->getParameter ("presetup");
        kivbench::TurnWatch watch;
        watch.start();
        const double start = nowMs();
        next->setValueNotifyingHost (1.0f);
        if (! turnUntil ([&] { return currentName (core) == "C.kivsmpl" && ! programs.isStepPending(); }, 120000))
        {
            watch.stop();
            state.SkipWithError ("the step did not reach the good preset");
            return;
        }
        const double took = nowMs() - start;
        watch.stop();
        next->setValueNotifyingHost (0.0f);
        stepMs = std::max (stepMs, took);
        heldMs = std::max (heldMs, watch.longestMs());
        state.SetIterationTime (took / 1000.0);
    }
    state.counters["step_ms"] = stepMs;
    state.counters["held_ms"] = heldMs;
    state.counters["goal_ms"] = 50.0;
    state.counters["passed_over"] = broken;
}
BENCHMARK (ProgramStepAcrossBroken)->Arg (2000)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);

void ProgramChangeBurst (benchmark::State& state)
{
    kivbench::prepareEnvironment();
    const bool withZones = state.range (0) != 0;
    constexpr int count = 20;
    statefixtures::TempFolder temp;
    const auto nameOf = [] (int program) { return "P" + juce::String (program + 1).paddedLeft ('0', 3) + ".kivsmpl"; };
    {
        KivCore writer;
        if (withZones)
        {
            const auto sample = statefixtures::writeSine (temp, "Samples/long.wav", 220.0, 441000);
            juce::Array<juce::File> files;
            for (int z = 0; z < 16; ++z)
                files.add (sample);
            statefixtures::mapFiles (writer, 0, files);
        }
        for (int i = 0; i < count; ++i)
            saveWithVolume (writer, temp.file (nameOf (i)), 0.01f * (float) (i + 1));
    }

    double heldMs = 0.0, stepMs = 0.0;
    int opened = 0;
    for (auto _ : state)
    {
        KivCore core;
        core.loadPreset (temp.file (nameOf (count / 2)), true);
        auto& programs = *core.getProgramFiles();
        statefixtures::waitForJobs (core);
        turnUntil ([&] { return ! programs.isListing(); }, 60000);
        core.getProperties()->setMidiProgramChangeEnabled (true);
        core.prepareToPlay (44100.0, 256);
        kivtest::AudioThread audio;
        const int before = programs.getOpenCount();

        kivbench::TurnWatch watch;
        watch.start();
        const double start = nowMs();
        audio.run ([&] {
            juce::AudioBuffer<float> block (2, 256);
            block.clear();
            juce::MidiBuffer midi;
            for (int program = 0; program < count; ++program)
                midi.addEvent (juce::MidiMessage::programChange (1, program), program);
            core.processBlock (block, midi);
        });
        if (! turnUntil ([&] { return currentName (core) == nameOf (count - 1) && ! programs.isStepPending(); }, 60000))
        {
            watch.stop();
            state.SkipWithError ("the last program did not become current");
            return;
        }
        const double took = nowMs() - start;
        turnUntil ([] { return false; }, 100); // the ticks after it open nothing more
        watch.stop();
        stepMs = std::max (stepMs, took);
        heldMs = std::max (heldMs, watch.longestMs());
        opened = std::max (opened, programs.getOpenCount() - before);
        core.getProperties()->setMidiProgramChangeEnabled (false);
        core.releaseResources();
        statefixtures::waitForJobs (core);
        state.SetIterationTime (took / 1000.0);
    }
    state.SetLabel (withZones ? "16 zones over a 10 s stereo sample" : "no zones");
    state.counters["step_ms"] = stepMs;
    state.counters["held_ms"] = heldMs;
    state.counters["goal_ms"] = 50.0;
    state.counters["program_changes"] = count;
    state.counters["opened"] = opened;
}
BENCHMARK (ProgramChangeBurst)->Arg (0)->Arg (1)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace
