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
//   rms, label   the first timed second's level and a hash of its samples: an
//                optimisation that keeps the sound keeps both
//
// The Reference/... and FluidSynth/... rows time the two yardsticks on their own.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "common/InstrumentScenarios.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "processor/KivCore.h"
#include "support/BenchEnvironment.h"
#include "support/Comparison.h"

namespace
{
using namespace kivscenario;

constexpr int secondFrames = (int) sampleRate;
constexpr int warmUpFrames = secondFrames / 2;

void runScenario (benchmark::State& state, const Scenario& scenario)
{
    const auto& folder = kivbench::prepareEnvironment();
    const auto& comparison = scenario.voiceLayers() > 0 ? kivbench::comparisonFor (scenario) : kivbench::Comparison {};

    InstrumentRig rig (scenario, folder);
    auto notes = rig.notesOn();
    rig.render (warmUpFrames, notes); // attacks, smoothers and the effects' first echoes

    std::vector<float> left ((size_t) secondFrames), right ((size_t) secondFrames);
    juce::MidiBuffer none;
    double rms = -1.0;
    double cpu = 0.0;
    for (auto _ : state)
    {
        const bool first = rms < 0.0;
        const double start = kivbench::threadCpuSeconds();
        const double level = rig.render (secondFrames, none, first ? &left : nullptr, first ? &right : nullptr);
        const double seconds = kivbench::threadCpuSeconds() - start;
        state.SetIterationTime (seconds);
        cpu += seconds;
        if (first)
            rms = level;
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
    state.counters["rms"] = rms;
    state.counters["voices"] = rig.core().getSynthEngine()->getVoiceController().soundingVoiceCount.load();

    char label[40];
    std::snprintf (label, sizeof (label), "fp=%016llx", (unsigned long long) fingerprint (left, right));
    state.SetLabel (label);
}

void runReference (benchmark::State& state, const Scenario& scenario)
{
    double rms = 0.0, cpu = 0.0;
    for (auto _ : state)
    {
        const double seconds = kivbench::timeReference (scenario, secondFrames, &rms);
        state.SetIterationTime (seconds);
        cpu += seconds;
    }
    const double frames = (double) state.iterations() * secondFrames;
    state.counters["x_realtime"] = frames / sampleRate / cpu;
    state.counters["ns_per_vls"] = 1e9 * cpu / (frames * scenario.voiceLayers());
    state.counters["rms"] = rms;
}

void runFluid (benchmark::State& state, const Scenario& scenario)
{
    double rms = 0.0, cpu = 0.0;
    int voices = 0;
    for (auto _ : state)
    {
        const double seconds = kivbench::timeFluid (scenario, secondFrames, &voices, &rms);
        if (seconds < 0.0)
        {
            state.SkipWithError ("FluidSynth did not start");
            return;
        }
        state.SetIterationTime (seconds);
        cpu += seconds;
    }
    const double frames = (double) state.iterations() * secondFrames;
    state.counters["x_realtime"] = frames / sampleRate / cpu;
    state.counters["ns_per_vls"] = 1e9 * cpu / (frames * scenario.voiceLayers());
    state.counters["fluid_voices"] = voices;
    state.counters["rms"] = rms;
}

const bool registered = [] {
    const std::pair<const char*, Scenario> scenarios[] = {
        { "B0_idle", idle() },
        { "B1_one_voice", oneVoice() },
        { "B2_typical", typical() },
        { "B3_heavy", heavy() },
        { "B4_grain_ceiling", grainCeiling() },
    };

    for (const auto& [name, scenario] : scenarios)
        benchmark::RegisterBenchmark ((std::string ("Instrument/") + name).c_str(),
                                      [s = scenario] (benchmark::State& state) { runScenario (state, s); })
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond)
            ->MinTime (2.0);

    for (const auto& [name, scenario] : scenarios)
    {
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
