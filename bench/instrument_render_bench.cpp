// What the instrument costs as a host runs it: KivCore::processBlock at
// 48 kHz in 64-frame blocks, on one thread, with real zones (a WAV loaded
// through the program's loader), timed in that thread's CPU time.
//
// Per scenario (see tests/common/InstrumentScenarios.h):
//   x_realtime   seconds of audio per second of CPU
//   ns_per_vls   CPU nanoseconds per voice-layer-sample (every held note of every layer)
//   ref_ns       the same for the reference kernel (interpolated read + gain + pan), same run
//   fluid_ns     the same for FluidSynth playing the same sample and keys, same run
//   vs_ref       ns_per_vls / ref_ns
//   vs_fluid     ns_per_vls / fluid_ns
//   rms, label   the level and a hash of the samples of one second (after 0.5 s
//                of the held notes), rendered in a fresh process so that it is
//                the same in every run: an optimisation that keeps the sound
//                keeps both
//
// The Reference/... and FluidSynth/... rows time the two yardsticks on their own.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "common/InstrumentScenarios.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "processor/KivCore.h"
#include "support/BenchEnvironment.h"
#include "support/Comparison.h"
#include "support/PristineFingerprint.h"

namespace
{
using namespace kivscenario;

constexpr int secondFrames = (int) sampleRate;
constexpr int warmUpFrames = secondFrames / 2;

void runScenario (benchmark::State& state, const Scenario& scenario, kivbench::ScenarioId id)
{
    const auto& folder = kivbench::prepareEnvironment();
    const auto& comparison = scenario.voiceLayers() > 0 ? kivbench::comparisonFor (scenario) : kivbench::Comparison {};
    const auto print = kivbench::pristineFingerprint (id);

    InstrumentRig rig (scenario, folder);
    auto notes = rig.notesOn();
    rig.render (warmUpFrames, notes); // attacks, smoothers and the effects' first echoes

    juce::MidiBuffer none;
    double cpu = 0.0;
    for (auto _ : state)
    {
        const double start = kivbench::threadCpuSeconds();
        rig.render (secondFrames, none);
        const double seconds = kivbench::threadCpuSeconds() - start;
        state.SetIterationTime (seconds);
        cpu += seconds;
    }

    const double frames = (double) state.iterations() * secondFrames;
    state.counters["x_realtime"] = cpu > 0.0 ? frames / sampleRate / cpu : 0.0;
    state.counters["ns_per_sample"] = 1e9 * cpu / frames;
    if (scenario.voiceLayers() > 0)
    {
        const double ns = 1e9 * cpu / (frames * scenario.voiceLayers());
        state.counters["ns_per_vls"] = ns;
        state.counters["ref_ns"] = comparison.referenceNs;
        state.counters["vs_ref"] = ns / comparison.referenceNs;
        if (comparison.fluidNs > 0.0)
        {
            state.counters["fluid_ns"] = comparison.fluidNs;
            state.counters["vs_fluid"] = ns / comparison.fluidNs;
        }
    }
    state.counters["voices"] = rig.core().getSynthEngine()->getVoiceController().soundingVoiceCount.load();
    if (print.valid)
    {
        state.counters["rms"] = print.rms;
        char label[40];
        std::snprintf (label, sizeof (label), "fp=%016llx", (unsigned long long) print.hash);
        state.SetLabel (label);
    }
    else
    {
        state.SetLabel ("fp=none (the fingerprint process failed)");
    }
}

/** Times a yardstick over the scenario's notes: timeOnce renders one stretch
    of audio, fills in its rms and returns its CPU seconds, below 0 when the
    yardstick could not start. */
template <typename TimeOnce>
void runYardstick (benchmark::State& state, const Scenario& scenario, const char* name, TimeOnce&& timeOnce)
{
    double rms = 0.0, cpu = 0.0;
    for (auto _ : state)
    {
        const double seconds = timeOnce (rms);
        if (seconds < 0.0)
        {
            state.SkipWithError ((std::string (name) + " did not start").c_str());
            return;
        }
        state.SetIterationTime (seconds);
        cpu += seconds;
    }
    const double frames = (double) state.iterations() * secondFrames;
    state.counters["x_realtime"] = frames / sampleRate / cpu;
    state.counters["ns_per_vls"] = 1e9 * cpu / (frames * scenario.voiceLayers());
    state.counters["rms"] = rms;
}

void runReference (benchmark::State& state, const Scenario& scenario)
{
    runYardstick (state, scenario, "The reference kernel", [&] (double& rms) { return kivbench::timeReference (scenario, secondFrames, &rms); });
}

void runFluid (benchmark::State& state, const Scenario& scenario)
{
    int voices = 0;
    runYardstick (state, scenario, "FluidSynth", [&] (double& rms) { return kivbench::timeFluid (scenario, secondFrames, &voices, &rms); });
    if (! state.error_occurred())
        state.counters["fluid_voices"] = voices;
}

const bool registered = [] {
    using kivbench::ScenarioId;
    const std::tuple<const char*, Scenario, ScenarioId> scenarios[] = {
        { "B0_idle", idle(), ScenarioId::idle },
        { "B1_one_voice", oneVoice(), ScenarioId::oneVoice },
        { "B2_typical", typical(), ScenarioId::typical },
        { "B3_heavy", heavy(), ScenarioId::heavy },
        { "B4_grain_ceiling", grainCeiling(), ScenarioId::grainCeiling },
    };

    for (const auto& [name, scenario, id] : scenarios)
        benchmark::RegisterBenchmark ((std::string ("Instrument/") + name).c_str(),
                                      [s = scenario, i = id] (benchmark::State& state) { runScenario (state, s, i); })
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond)
            ->MinTime (2.0);

    for (const auto& [name, scenario, id] : scenarios)
    {
        juce::ignoreUnused (id);
        if (scenario.voiceLayers() == 0)
            continue;
        benchmark::RegisterBenchmark ((std::string ("Reference/") + name).c_str(),
                                      [s = scenario] (benchmark::State& state) { runReference (state, s); })
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ((std::string ("FluidSynth/") + name).c_str(),
                                      [s = scenario] (benchmark::State& state) { runFluid (state, s); })
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);
    }
    return true;
}();
} // namespace
