// The built VST3 and VST2 plug-ins, loaded as a host loads them, allocate
// nothing on the thread that calls process: many blocks at several rates and
// block sizes, with notes, bend, controllers and automation. Every heap
// operation of that thread between the start and the end of a block counts,
// whether in the host's format layer, the plug-in's wrapper or the program.
//
// Each setting runs on a thread of its own, as in a host that starts a new
// audio thread whenever playback starts, and its first block counts too: a
// library loaded with dlopen that touches thread-local storage would have the
// C library allocate that thread's copy there. One block on another thread
// before them all is not counted: there the framework's host prepares the
// buffers it keeps for the instance.

#include "DirectProcess.h"
#include "PluginTest.h"
#include "RealtimeScenario.h"
#include "common/AllocationCounter.h"
#include "common/AudioThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace kivhost
{
namespace
{
juce::MidiBuffer midiOf (const std::vector<realtime::Event>& events)
{
    juce::MidiBuffer midi;
    for (const auto& event : events)
    {
        switch (event.kind)
        {
            case realtime::Event::noteOn:
                midi.addEvent (juce::MidiMessage::noteOn (1, event.number, event.value), event.time);
                break;
            case realtime::Event::noteOff:
                midi.addEvent (juce::MidiMessage::noteOff (1, event.number), event.time);
                break;
            case realtime::Event::pitchBend:
                midi.addEvent (juce::MidiMessage::pitchWheel (1, juce::jlimit (0, 16383, (int) (8192.0f + 8191.0f * event.value))),
                               event.time);
                break;
            case realtime::Event::controller:
                midi.addEvent (juce::MidiMessage::controllerEvent (1, event.number, juce::roundToInt (127.0f * event.value)),
                               event.time);
                break;
            case realtime::Event::parameter:
                break;
        }
    }
    return midi;
}

/** A new instance of the built plug-in per format, where allocations can be counted. */
class RealtimeAllocation : public PluginTest
{
protected:
    void SetUp() override
    {
        if (! kivtest::allocations::available())
            GTEST_SKIP() << "allocations are counted with glibc and without a sanitizer only";
        PluginTest::SetUp();
    }
};

using RealtimeAllocationVst3 = RealtimeAllocation;

TEST_P (RealtimeAllocation, TheProcessThreadAllocatesNothing)
{
    const auto automated = realtime::automatedParameters();
    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), numHostParameters);

    bool warmedUp = false;
    // Each setting's thread lives on, so that every one has an id of its own
    // (a thread that has ended may hand its id to the next).
    std::vector<std::unique_ptr<kivtest::AudioThread>> audioThreads;

    for (const auto& setting : realtime::settings)
    {
        SCOPED_TRACE (juce::String (setting.sampleRate) + " Hz, " + juce::String (setting.blockSize) + " frames");

        // Everything the blocks need is made before the audio thread starts.
        std::vector<std::vector<realtime::Event>> events;
        std::vector<juce::MidiBuffer> midi;
        for (int block = 0; block < realtime::blocksPerSetting; ++block)
        {
            events.push_back (realtime::eventsOfBlock (block, setting.blockSize, automated));
            midi.push_back (midiOf (events.back()));
            midi.back().ensureSize (4096);
        }

        plugin->setRateAndBufferSizeDetails (setting.sampleRate, setting.blockSize);
        plugin->prepareToPlay (setting.sampleRate, setting.blockSize);
        juce::AudioBuffer<float> buffer (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()),
                                         setting.blockSize);

        int allocations = 0, releases = 0, blocksThatAllocated = 0, firstBlockThatAllocated = -1;
        float loudest = 0.0f;

        if (! warmedUp)
        {
            audioThreads.push_back (std::make_unique<kivtest::AudioThread>());
            audioThreads.back()->run ([&] {
                juce::MidiBuffer notes;
                notes.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
                notes.addEvent (juce::MidiMessage::noteOff (1, 60), setting.blockSize / 2);
                parameters[automated.front()]->setValue (0.5f);
                buffer.clear();
                plugin->processBlock (buffer, notes);
            });
            warmedUp = true;
        }

        audioThreads.push_back (std::make_unique<kivtest::AudioThread>());
        audioThreads.back()->run ([&] {
            for (int block = 0; block < realtime::blocksPerSetting; ++block)
            {
                buffer.clear();

                kivtest::allocations::begin();
                for (const auto& event : events[(size_t) block])
                    if (event.kind == realtime::Event::parameter)
                        parameters[event.number]->setValue (event.value);
                plugin->processBlock (buffer, midi[(size_t) block]);
                const auto counts = kivtest::allocations::end();

                allocations += counts.allocations;
                releases += counts.releases;
                if (counts.allocations + counts.releases > 0)
                {
                    ++blocksThatAllocated;
                    if (firstBlockThatAllocated < 0)
                        firstBlockThatAllocated = block;
                }
                loudest = juce::jmax (loudest, buffer.getMagnitude (0, setting.blockSize));
            }
        });
        plugin->releaseResources();

        EXPECT_EQ (allocations, 0) << blocksThatAllocated << " blocks allocated, the first was block "
                                   << firstBlockThatAllocated;
        EXPECT_EQ (releases, 0);
        EXPECT_GT (loudest, 0.01f) << "the notes played";
    }

}

