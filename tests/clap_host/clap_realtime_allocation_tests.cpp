// The built CLAP plug-in allocates nothing in process(): many blocks at several
// rates and block sizes, with notes, bend, controllers and automation. Every
// heap operation of the calling thread inside process() counts, the very first
// call included. Each setting runs on a thread of its own, as in a host that
// starts a new audio thread whenever playback starts: a library loaded with
// dlopen that touches thread-local storage would have the C library allocate
// that thread's copy on its first call.

#include "ClapTestHost.h"
#include "common/AllocationCounter.h"
#include "integration/RealtimeScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace kivclaphost
{
namespace
{
namespace realtime = kivhost::realtime;

/** An output list that never allocates: events go into fixed storage. */
class FixedOutputEvents
{
public:
    FixedOutputEvents()
    {
        list.ctx = this;
        list.try_push = [] (const clap_output_events* l, const clap_event_header* event) {
            auto& self = *static_cast<FixedOutputEvents*> (l->ctx);
            if (event == nullptr || self.used + event->size > self.storage.size())
                return false;
            std::memcpy (self.storage.data() + self.used, event, event->size);
            self.used += event->size;
            return true;
        };
    }

    const clap_output_events* get() const { return &list; }
    void clear() { used = 0; }

private:
    clap_output_events list {};
    std::array<uint8_t, 1 << 16> storage {};
    size_t used = 0;
};

std::unique_ptr<InputEvents> clapEventsOf (const std::vector<realtime::Event>& events)
{
    auto in = std::make_unique<InputEvents>();
    for (const auto& event : events)
    {
        const auto time = (uint32_t) event.time;
        switch (event.kind)
        {
            case realtime::Event::noteOn:
                in->add (makeNote (kivclap::eventNoteOn, time, (int16_t) event.number, event.value));
                break;
            case realtime::Event::noteOff:
                in->add (makeNote (kivclap::eventNoteOff, time, (int16_t) event.number, 0.0));
                break;
            case realtime::Event::pitchBend:
            {
                const int bend = std::clamp ((int) (8192.0f + 8191.0f * event.value), 0, 16383);
                in->add (makeMidi (time, 0xe0, (uint8_t) (bend & 0x7f), (uint8_t) (bend >> 7)));
                break;
            }
            case realtime::Event::controller:
                in->add (makeMidi (time, 0xb0, (uint8_t) event.number, (uint8_t) std::lround (127.0f * event.value)));
                break;
            case realtime::Event::parameter:
            {
                // CLAP values are in the parameter's own units.
                const auto& row = kivhost::expectedParameters[(size_t) event.number];
                in->add (makeParameterValue (time, expectedParameterId (row.identifier), (double) (event.value * row.maximum)));
                break;
            }
        }
    }
    return in;
}

/** A process call over stereo buffers of up to maxFrames, made before the
    audio thread runs, with an output list that never allocates. */
struct StereoCall
{
    explicit StereoCall (uint32_t maxFrames)
        : inL (maxFrames), inR (maxFrames), outL (maxFrames), outR (maxFrames)
    {
        input.data32 = inputChannels;
        input.channel_count = 2;
        output.data32 = outputChannels;
        output.channel_count = 2;
        call.audio_inputs = &input;
        call.audio_outputs = &output;
        call.audio_inputs_count = 1;
        call.audio_outputs_count = 1;
        call.out_events = out.get();
    }

    /** process() with the given events, the heap operations counted, the
        loudest output sample kept. Audio thread. */
    kivtest::allocations::Counts process (const clap_plugin* plugin, uint32_t frames, const InputEvents& events,
                                          int32_t& status)
    {
        out.clear();
        call.frames_count = frames;
        call.in_events = events.get();

        kivtest::allocations::begin();
        status = plugin->process (plugin, &call);
        const auto counts = kivtest::allocations::end();

        call.steady_time += frames;
        for (uint32_t i = 0; i < frames; ++i)
            loudest = std::max ({ loudest, std::abs (outL[i]), std::abs (outR[i]) });
        return counts;
    }

    std::vector<float> inL, inR, outL, outR;
    float* inputChannels[2] = { inL.data(), inR.data() };
    float* outputChannels[2] = { outL.data(), outR.data() };
    clap_audio_buffer input {}, output {};
    FixedOutputEvents out;
    clap_process call {};
    float loudest = 0.0f;
};

class ClapRealtimeAllocation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! kivtest::allocations::available())
            GTEST_SKIP() << "allocations are counted with glibc and without a sanitizer only";

        ASSERT_TRUE (library.isLoaded()) << library.getError();
        instance = std::make_unique<PluginInstance> (library, host);
        ASSERT_TRUE (instance->isValid());
        plugin = instance->plugin;
    }

    void TearDown() override { instance.reset(); }

    ClapLibrary library { pluginPath() };
    TestHost host;
    std::unique_ptr<PluginInstance> instance;
    const clap_plugin* plugin = nullptr;
};

