#pragma once

// FluidSynth, driven through its C API, playing the same sample and keys as
// an instrument scenario: the figure a user comparing samplers would set ours
// beside. The sample goes into a small SoundFont written here (a left and a
// right sample, linked, looped as the zones loop); each layer of the scenario
// is the same preset on its own MIDI channel. Reverb and chorus are off;
// FluidSynth keeps its own interpolation, envelopes, LFOs and filter.
//
// FluidSynth plays a stereo sample as two voices (one per channel). The rig
// counts the voices it actually plays after every block, so a figure per
// FluidSynth voice rests on what sounded, not on what was asked for.
//
// Threads: one thread per object.

#include <juce_core/juce_core.h>

#include <vector>

#include "common/InstrumentScenarios.h"

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace kivbench
{
class FluidSynthRig
{
public:
    FluidSynthRig (const juce::File& folder, const std::vector<int>& keys, int layers, double hostRate);
    ~FluidSynthRig();

    bool isReady() const { return synth != nullptr && fontId >= 0; }

    void startNotes();

    /** Renders numFrames (into, not added to, the two channels), in host
        blocks, and counts the voices that play in each block. */
    void render (float* left, float* right, int numFrames);

    int activeVoices() const;

    /** The mean of the voices counted after each block since the last reset. */
    double meanVoices() const { return countedBlocks > 0 ? countedVoices / (double) countedBlocks : 0.0; }
    void resetVoiceCount() { countedVoices = 0.0, countedBlocks = 0; }
    int voiceLayers() const { return (int) keys.size() * layers; }

    /** Writes the SoundFont for the scenarios' sample into the folder; returns it. */
    static juce::File writeSoundFont (const juce::File& folder);

private:
    std::vector<int> keys;
    int layers;
    _fluid_hashtable_t* settings = nullptr;
    _fluid_synth_t* synth = nullptr;
    int fontId = -1;
    double countedVoices = 0.0;
    long countedBlocks = 0;
};
} // namespace kivbench
