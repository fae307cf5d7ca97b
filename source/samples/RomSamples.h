#pragma once

#include <juce_core/juce_core.h>

/** The five built-in waveforms, each a complete mono 44.1 kHz PCM WAV file
    held in memory: "Saw", "Rect", "Pulse", "Sine", "Noise". Their period is
    168.56 frames, the pitch of key 60 (261.63 Hz), the default root key.

    The blocks are built once, on first use, from fixed formulas (the noise
    from a fixed seed), so every instance and every run gets the same bytes.
    Any thread: the first use is thread-safe, the blocks are read-only after.
*/
namespace RomSamples
{
constexpr int numWaveforms = 5;

/** The names in their fixed order. */
const juce::StringArray& getNames();

/** The WAV block of a name compared exactly (case included), or null. */
const juce::MemoryBlock* getBlock (const juce::String& name);
} // namespace RomSamples