// MIDI that only a careless or busy host sends, through the format's own
// process entry (the framework's host would allocate converting it): a tuning
// message of 12 bytes in every block, a block of 280 events, a long system
// exclusive dump, a block with more MIDI than its room, and blocks far longer
// than the host prepared for. Every block counts, the first one too.
TEST_P (RealtimeAllocation, SystemExclusiveAndDenseBlocksAllocateNothing)
{
    constexpr int preparedFrames = 256;
    plugin->prepareToPlay (48000.0, preparedFrames);
    const bool vst3 = GetParam() == PluginFormat::vst3;
    std::unique_ptr<direct::Vst3Process> vst3Calls;
    std::unique_ptr<direct::Vst2Process> vst2Calls;
    if (vst3)
        vst3Calls = std::make_unique<direct::Vst3Process> (*plugin);
    else
        vst2Calls = std::make_unique<direct::Vst2Process> (*plugin);
    ASSERT_TRUE (vst3 ? vst3Calls->isValid() : vst2Calls->isValid());

    // A single-note tuning change (MIDI tuning standard, real time): 12 bytes.
    const auto tuning = [] (int frame, int key) {
        return direct::BlockEvent { frame, { 0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x01, (juce::uint8) key,
                                             (juce::uint8) key, 0x20, 0x00, 0xf7 } };
    };

    struct Block
    {
        int frames;
        direct::BlockEvents events;
    };
    std::vector<Block> blocks;
    for (int b = 0; b < 40; ++b)
    {
        Block block { preparedFrames, {} };
        block.events.push_back (tuning (b % preparedFrames, 60 + b % 12));
        if (b % 4 == 0)
            block.events.push_back ({ 10, { 0x90, (juce::uint8) (48 + b % 24), 100 } });
        if (b % 4 == 2)
            block.events.push_back ({ 10, { 0x80, (juce::uint8) (48 + (b - 2) % 24), 0 } });
        blocks.push_back (std::move (block));
    }

    // Dense: 120 notes started and ended, with poly pressure in between.
    Block dense { preparedFrames, {} };
    for (int i = 0; i < 280; ++i)
    {
        const int frame = i * (preparedFrames - 1) / 280;
        const auto key = (juce::uint8) (24 + (i / 2) % 72);
        if (i % 7 == 3)
            dense.events.push_back ({ frame, { 0xa0, key, (juce::uint8) (i % 128) } });
        else
            dense.events.push_back ({ frame, { (juce::uint8) (i % 2 == 0 ? 0x90 : 0x80), key, (juce::uint8) (i % 2 == 0 ? 90 : 0) } });
    }
    blocks.push_back (dense);

    // A dump of 4 KB, and blocks of eight and sixteen times the prepared length with their own MIDI.
    Block dump { preparedFrames, {} };
    dump.events.push_back ({ 5, std::vector<juce::uint8> (4096, 0x11) });
    dump.events.back().bytes.front() = 0xf0;
    dump.events.back().bytes.back() = 0xf7;
    blocks.push_back (dump);
    for (const int factor : { 8, 16 })
    {
        Block longer { factor * preparedFrames, {} };
        for (int i = 0; i < 24; ++i)
            longer.events.push_back (i % 3 == 2 ? tuning (i * longer.frames / 24, 64)
                                                : direct::BlockEvent { i * longer.frames / 24,
                                                                       { (juce::uint8) (i % 3 == 0 ? 0x90 : 0x80), 72, 100 } });
        blocks.push_back (longer);
    }
    // Far more than the block's room of 64 KB (and than the storage behind
    // it): forty dumps of 4 KB and notes after them, the excess dropped.
    Block overfull { preparedFrames, {} };
    for (int i = 0; i < 40; ++i)
        overfull.events.push_back ({ i, dump.events.front().bytes });
    for (int i = 0; i < 200; ++i)
        overfull.events.push_back ({ 40 + i, { (juce::uint8) (i % 2 == 0 ? 0x90 : 0x80), 67, 100 } });
    blocks.push_back (overfull);
    blocks.push_back ({ preparedFrames, { { 0, { 0x90, 60, 100 } }, { 0, { 0x90, 64, 100 } } } });

    std::vector<float> inL (16 * preparedFrames), inR (inL.size()), outL (inL.size()), outR (inL.size());
    float* inputs[] = { inL.data(), inR.data() };
    float* outputs[] = { outL.data(), outR.data() };

    int allocations = 0, releases = 0, firstBlockThatAllocated = -1;
    float loudest = 0.0f;
    kivtest::AudioThread audio;
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        if (vst3)
            vst3Calls->setEvents (blocks[b].events);
        else
            vst2Calls->setEvents (blocks[b].events);

        audio.run ([&] {
            const int frames = blocks[b].frames;
            std::fill (outL.begin(), outL.end(), 0.0f);
            std::fill (outR.begin(), outR.end(), 0.0f);

            kivtest::allocations::begin();
            if (vst3)
                vst3Calls->process (inputs, outputs, frames);
            else
                vst2Calls->process (inputs, outputs, frames);
            const auto counts = kivtest::allocations::end();

            allocations += counts.allocations;
            releases += counts.releases;
            if (counts.allocations + counts.releases > 0 && firstBlockThatAllocated < 0)
                firstBlockThatAllocated = (int) b;
            for (int i = 0; i < frames; ++i)
                loudest = std::max ({ loudest, std::abs (outL[(size_t) i]), std::abs (outR[(size_t) i]) });
        });
    }
    plugin->releaseResources();

    EXPECT_EQ (allocations, 0) << "the first block that allocated was block " << firstBlockThatAllocated;
    EXPECT_EQ (releases, 0);
    EXPECT_GT (loudest, 0.01f) << "the notes played";

}

