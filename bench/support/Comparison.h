#pragma once

// The reference kernel and FluidSynth measured on a scenario's keys and
// layers, once per scenario and process, so that every instrument figure is
// printed beside the two yardsticks of the same run.
//
// Threads: the benchmark's own thread.

#include "common/InstrumentScenarios.h"

namespace kivbench
{
struct Comparison
{
    double referenceNs = 0.0; // per voice-layer-sample
    double fluidNs = 0.0;     // per voice-layer-sample (0 when FluidSynth did not start)
    int fluidVoices = 0;      // FluidSynth's active voices while it was measured
    double fluidRms = 0.0;
};

/** Measured on the first call for the scenario's name, then remembered. */
const Comparison& comparisonFor (const kivscenario::Scenario& scenario);

/** One timed pass of the reference kernel: CPU seconds for the frames. */
double timeReference (const kivscenario::Scenario& scenario, int frames, double* rms = nullptr);

/** One timed pass of FluidSynth after its notes have sounded for a while; -1 when it did not start. */
double timeFluid (const kivscenario::Scenario& scenario, int frames, int* voices = nullptr, double* rms = nullptr);
} // namespace kivbench
