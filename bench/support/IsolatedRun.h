#pragma once

// An instrument scenario timed in a process of its own, with its fingerprint
// taken from the very render that is timed.
//
// The engine seeds its random sources (voices, voice filters, LFOs, grains,
// converters, reverb modulation) from one counter per process, on purpose:
// two instances never start on the same sequences. So the output of a core
// depends on how many engines the process built before it, and two rigs built
// one after another in one process render different bits. A scenario is
// therefore timed in a fresh process of the benchmark program (it starts
// itself again with only that scenario to run), where the rig is the first
// engine built: its output is the same in every run and whatever else was
// selected, and the fingerprint of its first timed second stands for the work
// that was timed. The reference kernel and FluidSynth play the scenario's keys
// in the same process, timed rep by rep between the instrument's reps, so all
// three see the same state of the machine.
//
// Threads: the benchmark's own thread.

#include <cstdint>
#include <string>
#include <vector>

#include "common/FingerprintRender.h"

namespace kivbench
{
using kivscenario::Phase;
using kivscenario::ScenarioId;

struct RunRequest
{
    ScenarioId scenario = ScenarioId::idle;
    Phase phase = Phase::held;
    double minSeconds = 2.0; // of the instrument's CPU time, over at least minReps reps
    int minReps = 5;
};

/** One rep: one second of audio from each, in the thread's CPU seconds. */
struct Rep
{
    double instrument = 0.0;
    double reference = 0.0;   // 0 when the scenario holds no notes
    double fluid = 0.0;       // 0 when FluidSynth did not start or no notes are held
    double fluidVoices = 0.0; // FluidSynth's voices, counted after each of its blocks, mean over the rep
};

struct RunResult
{
    bool valid = false;
    std::string error;
    std::vector<Rep> reps;
    bool yardsticks = false; // reference and FluidSynth timed beside the instrument
    bool fluidReady = false;
    int soundingVoices = 0;  // the instrument's, after the last rep
    double rms = 0.0;        // the left channel's level over the first timed second
    uint64_t hash = 0;       // of every sample of both channels over that second
    double referenceRms = 0.0, fluidRms = 0.0;
};

/** Runs the request in a fresh process of this program and reads back what it measured. */
RunResult runIsolated (const RunRequest& request);

/** Seconds of audio per rep: the first rep is the fingerprinted second. */
using kivscenario::repSeconds;
} // namespace kivbench
