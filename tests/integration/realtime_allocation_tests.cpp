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

#include "PluginHost.h"
#include "RealtimeScenario.h"
#include "common/AllocationCounter.h"
#include "common/AudioThread.h"

#include <gtest/gtest.h>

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

class RealtimeAllocation : public ::testing::TestWithParam<PluginFormat>
{
};

TEST_P (RealtimeAllocation, TheProcessThreadAllocatesNothing)
{
    if (! kivtest::allocations::available())
        GTEST_SKIP() << "allocations are counted with glibc and without a sanitizer only";

    juce::String error;
    auto plugin = createPluginInstance (GetParam(), error);
    ASSERT_NE (plugin, nullptr) << error;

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

    plugin.reset();
    runMessageLoopFor (10);
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          RealtimeAllocation,
                          ::testing::Values (PluginFormat::vst3, PluginFormat::vst2),
                          FormatCaseName());
} // namespace
} // namespace kivhost
