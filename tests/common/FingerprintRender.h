#pragma once

// The fingerprinted second of each instrument benchmark row, rendered the one
// way that the benchmark's timed run and the comparison of the Linux and
// Windows builds share: the scenario's rig built as the first engine of its
// process, its notes held through a warm-up (and, after a release, their
// tails), then one second of output.
//
// The engine seeds its random sources from one counter per process, so only
// the first rig of a process renders the same bits in every run: a row is
// rendered in a fresh process of the program that asks for it
// (renderInFreshProcess starts the running program again with a request that
// handleRenderRequest answers before anything else is built).
//
// The rendered second is kept as raw little-endian 32-bit floats, left and
// right interleaved, in <scenario>[_after_release].f32; scripts/bench_compare_
// audio.py and compareAudio read the same files.
//
// Threads: one thread, the program's main thread; FingerprintRun's render
// calls play the host's audio thread on it.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/InstrumentScenarios.h"
#include "engine/LaneDispatch.h"

namespace kivscenario
{
enum class ScenarioId
{
    idle,
    oneVoice,
    typical,
    heavy,
    grainCeiling
};

enum class Phase
{
    held,        // the scenario's notes held from the first block
    afterRelease // held, let go, and their tails rendered for a while
};

Scenario scenarioOf (ScenarioId id);

/** Seconds of audio per rep (the fingerprinted second is the first rep), and before it. */
constexpr double repSeconds = 1.0;
constexpr double warmUpSeconds = 0.5;       // attacks, smoothers, the effects' first echoes
constexpr double releaseTailSeconds = 10.0; // after the note-offs, before an after-release rep
constexpr int repFrames = (int) (repSeconds * sampleRate);
constexpr int warmUpFrames = (int) (warmUpSeconds * sampleRate);
constexpr int releaseTailFrames = (int) (releaseTailSeconds * sampleRate);

/** A benchmark row whose second is fingerprinted (bench/fingerprints.txt names them). */
struct FingerprintRow
{
    const char* name;
    ScenarioId scenario;
    Phase phase;
};

const std::vector<FingerprintRow>& fingerprintRows();
const FingerprintRow* findFingerprintRow (const juce::String& name);

/** A rig played up to its fingerprinted second and on, one second at a time.
    Build it before any other engine of the process. Message thread for the
    constructor; the rest plays the audio thread on the calling thread. */
class FingerprintRun
{
public:
    FingerprintRun (ScenarioId scenario, Phase phase, const juce::File& folder);
    ~FingerprintRun();

    /** The notes on, then the warm-up. */
    void warmUp();
    /** After a release only: the notes off, then their tails. */
    void letGo();
    /** One rep's second into the vectors (repFrames each, sized by the
        caller); returns the left channel's RMS. Allocates nothing. */
    double renderSecond (std::vector<float>& left, std::vector<float>& right);

    InstrumentRig& rig() { return *instrument; }
    const Scenario& scenario() const { return setup; }
    Phase phase() const { return when; }

private:
    Scenario setup;
    Phase when;
    std::unique_ptr<InstrumentRig> instrument;
    juce::MidiBuffer none;
};

/** "<scenario>[_after_release].f32" */
juce::String audioFileName (const Scenario& scenario, Phase phase);

bool writeAudio (const juce::File& file, const std::vector<float>& left, const std::vector<float>& right);
bool readAudio (const juce::File& file, std::vector<float>& interleaved);

/** Two renders of one second set side by side. */
struct AudioDifference
{
    bool sameLength = false;
    bool identical = false;     // every bit
    double signalRms = 0.0;     // of the first, both channels
    double differenceRms = 0.0; // of the sample-wise difference
    double largest = 0.0;       // the largest difference of one sample
    /** The difference's level over the signal's, in dB: -infinity when
        identical, +infinity when a silent signal meets a difference. */
    double decibels() const;
};

AudioDifference compareAudio (const std::vector<float>& reference, const std::vector<float>& other);

/** The engine's lane width for a render: the one it chooses for this CPU
    (engine/LaneDispatch.h), or held at the SSE2 baseline. */
enum class LaneWidth
{
    chosen,
    sse2
};

/** Renders the row in this process (which must not have built an engine yet)
    into the folder; prints its fingerprint line with the platform and the
    lane width that ran. Returns the file, or a non-existent one on failure. */
juce::File renderRow (const FingerprintRow& row, const juce::File& folder, LaneWidth width = LaneWidth::chosen);

/** Starts this program again to render the row into the folder, and waits;
    the child prints into this program's output. True when it succeeded. */
bool renderInFreshProcess (const FingerprintRow& row, const juce::File& folder, LaneWidth width = LaneWidth::chosen);

/** Call first thing in main: when the command line is a request made by
    renderInFreshProcess, renders it and returns the exit code for main;
    otherwise returns -1 and builds nothing. */
int handleRenderRequest (int argc, char** argv);

/** A scratch folder for the scenarios' WAV and, where the settings file
    follows HOME, the settings (HOME points there from now on), with the
    framework initialised for the life of the process. renderRow removes the
    folder once its rig is gone. */
const juce::File& prepareScratchFolder();
} // namespace kivscenario
