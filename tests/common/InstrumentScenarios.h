#pragma once

// The instruments that the benchmarks time and the real-time tests watch, set
// up once here so that both play exactly the same thing: a real KivCore at
// 48 kHz in 64-frame blocks, a WAV written to a folder and loaded into the
// zones through the program's own loader, parameters set as a host sets them,
// and held notes fed through processBlock.
//
// The scenarios:
//   idle          no notes
//   oneVoice      one voice, layer A, looped stereo sample, "Linear", direct bus, effects off
//   typical       12 voices over three octaves, layer A, the default converter, "LP 4P" on the
//                 filter bus with its envelope, LFO 1 on the cutoff, LFO 2 on the tune,
//                 chorus, delay and reverb
//   heavy         12 voices x 4 layers (NO STRETCH, CYCLIC, INTELL, GRAIN at density 0.5),
//                 "S 1000", "BW 6P" with its cutoff moved every sample, every effect
//   grainCeiling  the heavy instrument with all four layers GRAIN at density 1
//
// Threads: everything on the message thread, except InstrumentRig::process
// and InstrumentRig::render, which run on the thread that plays the host's
// audio thread.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

class KivCore;

namespace kivscenario
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;

// Stretch modes of a zone, in the order the layer page lists them.
constexpr int noStretch = 0, cyclic = 1, intelligent = 2, grain = 3;

// Converter models ("sampleresamplermode").
constexpr int variable = 0, linear = 1, am6070 = 2, emuII = 3, clean = 4, s1000 = 5;

// Voice filter modes ("filtermode"): "LP 4P" is the first, "BW 6P" the last.
constexpr int lowPass4 = 0, butterworth6 = 12;

enum class LoopMode
{
    oneShot,
    forward,
    pingPong,
    reverse // a forward loop played backwards
};

struct LayerSetup
{
    bool enabled = false;
    int stretchMode = noStretch;
    float grainDensity = 0.5f;
};

struct Scenario
{
    std::string name;
    int numNotes = 0;
    std::array<LayerSetup, 4> layers {};
    int converterModel = variable;
    LoopMode loop = LoopMode::forward;
    int loopStart = -1, loopEnd = -1; // frames; -1 for the sample's own loop

    bool filterBus = false;        // every enabled layer through the voice filter
    int filterMode = lowPass4;
    bool filterEnvelope = false;   // the filter envelope opens and closes the cutoff
    bool lfoOnCutoff = false;      // LFO 1 -> cutoff
    bool lfoOnTune = false;        // LFO 2 -> master tune
    bool fastCutoffModulation = false; // a fast LFO 1 and envelope 2 on the cutoff: new coefficients every sample

    bool eq = false, chorus = false, delay = false, reverb = false;

    /** Zones per layer, key ranges side by side, so that a note-on walks a list. */
    int zonesPerLayer = 1;

    int enabledLayers() const;
    int voiceLayers() const { return numNotes * enabledLayers(); }
};

Scenario idle();
Scenario oneVoice();
Scenario typical();
Scenario heavy();
Scenario grainCeiling();

/** The keys a scenario holds: 12 notes spread over three octaves from key 48. */
std::vector<int> keysOf (const Scenario& scenario);
constexpr int velocity = 100;

/** The sample every zone plays: 2 s of stereo at 48 kHz, a tone on key 60 with
    harmonics that differ left and right, looped from 0.25 s to its end. */
struct SampleData
{
    static constexpr int rootKey = 60;
    static constexpr int frames = 96000;
    static constexpr int loopStart = 12000;
    static constexpr int loopEnd = frames - 1;
    std::vector<float> left, right;
};

const SampleData& sample();

/** Writes the sample as a 24-bit stereo WAV into the folder; returns the file. */
juce::File writeSampleWav (const juce::File& folder);

/** A KivCore prepared at 48 kHz and 64 frames and set up as the scenario says.
    The zones are loaded through the main loader's queue and the constructor
    waits for the loader to finish. The set-up does not depend on what ran
    before it in the process, but the output does: the engine seeds its random
    sources from one counter per process, so only the first rig of a process
    renders the same bits in every run (the benchmarks time each scenario in a
    process of its own for that reason). */
class InstrumentRig
{
public:
    InstrumentRig (const Scenario& scenario, const juce::File& folder);
    ~InstrumentRig();

    KivCore& core() { return *kivCore; }
    const Scenario& scenario() const { return setup; }

    /** Sets a parameter by its plain value, as a host's automation would. */
    void setPlain (const juce::String& identifier, float plainValue);

    /** Note-ons (or note-offs) of every key of the scenario, at the block's start. */
    juce::MidiBuffer notesOn() const;
    juce::MidiBuffer notesOff() const;

    /** One host block: the callback lock held, as a JUCE wrapper holds it. Audio thread. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** Renders the given frames in host blocks, the first block with the given
        MIDI; copies the output into the vectors when given (sized by the
        caller, so nothing is allocated here) and returns the left channel's
        RMS. Audio thread. */
    double render (int frames, juce::MidiBuffer& firstBlockMidi, std::vector<float>* leftOut = nullptr,
                   std::vector<float>* rightOut = nullptr);

private:
    void loadZones (const juce::File& wav);
    void applyParameters();

    Scenario setup;
    std::unique_ptr<KivCore> kivCore;
    juce::AudioBuffer<float> block { 2, blockSize };
    juce::MidiBuffer emptyMidi;
};

/** A 64-bit FNV-1a hash of the samples' bit patterns: equal only for equal output. */
uint64_t fingerprint (const std::vector<float>& left, const std::vector<float>& right);
} // namespace kivscenario
