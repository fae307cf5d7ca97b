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
    // The default rounding mode rounds halves to even.
    return (int) juce::jlimit (0.0f, (float) 0x0fffffff, std::nearbyint (ticks));
}

juce::MidiMessageSequence makeSequence (const juce::Array<MappedSample*>& slices, float tempo)
{
    const float tempoTimes16 = tempo * 16.0f;
    juce::MidiMessageSequence sequence;
    for (auto* slice : slices)
    {
        const auto note = slice->rootkey & 0x7f;
        const auto rate = slice->sampleRate;
        // addEvent places an event after every event at or before its time, so
        // at equal times a slice's note-off comes before the next slice's note-on.
        sequence.addEvent (juce::MidiMessage (0x90, note, 127, (double) tickOf (slice->startsample, tempoTimes16, rate)));
        sequence.addEvent (juce::MidiMessage (0x80, note, 127, (double) tickOf (slice->endsample, tempoTimes16, rate)));
    }
    return sequence;
}

juce::String write (const juce::Array<MappedSample*>& slices, float tempo, const juce::File& folder)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (makeSequence (slices, tempo));

    // A drag must never offer a file the disk took only part of.
    const auto file = folder.getChildFile (juce::Uuid().toString() + ".mid");
    if (SafeFileWriter::write (file, [&midi] (juce::OutputStream& out) { return midi.writeTo (out, 1); }).failed())
        return {};
    return file.getFullPathName();
}
} // namespace SliceMidiFile
