// What the instrument costs as a host runs it: KivCore::processBlock at
// 48 kHz in 64-frame blocks, on one thread, with real zones (a WAV loaded
// through the program's loader), timed in that thread's CPU time.
//
// Each row runs its scenario (tests/common/InstrumentScenarios.h) in a fresh
// process (support/IsolatedRun.h): the notes are held for 0.5 s, then reps of
// one second each are timed until the instrument has used 2 s of CPU (at
// least five reps). Between the instrument's reps, the reference kernel and
// FluidSynth each play one second of the same keys and layers, so the three
// are timed side by side. Counters:
//   x_realtime     seconds of audio per second of CPU
//   ns_per_sample  CPU nanoseconds per output sample
//   ns_per_vls     per voice-layer-sample (every held note of every layer)
//   ref_ns         the reference kernel per voice-layer-sample, vs_ref = ns_per_vls / ref_ns
//   fluid_voices   FluidSynth's voices as counted while it played (two per
//                  note and layer: it plays a stereo sample as a voice per channel)
//   fluid_ns_voice FluidSynth per voice-sample, over the voices it counted
//   fluid_ns       FluidSynth per voice-layer-sample (per note and layer, both
//                  its voices), vs_fluid = ns_per_vls / fluid_ns,
//                  vs_fluid_voice = ns_per_vls / fluid_ns_voice
//   voices         the instrument's sounding voices after the last rep
//   reps           the timed reps
//   rms, label     the level and a hash (fp=...) of the first timed second:
//                  the same in every run, since the timed rig is the first
//                  engine of its process; an optimisation that keeps the
//                  sound keeps both
// B0_idle_after_release plays B2's instrument, lets its notes go and renders
// 10 s of tails before its reps: what an instance costs once it went quiet.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/FingerprintRender.h"
#include "common/InstrumentScenarios.h"
#include "support/IsolatedRun.h"

namespace
{
using namespace kivscenario;
using kivbench::Phase;
using kivbench::ScenarioId;

void runScenario (benchmark::State& state, const Scenario& scenario, ScenarioId id, Phase phase)
{
    kivbench::RunRequest request;
    request.scenario = id;
    request.phase = phase;

    kivbench::RunResult run;
    for (auto _ : state)
    {
        run = kivbench::runIsolated (request);
        if (! run.valid)
        {
            state.SkipWithError (run.error.c_str());
            break;
        }
        std::vector<double> times;
        for (const auto& r : run.reps)
            times.push_back (r.instrument);
        std::sort (times.begin(), times.end());
        state.SetIterationTime (times[times.size() / 2]); // the median rep: CPU per second of audio
    }
    if (! run.valid)
        return;

    double instrument = 0.0, reference = 0.0, fluid = 0.0, fluidVoiceSeconds = 0.0;
    for (const auto& r : run.reps)
    {
        instrument += r.instrument;
        reference += r.reference;
        fluid += r.fluid;
        fluidVoiceSeconds += r.fluidVoices * kivbench::repSeconds;
    }
    const double reps = (double) run.reps.size();
    const double frames = reps * kivbench::repSeconds * sampleRate;

    state.counters["reps"] = reps;
    state.counters["x_realtime"] = reps * kivbench::repSeconds / instrument;
    state.counters["ns_per_sample"] = 1e9 * instrument / frames;
    state.counters["voices"] = run.soundingVoices;
    state.counters["rms"] = run.rms;

    const int voiceLayers = phase == Phase::held ? scenario.voiceLayers() : 0;
    if (voiceLayers > 0)
    {
        const double ns = 1e9 * instrument / (frames * voiceLayers);
        state.counters["ns_per_vls"] = ns;
        if (run.yardsticks && reference > 0.0)
        {
            const double refNs = 1e9 * reference / (frames * voiceLayers);
            state.counters["ref_ns"] = refNs;
            state.counters["vs_ref"] = ns / refNs;
        }
        if (run.fluidReady && fluid > 0.0 && fluidVoiceSeconds > 0.0)
        {
            const double fluidVoices = fluidVoiceSeconds / (reps * kivbench::repSeconds);
            const double perVoice = 1e9 * fluid / (fluidVoiceSeconds * sampleRate);
            const double perVoiceLayer = 1e9 * fluid / (frames * voiceLayers);
            state.counters["fluid_voices"] = fluidVoices;
            state.counters["fluid_ns_voice"] = perVoice;
            state.counters["fluid_ns"] = perVoiceLayer;
            state.counters["vs_fluid"] = ns / perVoiceLayer;
            state.counters["vs_fluid_voice"] = ns / perVoice;
        }
    }

    char label[40];
    std::snprintf (label, sizeof (label), "fp=%016llx", (unsigned long long) run.hash);
    state.SetLabel (label);
}

const bool registered = [] {
    // The rows whose first timed second bench/fingerprints.txt records.
    for (const auto& row : fingerprintRows())
        benchmark::RegisterBenchmark ((std::string ("Instrument/") + row.name).c_str(),
                                      [s = scenarioOf (row.scenario), i = row.scenario, p = row.phase] (benchmark::State& state) {
                                          runScenario (state, s, i, p);
                                      })
            ->Iterations (1)
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
