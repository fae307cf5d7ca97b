// What the format layers do to a host's block before the processor sees it
// (formats/HostBlocks.h, formats/Vst3BlockSpans.h), where a host of our own
// cannot reach: a block with more MIDI than its room, and the play position
// of each span of a block longer than prepared. The built plug-ins are tested
// with such blocks by tests/integration.

#include <gtest/gtest.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <vector>

#include "common/AllocationCounter.h"
#include "formats/HostBlocks.h"
#include "formats/Vst3BlockSpans.h"

namespace Vst = Steinberg::Vst;

TEST (HostBlocks, MidiBeyondTheBlocksRoomIsDroppedWithoutGrowingTheBuffer)
{
    juce::MidiBuffer buffer;
    buffer.ensureSize ((size_t) kivformats::midiCapacityBytes);
    kivformats::HostMidiInput input;
    input.prepare();

    // Forty dumps of 4 KB (as VST3 hands them over, without F0 and F7), then
    // 500 notes, as a busy host may send: far more than the room of 64 KB,
    // and than the storage behind it (the framework makes half as much again).
    const std::vector<uint8_t> dump (4094, 0x11);
    const auto note = juce::MidiMessage::noteOn (1, 60, 0.5f);
    int dumpsTaken = 0, notesTaken = 0, dropped = 0;
    kivtest::allocations::begin();
    for (int i = 0; i < 40; ++i)
        ++(input.addUnframedSysEx (buffer, dump.data(), (int) dump.size(), i) ? dumpsTaken : dropped);
    for (int i = 0; i < 500; ++i)
        ++(input.add (buffer, note, 40 + i) ? notesTaken : dropped);
    const auto counts = kivtest::allocations::end();

    // A dump costs 4,102 bytes (4,096 framed, its position and its size):
    // fifteen take 61,530 of the 65,536. Notes of 9 bytes take all but one of
    // the rest.
    EXPECT_EQ (dumpsTaken, 15);
    EXPECT_EQ (notesTaken, 445);
    EXPECT_EQ (dropped, 25 + 55);
    EXPECT_EQ (buffer.getNumEvents(), dumpsTaken + notesTaken);
    EXPECT_EQ (buffer.data.size(), kivformats::midiCapacityBytes - 1);
    if (kivtest::allocations::available())
    {
        EXPECT_EQ (counts.allocations, 0) << "the buffer grew on the audio thread";
        EXPECT_EQ (counts.releases, 0);
    }

    // What was taken is whole: each dump framed, the notes after them.
    const auto first = *buffer.cbegin();
    ASSERT_EQ (first.numBytes, 4096);
    EXPECT_EQ (first.data[0], 0xf0);
    EXPECT_EQ (first.data[1], 0x11);
    EXPECT_EQ (first.data[4095], 0xf7);
    EXPECT_EQ (buffer.getLastEventTime(), 40 + notesTaken - 1);
}

TEST (Vst3BlockSpans, EachSpanOfALongBlockPlaysFromItsOwnPosition)
{
    // A block of three prepared lengths and a bit, with the transport playing:
    // each span hears the block's position moved on by the span's start.
    constexpr int prepared = 256, frames = 3 * prepared + 100;
    constexpr double rate = 48000.0, tempo = 135.0;
    kivformats::Vst3BlockSpans<Vst::ProcessData> spans;
    spans.prepare (prepared);
    juce::MidiBuffer midi;
    midi.ensureSize ((size_t) kivformats::midiCapacityBytes);

    std::vector<float> left ((size_t) frames), right ((size_t) frames);
    float* channels[] = { left.data(), right.data() };
    Vst::AudioBusBuffers output {};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    Vst::ProcessData data;
    data.numSamples = frames;
    data.numOutputs = 1;
    data.outputs = &output;

    Vst::ProcessContext context {};
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kContTimeValid
                    | Vst::ProcessContext::kProjectTimeMusicValid | Vst::ProcessContext::kTempoValid;
    context.sampleRate = rate;
    context.tempo = tempo;
    context.projectTimeSamples = 96000;
    context.continousTimeSamples = 250000;
    context.projectTimeMusic = 4.5;

    struct Span
    {
        int frames;
        float* firstFrame;
        Steinberg::int64 projectTime, continuousTime;
        double quarterNotes;
    };
    std::vector<Span> heard;
    spans.render<float> (data, midi, context, [&] (Vst::ProcessData& span) {
        heard.push_back ({ span.numSamples, span.outputs[0].channelBuffers32[0], context.projectTimeSamples,
                           context.continousTimeSamples, context.projectTimeMusic });
    });

    ASSERT_EQ (heard.size(), 4u);
    for (size_t i = 0; i < heard.size(); ++i)
    {
        SCOPED_TRACE ("span " + std::to_string (i));
        const int start = (int) i * prepared;
        EXPECT_EQ (heard[i].frames, i < 3 ? prepared : 100);
        EXPECT_EQ (heard[i].firstFrame, left.data() + start);
        EXPECT_EQ (heard[i].projectTime, 96000 + start);
        EXPECT_EQ (heard[i].continuousTime, 250000 + start);
        EXPECT_NEAR (heard[i].quarterNotes, 4.5 + start * tempo / (60.0 * rate), 1.0e-12);
    }
}
