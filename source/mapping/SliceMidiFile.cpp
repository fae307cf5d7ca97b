#include "mapping/SliceMidiFile.h"

#include <cmath>

#include "samples/MappedSample.h"
#include "samples/SafeFileWriter.h"

namespace SliceMidiFile
{
int tickOf (int frame, float tempoTimes16, float sampleRate)
{
    const float ticks = (float) frame * tempoTimes16 / sampleRate;
    if (! std::isfinite (ticks))
        return 0;
    // The default rounding mode rounds halves to even. A file's times have 28
    // bits; the last tick is left for a note's end.
    constexpr int lastStart = 0x0ffffffe;
    const float rounded = std::nearbyint (ticks);
    if (rounded <= 0.0f)
        return 0;
    return rounded >= (float) lastStart ? lastStart : (int) rounded;
}

juce::MidiMessageSequence makeSequence (const juce::Array<MappedSample*>& slices, float tempo)
{
    const float tempoTimes16 = tempo * 16.0f;
    juce::MidiMessageSequence sequence;
    for (auto* slice : slices)
    {
        const auto note = slice->rootkey & 0x7f;
        const auto rate = slice->sampleRate;
        // A stored slice may end before it starts (the loader does not order
        // the two), and readers place a note-off before a note-on of the same
        // tick: every note lasts at least one tick, so that each one ends.
        const int on = tickOf (slice->startsample, tempoTimes16, rate);
        const int off = juce::jmax (on + 1, tickOf (slice->endsample, tempoTimes16, rate));
        // addEvent places an event after every event at or before its time, so
        // at equal times a slice's note-off comes before the next slice's note-on.
        sequence.addEvent (juce::MidiMessage (0x90, note, 127, (double) on));
        sequence.addEvent (juce::MidiMessage (0x80, note, 127, (double) off));
    }
    return sequence;
}

juce::Result write (const juce::Array<MappedSample*>& slices, float tempo, const juce::File& folder, juce::String& path)
{
    path = {};
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (makeSequence (slices, tempo));

    // A drag must never offer a file the disk took only part of.
    const auto file = folder.getChildFile (juce::Uuid().toString() + ".mid");
    const auto written = SafeFileWriter::write (file, [&midi] (juce::OutputStream& out) { return midi.writeTo (out, 1); });
    if (written.wasOk())
        path = file.getFullPathName();
    return written;
}
} // namespace SliceMidiFile