clap_event_transport playingAt (double tempo)
{
    clap_event_transport transport {};
    transport.header = { sizeof (transport), 0, kivclap::coreEventSpaceId, kivclap::eventTransport, 0 };
    transport.flags = kivclap::transportHasTempo | kivclap::transportIsPlaying;
    transport.tempo = tempo;
    transport.tsig_num = 4;
    transport.tsig_denom = 4;
    return transport;
}
} // namespace

TEST_F (ClapRealtimeAllocation, ProcessAllocatesNothing)
{
    const auto automated = realtime::automatedParameters();
    // Each setting's thread lives on, so that every one has an id of its own
    // (a thread that has ended may hand its id to the next).
    std::vector<std::unique_ptr<AudioThread>> audioThreads;

    for (const auto& setting : realtime::settings)
    {
        SCOPED_TRACE (std::to_string (setting.sampleRate) + " Hz, " + std::to_string (setting.blockSize) + " frames");
        const auto frames = (uint32_t) setting.blockSize;

        // Everything the blocks need is made before the audio thread starts.
        std::vector<std::unique_ptr<InputEvents>> events;
        for (int block = 0; block < realtime::blocksPerSetting; ++block)
            events.push_back (clapEventsOf (realtime::eventsOfBlock (block, setting.blockSize, automated)));
        StereoCall stereo (frames);
        const auto transport = playingAt (97.0);
        stereo.call.transport = &transport;

        ASSERT_TRUE (instance->activate (setting.sampleRate, frames));

        int allocations = 0, releases = 0, blocksThatAllocated = 0, firstBlockThatAllocated = -1, errors = 0;

        audioThreads.push_back (std::make_unique<AudioThread>());
        audioThreads.back()->run ([&] {
            for (int block = 0; block < realtime::blocksPerSetting; ++block)
            {
                int32_t status = 0;
                const auto counts = stereo.process (plugin, frames, *events[(size_t) block], status);
                errors += status == kivclap::processError ? 1 : 0;
                allocations += counts.allocations;
                releases += counts.releases;
                if (counts.allocations + counts.releases > 0)
                {
                    ++blocksThatAllocated;
                    if (firstBlockThatAllocated < 0)
                        firstBlockThatAllocated = block;
                }
            }
        });
        instance->deactivate();

        EXPECT_EQ (errors, 0);
        EXPECT_EQ (allocations, 0) << blocksThatAllocated << " blocks allocated, the first was block "
                                   << firstBlockThatAllocated;
        EXPECT_EQ (releases, 0);
        EXPECT_GT (stereo.loudest, 0.01f) << "the notes played";
    }
}

