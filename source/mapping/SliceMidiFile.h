#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class MappedSample;

/** The MIDI file of a sliced sample: one note per slice (channel 1, the
    slice's root key, velocity 127) from its start to its end frame, at the
    host's tempo and the slice's own sample rate, 960 ticks per quarter note,
    in one track of a format 1 file. A note lasts at least one tick (a slice
    that ends before it starts, or within its first tick), so none stays on.

    Thread contract: message thread (the caller keeps the zones alive).
*/
namespace SliceMidiFile
{
constexpr int ticksPerQuarter = 960;

/** Tick of a frame: frame x (tempo x 16) / rate in single precision (16 =
    960 ticks per quarter / 60 s per minute), rounded half to even. */
int tickOf (int frame, float tempoTimes16, float sampleRate);

/** The note events of the slices (taken in the order given), in time order. */
juce::MidiMessageSequence makeSequence (const juce::Array<MappedSample*>& slicesByStart, float tempo);

/** Writes the file under a new random name in the folder (through
    SafeFileWriter) and puts its full path in path. When it could not be
    written whole, path is empty, nothing is left behind and the result says
    why ("Could not write <file>: <reason>"). */
juce::Result write (const juce::Array<MappedSample*>& slicesByStart, float tempo, const juce::File& folder,
                    juce::String& path);
} // namespace SliceMidiFile
