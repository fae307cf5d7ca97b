#pragma once

// The fingerprint of a scenario's sound, made the same way in every run.
//
// The engine seeds its random sources (voice filters, LFOs, grains, reverb
// modulation) from one counter per process, so a core's output depends on
// how many engine objects the process built before it, and so on which
// benchmarks ran first and how often Google Benchmark called them. The
// fingerprint is therefore rendered in a process of its own: the benchmark
// program starts itself again with only the scenario's fingerprint to make
// (the Fingerprint/... benchmarks, registered only in such a run), and that
// process writes the level and the hash into a file.
//
// Threads: the benchmark's own thread.

#include <cstdint>

namespace kivbench
{
enum class ScenarioId
{
    idle,
    oneVoice,
    typical,
    heavy,
    grainCeiling
};

constexpr int numScenarioIds = 5;

struct Fingerprint
{
    bool valid = false;
    double rms = 0.0;     // the left channel's level over the fingerprinted second
    uint64_t hash = 0;    // of every sample of both channels over that second
};

/** Notes held from the first block, 0.5 s of warm-up, then one second fingerprinted. */
Fingerprint pristineFingerprint (ScenarioId scenario);
} // namespace kivbench
