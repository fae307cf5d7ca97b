#include "MappingFixture.h"

#include "common/AllocationCounter.h"
#include "common/AudioThread.h"
#include "common/LockCounter.h"
#include "engine/KivMpeProcessor.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

namespace mappingtest
{
juce::File writeWave (const juce::File& file, int frames, const std::function<float (int)>& left, double rate)
{
    return editortest::writeStereoWave (file, frames, left, rate, 32);
}

void MappingFixture::SetUp()
{
    juce::MessageManager::getInstance();
    core = std::make_unique<KivCore>();
    content.setSize (1330, 720);
    area = std::make_unique<KivWaveAreaComponent> (&content, layer, core.get(), &pads, &page);
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getChildFile ("kiv-mapping-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    waitForLoads();
    clearLayer (layer);
}

void MappingFixture::TearDown()
{
    waitForLoads();
    area.reset();
    core.reset();
    folder.deleteRecursively();
}

bool isDesignedAudioLock (KivCore& core, const void* mutex)
{
    const auto& instrument = core.getMpeProcessor()->getInstrument();
    const auto* instrumentBegin = reinterpret_cast<const char*> (&instrument);
    const auto* m = static_cast<const char*> (mutex);
    return mutex == &core.getAudioDataLoader()->getMappingLists().getLock() || mutex == &core.keyboardState.getLock()
           || mutex == &core.getCallbackLock() || (m >= instrumentBegin && m < instrumentBegin + sizeof (instrument));
}

AudioThreadCount renderOnAudioThread (KivCore& core, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& warmUp,
                                      const std::vector<juce::MidiBuffer>& counted, bool counting)
{
    AudioThreadCount count;
    kivtest::AudioThread audio;
    audio.run ([&] {
        for (int warm = 0; warm < 4; ++warm)
        {
            auto midi = warmUp;
            core.processBlock (buffer, midi);
        }
        // Copied before counting: a buffer's copy is the test's allocation, not the block's.
        auto blocks = counted;
        if (counting)
        {
            kivtest::allocations::begin();
            kivtest::locks::begin();
        }
        for (auto& midi : blocks)
            core.processBlock (buffer, midi);
        if (counting)
        {
            const int locks = kivtest::locks::end();
            count.allocations = kivtest::allocations::end().allocations;
            for (int i = 0; i < locks; ++i)
            {
                const void* mutex = kivtest::locks::mutex (i);
                count.foreignLocks += isDesignedAudioLock (core, mutex) ? 0 : 1;
                count.keyboardLocks += mutex == &core.keyboardState.getLock() ? 1 : 0;
            }
        }
        count.renderedAt = juce::Time::getMillisecondCounter();
    });
    return count;
}
NoteBlock::NoteBlock (KivCore& c, int key, juce::uint8 velocity) : core (c), buffer (2, 256)
{
    core.prepareToPlay (44100.0, buffer.getNumSamples());
    silent.ensureSize (1024);
    note.ensureSize (1024);
    note.addEvent (juce::MidiMessage::noteOn (1, key, velocity), 10);
    note.addEvent (juce::MidiMessage::noteOff (1, key), 200);
}

AudioThreadCount NoteBlock::render (bool counting)
{
    return renderOnAudioThread (core, buffer, silent, { note }, counting);
}
} // namespace mappingtest