// A VST3 host that sets up a new rate while the plug-in is active, without
// deactivating it (so the plug-in is not prepared again): the blocks at the
// new rate allocate nothing and play on, whatever the plug-in's message
// thread builds for the rate meanwhile, above and within what was prepared.
TEST_P (RealtimeAllocationVst3, ARateSetUpWithoutPreparingAllocatesNothing)
{
    constexpr int frames = 256;
    plugin->prepareToPlay (48000.0, frames);
    direct::Vst3Process vst3 (*plugin);
    ASSERT_TRUE (vst3.isValid());

    std::vector<float> inL (frames), inR (frames), outL (frames), outR (frames);
    float* inputs[] = { inL.data(), inR.data() };
    float* outputs[] = { outL.data(), outR.data() };
    kivtest::AudioThread audio;

    vst3.setEvents ({ { 0, { 0x90, 60, 100 } }, { 0, { 0x90, 67, 100 } } });
    audio.run ([&] { vst3.process (inputs, outputs, frames); });
    vst3.setEvents ({});

    for (const double rate : { 192000.0, 176400.0, 48000.0 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        ASSERT_TRUE (vst3.setUpRateWithoutPreparing (rate, frames));

        int allocations = 0, silentBlocks = 0;
        bool finite = true;
        audio.run ([&] {
            for (int block = 0; block < 300; ++block)
            {
                kivtest::allocations::begin();
                vst3.process (inputs, outputs, frames);
                allocations += kivtest::allocations::end().allocations;

                float loudest = 0.0f;
                for (int i = 0; i < frames; ++i)
                {
                    finite = finite && std::isfinite (outL[(size_t) i]);
                    loudest = std::max (loudest, std::abs (outL[(size_t) i]));
                }
                silentBlocks += loudest < 1.0e-3f ? 1 : 0;
            }
        });
        EXPECT_EQ (allocations, 0);
        EXPECT_TRUE (finite);
        EXPECT_EQ (silentBlocks, 0) << "the chord plays on";
    }

    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          RealtimeAllocation,
                          ::testing::Values (PluginFormat::vst3, PluginFormat::vst2),
                          FormatCaseName());
INSTANTIATE_TEST_SUITE_P (Formats, RealtimeAllocationVst3, ::testing::Values (PluginFormat::vst3), FormatCaseName());
} // namespace
} // namespace kivhost
