// A note played on the default program through each Windows plug-in: it must
// sound at its key's pitch, and the three formats must render it at the same
// level, since only the wrapper differs between them.

#include "PluginHost.h"
#include "clap_host/ClapTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Both render paths share these figures: 40 blocks of 512 make 20480 frames, about 0.43 seconds.
// The note offset must stay below the block size, since the note is added to the first block.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int noteOffset = 200;
constexpr int blocks = 40;

struct Rendered
{
    std::vector<float> left, right;
};

double midiNoteFrequency (int note)
{
    // Each 12 keys double the frequency from A4 at key 69: key 57 gives 440 * 2^-1 = 220 Hz.
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

double decibels (double gain)
{
    return 20.0 * std::log10 (gain);
}

Rendered renderThroughJuceHost (kivhost::PluginFormat format, int note)
{
    Rendered out;
    juce::String error;
    auto instance = kivhost::createPluginInstance (format, error);
    if (instance == nullptr)
    {
        // The ASSERT macros only work in functions returning void, so the failure is recorded by
        // hand and the empty result is caught by the size check in expectNoteAtPitch.
        ADD_FAILURE() << error;
        return out;
    }

    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);

    // At least two channels, because channel 1 is read below whatever the plug-in reports.
    juce::AudioBuffer<float> buffer (juce::jmax (2, instance->getTotalNumOutputChannels()), blockSize);
    for (int block = 0; block < blocks; ++block)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        // No note-off follows, so the key stays held to the end of the render.
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), noteOffset);
        instance->processBlock (buffer, midi);

        out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
    }

    instance->releaseResources();
    instance.reset();
    kivhost::runMessageLoopFor (50);
    return out;
}

Rendered renderThroughClap (int note)
{
    using namespace kivclaphost;
    Rendered out;
    ClapLibrary library (pluginPath());
    if (! library.isLoaded())
    {
        ADD_FAILURE() << library.getError();
        return out;
    }

    TestHost host (LoopSupport::fileDescriptors);
    PluginInstance instance (library, host);
    if (! instance.isValid() || ! instance.activate (sampleRate, blockSize))
    {
        ADD_FAILURE() << "the CLAP plug-in did not activate";
        return out;
    }

    InputEvents events;
    // Same key, velocity and frame offset as in renderThroughJuceHost; the level comparison
    // depends on that.
    events.add (makeMidi (noteOffset, 0x90, (uint8_t) note, 100));
    instance.render (blockSize * blocks, events, out.left, out.right);
    return out;
}

void expectNoteAtPitch (const Rendered& sound, int note, const char* format)
{
    using namespace kivclaphost;
    SCOPED_TRACE (format);
    // Checked first, as the ranges below assume a full-length render. A failed ASSERT leaves only
    // this function, so the test itself asks HasFailure afterwards.
    ASSERT_EQ (sound.left.size(), (size_t) (blockSize * blocks));

    EXPECT_LT (peak (sound.left, 0, noteOffset), 1e-4) << "silence before the note";
    EXPECT_GT (rms (sound.left, noteOffset, sound.left.size()), 0.01) << "the note sounds";
    EXPECT_GT (rms (sound.right, noteOffset, sound.right.size()), 0.01);
    EXPECT_LT (peak (sound.left, 0, sound.left.size()), 1.0) << "no clipping";
    // Measured from frame 4096, about 81 ms after the note starts, to leave its onset out. The
    // nearest semitone to 220 Hz is over 12 Hz away, so 2 Hz still tells a wrong key.
    EXPECT_NEAR (estimateFrequency (sound.left, 4096, sound.left.size(), sampleRate), midiNoteFrequency (note), 2.0);
}
} // namespace

TEST (WindowsRender, EveryFormatPlaysTheDefaultProgramAtTheKeysPitchAndTheSameLevel)
{
    using namespace kivclaphost;

    for (const int note : { 57, 69 })
    {
        SCOPED_TRACE (note);
        const auto vst3 = renderThroughJuceHost (kivhost::PluginFormat::vst3, note);
        const auto vst2 = renderThroughJuceHost (kivhost::PluginFormat::vst2, note);
        const auto clap = renderThroughClap (note);

        expectNoteAtPitch (vst3, note, "VST3");
        expectNoteAtPitch (vst2, note, "VST2");
        expectNoteAtPitch (clap, note, "CLAP");
        // A silent or short render would make the level ratios meaningless.
        if (HasFailure())
            return;

        const auto level = rms (vst3.left, 4096, vst3.left.size());
        // 0.1 dB allows a level difference of about 1.2 percent from the VST3 render.
        EXPECT_NEAR (decibels (rms (vst2.left, 4096, vst2.left.size()) / level), 0.0, 0.1);
        EXPECT_NEAR (decibels (rms (clap.left, 4096, clap.left.size()) / level), 0.0, 0.1);
        std::printf ("note %d: %.2f Hz, %.1f dBFS RMS\n", note,
                     estimateFrequency (vst3.left, 4096, vst3.left.size(), sampleRate), decibels (level));
    }
}