// What a careless or busy host sends besides: a tuning message of 12 bytes in
// every block, a block of 280 events, a system exclusive dump of 4 KB, and
// blocks eight and sixteen times as long as activate() was told. Every block
// counts, the first one too.
TEST_F (ClapRealtimeAllocation, SystemExclusiveDenseAndLongBlocksAllocateNothing)
{
    constexpr uint32_t activated = 256;
    // The buffers the system exclusive events point into live through the run.
    std::vector<std::vector<uint8_t>> sysExBytes;
    sysExBytes.reserve (128);
    const auto sysEx = [&] (uint32_t time, std::vector<uint8_t> bytes) {
        sysExBytes.push_back (std::move (bytes));
        clap_event_midi_sysex event {};
        event.header = { sizeof (event), time, kivclap::coreEventSpaceId, kivclap::eventMidiSysex, 0 };
        event.buffer = sysExBytes.back().data();
        event.size = (uint32_t) sysExBytes.back().size();
        return event;
    };
    const auto tuning = [&] (uint32_t time, uint8_t key) {
        return sysEx (time, { 0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x01, key, key, 0x20, 0x00, 0xf7 });
    };

    struct Block
    {
        uint32_t frames;
        std::unique_ptr<InputEvents> events;
    };
    std::vector<Block> blocks;
    for (int b = 0; b < 40; ++b)
    {
        Block block { activated, std::make_unique<InputEvents>() };
        block.events->add (tuning ((uint32_t) b % activated, (uint8_t) (60 + b % 12)));
        if (b % 4 == 0)
            block.events->add (makeNote (kivclap::eventNoteOn, 10, (int16_t) (48 + b % 24), 0.8));
        if (b % 4 == 2)
            block.events->add (makeNote (kivclap::eventNoteOff, 10, (int16_t) (48 + (b - 2) % 24), 0.0));
        blocks.push_back (std::move (block));
    }

    Block dense { activated, std::make_unique<InputEvents>() };
    for (int i = 0; i < 280; ++i)
    {
        const auto time = (uint32_t) (i * (int) (activated - 1) / 280);
        const auto key = (uint8_t) (24 + (i / 2) % 72);
        if (i % 7 == 3)
            dense.events->add (makeMidi (time, 0xa0, key, (uint8_t) (i % 128)));
        else
            dense.events->add (makeMidi (time, i % 2 == 0 ? 0x90 : 0x80, key, i % 2 == 0 ? 90 : 0));
    }
    blocks.push_back (std::move (dense));

    std::vector<uint8_t> dump (4096, 0x11);
    dump.front() = 0xf0;
    dump.back() = 0xf7;
    Block dumpBlock { activated, std::make_unique<InputEvents>() };
    dumpBlock.events->add (sysEx (5, dump));
    blocks.push_back (std::move (dumpBlock));

    for (const uint32_t factor : { 8u, 16u })
    {
        Block longer { factor * activated, std::make_unique<InputEvents>() };
        for (uint32_t i = 0; i < 24; ++i)
        {
            const auto time = i * longer.frames / 24;
            if (i % 3 == 2)
                longer.events->add (tuning (time, 64));
            else
                longer.events->add (makeNote (i % 3 == 0 ? kivclap::eventNoteOn : kivclap::eventNoteOff, time, 72, 0.8));
        }
        blocks.push_back (std::move (longer));
    }
    Block chord { activated, std::make_unique<InputEvents>() };
    chord.events->add (makeNote (kivclap::eventNoteOn, 0, 60, 0.8));
    chord.events->add (makeNote (kivclap::eventNoteOn, 0, 64, 0.8));
    blocks.push_back (std::move (chord));

    StereoCall stereo (16 * activated);
    ASSERT_TRUE (instance->activate (48000.0, activated));
    int allocations = 0, releases = 0, errors = 0, firstBlockThatAllocated = -1;
    AudioThread audio;
    audio.run ([&] {
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            int32_t status = 0;
            const auto counts = stereo.process (plugin, blocks[b].frames, *blocks[b].events, status);
            errors += status == kivclap::processError ? 1 : 0;
            allocations += counts.allocations;
            releases += counts.releases;
            if (counts.allocations + counts.releases > 0 && firstBlockThatAllocated < 0)
                firstBlockThatAllocated = (int) b;
        }
    });
    instance->deactivate();

    EXPECT_EQ (errors, 0);
    EXPECT_EQ (allocations, 0) << "the first block that allocated was block " << firstBlockThatAllocated;
    EXPECT_EQ (releases, 0);
    EXPECT_GT (stereo.loudest, 0.01f) << "the notes played";
}
} // namespace kivclaphost
