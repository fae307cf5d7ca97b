/*
 * Sets up a plug-in core with its wave area for the mapping tests, and measures what that core
 * plays and what its audio thread does. The fixture builds and tears down the core and a scratch
 * folder around each test. One group of functions turns a layer into comparable data, its zones as
 * text and one rendered note per key, and compares that before and after a state round trip.
 * Another runs blocks on a separate thread and returns the allocations and locks counted there.
 */
#include "MappingFixture.h"

#include "common/AllocationCounter.h"
#include "common/AudioThread.h"
#include "common/AudioThreadLocks.h"
#include "common/LockCounter.h"
#include "common/OpenWindows.h"
#include "engine/KivMpeProcessor.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/ParameterIds.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "state/StateFixtures.h"

namespace mappingtest
{
juce::File writeWave (const juce::File& file, int frames, const std::function<float (int)>& left, double rate)
{
    return editortest::writeStereoWave (file, frames, left, rate, 32);
}

// The layer is cleared only after the wait, as a load still running could put zones into it
// afterwards. The random number in the folder's name keeps test runs at the same time out of each
// other's files.
void MappingFixture::SetUp()
{
    juce::MessageManager::getInstance();
    core = std::make_unique<KivCore>();
    missingSampleQuestions = editortest::recordMissingSampleQuestions (*core);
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
    // The area holds a plain pointer to the core, so it goes first. The core goes only once it has
    // settled, and the folder last, when no core is left to read its files.
    area.reset();
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return editortest::settled (*core); }, 60000))
        << "the instance's loads or missing-samples check never ended";
    core.reset();
    folder.deleteRecursively();
    // Headless, yet on the program's X server: a box or menu one of these
    // tests opens would take the clicks of the window tests after it.
    EXPECT_TRUE (kivtest::nothingLeftOpen());
}

// Plays four warm-up blocks, then the given ones, on one new thread, so that what the thread's
// first blocks set up stays out of the count. With counting off the blocks still play and the
// result keeps its initial values.
AudioThreadCount renderOnAudioThread (KivCore& core, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& warmUp,
                                      const std::vector<juce::MidiBuffer>& counted, bool counting)
{
    AudioThreadCount count;
    kivtest::AudioThread audio;
    audio.run ([&] {
        // Silence in every block: the input passes through to the output.
        for (int warm = 0; warm < 4; ++warm)
        {
            // A fresh copy per block, since processBlock takes the MIDI by non-const reference and
            // may change it.
            auto midi = warmUp;
            buffer.clear();
            core.processBlock (buffer, midi);
        }
        // Copied before counting: a buffer's copy is the test's allocation, not the block's.
        auto blocks = counted;
        if (counting)
        {
            // The lock count lies inside the allocation count: it starts second and ends first.
            // Both start and end on the audio thread itself, around nothing but clearing the
            // buffer and processBlock.
            kivtest::allocations::begin();
            kivtest::locks::begin();
        }
        for (auto& midi : blocks)
        {
            buffer.clear();
            core.processBlock (buffer, midi);
        }
        if (counting)
        {
            const int locks = kivtest::locks::end();
            count.allocations = kivtest::allocations::end().allocations;
            for (int i = 0; i < locks; ++i)
            {
                const void* mutex = kivtest::locks::mutex (i);
                // One recorded lock can add to both sums: the keyboard's mutex is also foreign
                // unless it is among the designed ones.
                count.foreignLocks += kivtest::isDesignedAudioLock (core, mutex) ? 0 : 1;
                count.keyboardLocks += mutex == &core.keyboardState.getLock() ? 1 : 0;
            }
        }
    });
    return count;
}
// Changes the core it measures: only the given layer stays enabled, the four effects stay off and
// the core ends up released. Notes come back in the order of the keys, one for each.
LayerSound soundOf (KivCore& core, int layer, const std::vector<int>& keys)
{
    LayerSound sound;
    // The index picks the parameter's last letter, so layer 2 is "sampleenabledc"; the four
    // letters allow for four layers at most.
    for (int l = 0; l < MappingLists::numLayers; ++l)
        statefixtures::set (core, juce::String ("sampleenabled") + "abcd"[l], l == layer ? 1.0f : 0.0f);
    // Each note from silence: no effect's tail, no voice of an earlier note
    // and nothing the chain still holds (whatever the instance played
    // before) reaches into it.
    for (const auto* effect : { &ParameterIds::effecteq1enabled, &ParameterIds::chorusenabled,
                                &ParameterIds::effectdelayon, &ParameterIds::effectreverbon })
        statefixtures::set (core, *effect, 0.0f);
    core.setRateAndBufferSizeDetails (44100.0, 512);
    core.prepareToPlay (44100.0, 512);
    for (const int key : keys)
    {
        core.getSynthEngine()->getVoiceController().requestResetAllVoices();
        juce::AudioBuffer<float> quiet (2, 512);
        // Stops at the first block below the threshold, and after 400 blocks, about 4.6 seconds at
        // 44100 Hz, in any case.
        for (int block = 0; block < 400; ++block)
        {
            juce::MidiBuffer none;
            quiet.clear();
            core.processBlock (quiet, none);
            if (quiet.getMagnitude (0, 512) < 1.0e-7f)
                break;
        }
        sound.notes.push_back (statefixtures::renderNote (core, key, 8192));
    }
    core.releaseResources();

    auto& lists = core.getAudioDataLoader()->getMappingLists();
    const juce::ScopedLock lock (core.getAudioDataLoader()->getMappingStore().getLock());
    for (int i = 0; i < lists.getNumZones (layer); ++i)
    {
        const auto* z = lists.getZone (layer, i);
        // The low key has to stay the first field: the sort below reads the text's leading
        // integer, 60 from "60 64 62 ...".
        sound.zones.add (juce::StringArray { juce::String (z->lowkey), juce::String (z->highkey), juce::String (z->rootkey),
                                             juce::String (z->velocitystart), juce::String (z->velocityend),
                                             juce::String (z->startsample), juce::String (z->endsample),
                                             juce::String (z->loopenabled), juce::String (z->loopstartsample),
                                             juce::String (z->loopendsample), juce::String (z->slice), z->url,
                                             juce::String ((int) z->frameCount) }
                             .joinIntoString (" "));
    }
    // The restore orders a layer by low key; zones on one key keep their order.
    std::stable_sort (sound.zones.begin(), sound.zones.end(),
                      [] (const juce::String& a, const juce::String& b) { return a.getIntValue() < b.getIntValue(); });
    return sound;
}

