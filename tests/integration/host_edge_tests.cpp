// The built VST3 and VST2 plug-ins at the edges of what hosts do: blocks far
// longer than the host prepared for, (VST2) output channels that the host
// hands over shared, and the first block after a change of rate. The plug-in
// plays each block whole, with every event at its own frame, writes nothing
// outside what it was given (run the program under valgrind to see the
// writes too), and plays the chord in the first block at a new rate.

#include "DirectProcess.h"
#include "PluginTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kivhost
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int preparedFrames = 64;

// A chord struck at frame 300 of the first block, held through blocks of
// every length, each longer than the prepared one but the last but one.
constexpr int noteFrame = 300;
constexpr int blockLengths[] = { 512, 4096, 1000, 64, 777 };

double rmsOf (const float* samples, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double) samples[i] * samples[i];
    return std::sqrt (sum / count);
}

/** What a played block shows: silence before the chord, the chord in every
    64 frames after it (past the note's fade-in), nothing but finite samples. */
struct Heard
{
    double loudestBeforeNote = 0.0;
    double quietestSegment = 1.0e9;
    int quietestSegmentFrame = -1;
    bool finite = true;

    void check (const std::vector<float>& left, int firstFrameOfBlock)
    {
        for (auto x : left)
            finite = finite && std::isfinite (x);

        const int count = (int) left.size();
        for (int start = 0; start + 64 <= count; start += 64)
        {
            const int frame = firstFrameOfBlock + start;
            const double level = rmsOf (left.data() + start, 64);
            if (frame + 64 <= noteFrame)
                loudestBeforeNote = std::max (loudestBeforeNote, level);
            else if (frame >= noteFrame + 256 && level < quietestSegment)
            {
                quietestSegment = level;
                quietestSegmentFrame = frame;
            }
        }
    }
};

juce::MidiBuffer chordAt (int frame)
{
    juce::MidiBuffer midi;
    for (const int key : { 60, 64, 67 })
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), frame);
    return midi;
}

using HostEdges = PluginTest;

TEST_P (HostEdges, BlocksLongerThanPreparedPlayWholeWithEveryEventInPlace)
{
    plugin->prepareToPlay (sampleRate, preparedFrames);

    Heard heard;
    int frame = 0;
    for (const int length : blockLengths)
    {
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        auto midi = frame == 0 ? chordAt (noteFrame) : juce::MidiBuffer();
        plugin->processBlock (buffer, midi);

        heard.check (std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + length), frame);
        frame += length;
    }
    plugin->releaseResources();

    EXPECT_TRUE (heard.finite);
    EXPECT_LT (heard.loudestBeforeNote, 1.0e-4) << "the chord starts at its frame, not at a span's start";
    EXPECT_GT (heard.quietestSegment, 1.0e-3) << "silent 64 frames at frame " << heard.quietestSegmentFrame;
}

// A VST2 host that hands over one buffer for both outputs (or none) has the
// framework's wrapper render into channels of its own, made as long as
// twice the prepared block.
TEST_P (HostEdges, SharedVst2OutputsTakeBlocksLongerThanPrepared)
{
    if (GetParam() != PluginFormat::vst2)
        GTEST_SKIP() << "VST2 only";

    plugin->prepareToPlay (sampleRate, preparedFrames);
    direct::Vst2Process vst2 (*plugin);
    ASSERT_TRUE (vst2.isValid());

    Heard heard;
    int frame = 0;
    for (const int length : blockLengths)
    {
        std::vector<float> input ((size_t) length, 0.0f), output ((size_t) length, 0.0f);
        float* inputs[] = { input.data(), input.data() };
        float* outputs[] = { output.data(), output.data() };

        direct::BlockEvents events;
        if (frame == 0)
            for (const int key : { 60, 64, 67 })
                events.push_back ({ noteFrame, { 0x90, (juce::uint8) key, 100 } });
        vst2.setEvents (events);
        vst2.process (inputs, outputs, length);

        heard.check (output, frame);
        frame += length;
    }
    plugin->releaseResources();

    EXPECT_TRUE (heard.finite);
    EXPECT_LT (heard.loudestBeforeNote, 1.0e-4);
    EXPECT_GT (heard.quietestSegment, 1.0e-3) << "silent 64 frames at frame " << heard.quietestSegmentFrame;
}

// A host that switches between 44.1 and 192 kHz, preparing the plug-in for
// each (releaseResources, prepareToPlay), a chord struck in the first block at
// each rate: the chord plays after every prepare. The rate's tables are built
// in prepareToPlay, so that such a block only renders (the processor's own
// test, ProcessorLifecycle.PrepareToPlay..., shows the engine at the rate
// before its first block); how long the first block takes beside its own
// length is measured by the benchmarks (FirstBlockAtNewRate), on Linux only.
TEST_P (HostEdges, TheFirstBlockAtANewRatePlaysTheChord)
{
    constexpr int frames = 64;
    constexpr int switches = 5;

    for (int round = 0; round < switches; ++round)
    {
        for (const double rate : { 44100.0, 192000.0 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, switch " + juce::String (round));
            plugin->releaseResources();
            plugin->prepareToPlay (rate, frames);
            float loudest = 0.0f;
            for (int block = 0; block < 40; ++block)
            {
                juce::AudioBuffer<float> buffer (2, frames);
                buffer.clear();
                auto midi = block == 0 ? chordAt (0) : juce::MidiBuffer();
                plugin->processBlock (buffer, midi);
                loudest = std::max (loudest, buffer.getMagnitude (0, frames));
            }
            EXPECT_GT (loudest, 0.01f) << "the chord played";
        }
    }
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostEdges,
                          ::testing::Values (PluginFormat::vst3, PluginFormat::vst2),
                          FormatCaseName());
} // namespace
} // namespace kivhost