std::unique_ptr<KivCore> reloaded (KivCore& core)
{
    const auto state = statefixtures::stateOf (core);
    auto fresh = std::make_unique<KivCore>();
    // Zones on files that are not there (a test's "missing.wav") make the
    // restore ask for them once its loads are done.
    editortest::recordMissingSampleQuestions (*fresh);
    statefixtures::restore (*fresh, state);
    auto& loader = *fresh->getAudioDataLoader();
    kivtest::runMessageLoopUntil ([&] { return loader.getThreadPool().getNumJobs() == 0 && ! fresh->isLoading(); },
                                  20000);
    kivtest::runMessageLoopFor (30);
    return fresh;
}

void expectSameAfterReload (KivCore& core, int layer, const std::vector<int>& keys)
{
    // Measured before the state is taken, so the reloaded core starts from the parameters soundOf
    // has set, with the one layer enabled and the effects off.
    const auto before = soundOf (core, layer, keys);
    auto fresh = reloaded (core);
    const auto after = soundOf (*fresh, layer, keys);
    EXPECT_EQ (before.zones, after.zones);
    // Ends the function on a mismatch, as the loop indexes both lists by key.
    ASSERT_EQ (before.notes.size(), after.notes.size());
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const auto& a = before.notes[i];
        const auto& b = after.notes[i];
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int f = 0; f < a.getNumSamples(); ++f)
                largest = juce::jmax (largest, std::abs (a.getSample (c, f) - b.getSample (c, f)));
        EXPECT_LE (largest, 1.0e-6f) << "key " << keys[i] << " sounds otherwise after the reload";
    }
}

// The mean of both channels' RMS over the frames from "from" up to but not including "to": 0.2 on
// the left and 0.4 on the right give 0.3. The note needs two channels.
float levelOf (const juce::AudioBuffer<float>& note, int from, int to)
{
    return 0.5f * (note.getRMSLevel (0, from, to - from) + note.getRMSLevel (1, from, to - from));
}

NoteBlock::NoteBlock (KivCore& c, int key, juce::uint8 velocity) : core (c), buffer (2, 256)
{
    core.prepareToPlay (44100.0, buffer.getNumSamples());
    silent.ensureSize (1024);
    note.ensureSize (1024);
    // Start and end both lie within the 256 frames, so each rendered block holds the whole note
    // and leaves no key down for the next call.
    note.addEvent (juce::MidiMessage::noteOn (1, key, velocity), 10);
    note.addEvent (juce::MidiMessage::noteOff (1, key), 200);
}

AudioThreadCount NoteBlock::render (bool counting)
{
    return renderOnAudioThread (core, buffer, silent, { note }, counting);
}
} // namespace mappingtest
