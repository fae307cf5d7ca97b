// While the typical and the heavy instrument play through processBlock on a
// thread of their own, as a host's audio thread runs them, that thread
// touches no heap, takes no lock but those the design allows it (the keyboard
// state's lock, the MPE instrument's lock, and the callback lock that the
// plug-in wrapper holds around every block; a note-on's zone lookup takes
// none), and produces only finite samples. After loud notes
// the delay, reverb, chorus and filters ring out into silence without
// leaving subnormal numbers in the output.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
 #define KIV_HAS_MXCSR 1
#endif

#include "common/AllocationCounter.h"
#include "common/AudioThread.h"
#include "common/AudioThreadLocks.h"
#include "common/InstrumentScenarios.h"
#include "common/LockCounter.h"
#include "common/TempFolder.h"
#include "common/TestHelpers.h"
#include "engine/KivMpeInstrument.h"
#include "engine/KivMpeProcessor.h"
#include "engine/SynthEngine.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "processor/ProgramFiles.h"
#include "samples/KivAudioDataLoader.h"
#include "state/KivPropertiesBase.h"

namespace
{
using namespace kivscenario;

juce::File scenarioFolder()
{
    return kivtest::temporaryHome().getChildFile ("scenarios");
}

/** A block's MIDI for the whole performance, made before the audio thread
    runs: with a tuning message (system exclusive, 12 bytes) in every block
    and, an eighth in, a dense block of 280 events. */
std::vector<juce::MidiBuffer> performance (const InstrumentRig& rig, int blocks)
{
    std::vector<juce::MidiBuffer> midi ((size_t) blocks);
    for (auto& block : midi)
        block.ensureSize (8192);

    const auto keys = keysOf (rig.scenario());
    midi[0] = rig.notesOn();
    midi[0].ensureSize (8192);

    for (int b = 0; b < blocks; ++b)
    {
        const auto key = (juce::uint8) (60 + b % 12);
        const juce::uint8 tuning[] = { 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x01, key, key, 0x20, 0x00 };
        midi[(size_t) b].addEvent (juce::MidiMessage::createSysExMessage (tuning, (int) sizeof (tuning)), b % blockSize);
    }

    auto& dense = midi[(size_t) blocks / 8];
    for (int i = 0; i < 280; ++i)
    {
        const int frame = i * (blockSize - 1) / 280;
        const int key = 24 + (i / 2) % 72;
        if (i % 7 == 3)
            dense.addEvent (juce::MidiMessage::aftertouchChange (1, key, i % 128), frame);
        else if (i % 2 == 0)
            dense.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 90), frame);
        else
            dense.addEvent (juce::MidiMessage::noteOff (1, key, (juce::uint8) 0), frame);
    }

    // A quarter in, the chord is struck again a semitone up while it still
    // sounds: every voice is stolen and crossfaded, every layer looks up a zone.
    const size_t restrike = (size_t) blocks / 4;
    for (const int key : keys)
    {
        midi[restrike].addEvent (juce::MidiMessage::noteOff (1, key, (juce::uint8) 0), 3);
        midi[restrike].addEvent (juce::MidiMessage::noteOn (1, key + 1, (juce::uint8) 90), 5);
    }

    // Half-way, everything is let go and the tails ring on.
    for (const int key : keys)
        midi[(size_t) blocks / 2].addEvent (juce::MidiMessage::noteOff (1, key + 1, (juce::uint8) 0), 7);
    return midi;
}

struct ForeignLock
{
    const void* mutex;
    void* caller;
};

std::string describe (void* address)
{
    Dl_info info {};
    if (dladdr (address, &info) != 0 && info.dli_fname != nullptr)
        return std::string (info.dli_sname != nullptr ? info.dli_sname : "?") + " in " + info.dli_fname + " +"
             + std::to_string ((const char*) address - (const char*) info.dli_fbase);
    return "an unknown caller";
}

class RealtimeContract : public ::testing::TestWithParam<Scenario (*)()>
{
};

TEST_P (RealtimeContract, PlayingTouchesNoHeapTakesOnlyTheAllowedLocksAndStaysFinite)
{
    if (! kivtest::allocations::available() || ! kivtest::locks::available())
        GTEST_SKIP() << "allocations and locks are counted with glibc and without a sanitizer only";

    InstrumentRig rig (GetParam()(), scenarioFolder());
    auto& core = rig.core();

    // Locks the audio thread may take: those of the design, and the wrapper's.
    const auto allowed = [&] (const void* mutex) { return kivtest::isDesignedAudioLock (core, mutex); };

    constexpr int blocks = (int) (1.0 * sampleRate) / blockSize;
    auto midi = performance (rig, blocks);
    juce::AudioBuffer<float> buffer (2, blockSize);

    int allocations = 0, releases = 0, zoneListLocks = 0;
    int firstNonFinite = -1;
    std::vector<ForeignLock> foreign;
    foreign.reserve (64);
    double level = 0.0;

    kivtest::AudioThread audio;
    audio.run ([&] {
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            kivtest::allocations::begin();
            kivtest::locks::begin();
            rig.process (buffer, midi[(size_t) b]);
            const int locks = kivtest::locks::end();
            const auto counts = kivtest::allocations::end();
            allocations += counts.allocations;
            releases += counts.releases;

            for (int i = 0; i < std::min (locks, 16384); ++i)
            {
                const void* mutex = kivtest::locks::mutex (i);
                if (mutex == &core.getAudioDataLoader()->getMappingLists().getLock())
                    ++zoneListLocks;
                // Named after the run: nothing is allocated while counting.
                if (! allowed (mutex) && foreign.size() < foreign.capacity())
                    foreign.push_back ({ mutex, kivtest::locks::caller (i) });
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float x = buffer.getSample (c, i);
                    if (! std::isfinite (x) && firstNonFinite < 0)
                        firstNonFinite = b * blockSize + i;
                    level = std::max (level, (double) std::abs (x));
                }
        }
    });

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (releases, 0);
    EXPECT_EQ (firstNonFinite, -1) << "the first sample that is not a finite number";
    EXPECT_EQ (zoneListLocks, 0) << "a note-on's zone lookup reads the zone index, not the zone lists";
    EXPECT_GT (level, 0.01) << "the instrument played";

    for (const auto& lock : foreign)
        ADD_FAILURE() << "the audio thread took a lock the design does not allow: mutex " << lock.mutex << " from "
                      << describe (lock.caller);
}

/** The output samples that are subnormal numbers, and the tail's last level. */
struct Tail
{
    long subnormals = 0;
    long nonFinite = 0;
    long firstSubnormal = -1;
    double loudPeak = 0.0;
    double lastSecondRms = 0.0;      // what still rings, the steady offset taken out
    double lastSecondOffset[2] {};    // the steady offset of each channel
    bool flushModesSet = true;
};

TEST (RealtimeTail, LoudNotesRingOutThroughEveryFeedbackPathWithoutSubnormals)
{
    // Every feedback path on: EQ, chorus, delay, reverb, the voice filter and
    // the layers' stretch engines, all four layers at full level.
    auto scenario = heavy();
    InstrumentRig rig (scenario, scenarioFolder());
    rig.setPlain (ParameterIds::effectdelayfeedback, 0.9f);
    rig.setPlain (ParameterIds::effectreverbsize, 1.0f);

    constexpr int loudFrames = (int) sampleRate;
    constexpr int tailSeconds = 30;
    juce::AudioBuffer<float> buffer (2, blockSize);
    auto on = rig.notesOn();
    auto off = rig.notesOff();
    juce::MidiBuffer none;
    Tail tail;

    // No flush-to-zero set here: the processor sets what it needs itself.
    kivtest::AudioThread audio;
    audio.run ([&] {
        for (int done = 0; done < loudFrames; done += blockSize)
        {
            buffer.clear();
            rig.process (buffer, done == 0 ? on : none);
            tail.loudPeak = std::max (tail.loudPeak, (double) buffer.getMagnitude (0, blockSize));
        }

        double sum[2] {}, sumOfSquares[2] {};
        constexpr long tailFrames = (long) tailSeconds * (long) sampleRate;
        for (long done = 0; done < tailFrames; done += blockSize)
        {
            buffer.clear();
            rig.process (buffer, done == 0 ? off : none);
#if KIV_HAS_MXCSR
            // Flush-to-zero (bit 15) and denormals-are-zero (bit 6) stay set after the block.
            if ((_mm_getcsr() & 0x8040u) != 0x8040u)
                tail.flushModesSet = false;
#endif
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float x = buffer.getSample (c, i);
                    if (std::fpclassify (x) == FP_SUBNORMAL)
                    {
                        if (tail.firstSubnormal < 0)
                            tail.firstSubnormal = done + i;
                        ++tail.subnormals;
                    }
                    if (! std::isfinite (x))
                        ++tail.nonFinite;
                    if (done >= tailFrames - (long) sampleRate)
                    {
                        sum[c] += x;
                        sumOfSquares[c] += (double) x * x;
                    }
                }
        }
        double ringing = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            const double mean = sum[c] / sampleRate;
            tail.lastSecondOffset[c] = mean;
            ringing += sumOfSquares[c] / sampleRate - mean * mean;
        }
        tail.lastSecondRms = std::sqrt (std::max (0.0, ringing / 2.0));
    });

    EXPECT_GT (tail.loudPeak, 0.5) << "the notes were loud";
    EXPECT_EQ (tail.nonFinite, 0);
    EXPECT_EQ (tail.subnormals, 0) << "first at tail frame " << tail.firstSubnormal;
    EXPECT_TRUE (tail.flushModesSet);
    // What remains is a steady offset from the small constants that the
    // recursive filters add on purpose, far below hearing; what rings must
    // have died away.
    EXPECT_LT (tail.lastSecondRms, 3.2e-5) << "the tail rings on above -90 dB after " << tailSeconds << " s";
    for (const double offset : tail.lastSecondOffset)
        EXPECT_LT (std::abs (offset), 1.0e-4) << "a steady offset above -80 dB";
}

TEST (RealtimeRest, TheChainRestsAndWakesWithoutTouchingTheHeapOrALock)
{
    // After the typical instrument's tails have settled, the effects chain
    // rests; a setting moved between two blocks and a new chord wake it. The
    // blocks that go to rest, rest, and wake touch no heap and take no lock
    // but the callback lock and the keyboard state's.
    if (! kivtest::allocations::available() || ! kivtest::locks::available())
        GTEST_SKIP() << "allocations and locks are counted with glibc and without a sanitizer only";

    InstrumentRig rig (typical(), scenarioFolder());
    auto& core = rig.core();
    auto& engine = *core.getSynthEngine();
    const auto allowed = [&] (const void* mutex) {
        return mutex == &core.keyboardState.getLock() || mutex == &core.getCallbackLock();
    };

    juce::AudioBuffer<float> buffer (2, blockSize);
    auto on = rig.notesOn();
    auto off = rig.notesOff();
    juce::MidiBuffer none;
    int allocations = 0, foreignLocks = 0;
    bool rested = false, wokenBySetting = false, restedAgain = false, wokenByNote = false;

    const auto counted = [&] (juce::MidiBuffer& midi) {
        buffer.clear();
        const auto count = kivtest::countRealtime ([&] { rig.process (buffer, midi); }, allowed);
        allocations += count.allocations;
        foreignLocks += count.foreignLocks;
    };
    const auto untilRest = [&] {
        for (int b = 0; b < (int) (40.0 * sampleRate) / blockSize && ! engine.isChainResting(); ++b)
            counted (none);
        return engine.isChainResting();
    };

    kivtest::AudioThread audio;
    audio.run ([&] {
        for (int b = 0; b < (int) (0.5 * sampleRate) / blockSize; ++b)
            counted (b == 0 ? on : none);
        counted (off);
        rested = untilRest();
        for (int b = 0; b < 100; ++b)
            counted (none);
    });

    // A host moves the reverb's size between two blocks (and the block
    // consumed the first chord's events).
    rig.setPlain (ParameterIds::effectreverbsize, 0.3f);
    on = rig.notesOn();
    audio.run ([&] {
        counted (none);
        wokenBySetting = ! engine.isChainResting();
        restedAgain = untilRest();
        counted (on);
        wokenByNote = ! engine.isChainResting();
        for (int b = 0; b < 100; ++b)
            counted (none);
    });

    EXPECT_TRUE (rested);
    EXPECT_TRUE (wokenBySetting);
    EXPECT_TRUE (restedAgain);
    EXPECT_TRUE (wokenByNote);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (foreignLocks, 0);
}

/** Where the loudest sample after the first 10 ms lies, and its size: the
    echo of an impulse through the chain. */
struct Echo
{
    int frame = -1;
    float level = 0.0f;
};

Echo echoThroughTheChain (SynthEngine& engine, int frames)
{
    // Two seconds of silence first: the delay time glides to its setting.
    const int settle = (int) (2.0f * engine.getSampleRate());
    for (int i = 0; i < settle; ++i)
    {
        float left = 0.0f, right = 0.0f;
        engine.processGlobalChain (left, right);
    }

    Echo echo;
    const int skip = (int) (0.01f * engine.getSampleRate());
    for (int i = 0; i < frames; ++i)
    {
        float left = i == 0 ? 1.0f : 0.0f, right = left;
        engine.processGlobalChain (left, right);
        if (i >= skip && std::abs (left) > echo.level)
            echo = { i, std::abs (left) };
    }
    return echo;
}

// A host that changes its rate without preparing the plug-in again (a VST3
// host setting up a new rate while active): the block that meets the rate
// touches no heap, and the voices play at it from that block on. The
// instrument was prepared at 48 kHz, so its chorus, delay and reverb lines
// have no room for 192 kHz: they stay out of the chain until the message
// thread has built effects for the rate and a block has taken them, which
// echo as those of an instrument prepared at 192 kHz.
TEST (RealtimeRateChange, AHostThatChangesRateWithoutPreparingIsFollowedWithoutTouchingTheHeap)
{
    if (! kivtest::allocations::available())
        GTEST_SKIP() << "allocations are counted with glibc and without a sanitizer only";

    constexpr double newRate = 192000.0;
    InstrumentRig rig (typical(), scenarioFolder());
    auto& core = rig.core();
    auto& engine = *core.getSynthEngine();
    juce::AudioBuffer<float> buffer (2, blockSize);
    auto on = rig.notesOn();
    juce::MidiBuffer none;
    int allocations = 0;
    float loudest = 0.0f;

    kivtest::AudioThread audio;
    audio.run ([&] {
        for (int b = 0; b < 20; ++b)
        {
            buffer.clear();
            rig.process (buffer, b == 0 ? on : none);
        }
    });

    const auto countedBlock = [&] {
        buffer.clear();
        kivtest::allocations::begin();
        rig.process (buffer, none);
        allocations += kivtest::allocations::end().allocations;
        loudest = std::max (loudest, buffer.getMagnitude (0, blockSize));
    };

    core.setRateAndBufferSizeDetails (newRate, blockSize);
    audio.run ([&] {
        for (int b = 0; b < 20; ++b)
            countedBlock();
    });
    EXPECT_EQ (core.getCachedSampleRate(), (float) newRate);
    EXPECT_EQ (engine.getSampleRate(), (float) newRate);
    EXPECT_EQ (engine.getRateAwaitingRoom(), (float) newRate) << "the effects wait for room";

    // The message thread builds effects for the rate, and a block takes them.
    const bool adopted = kivtest::runMessageLoopUntil (
        [&] {
            audio.run (countedBlock);
            return engine.getRateAwaitingRoom() == 0.0f;
        },
        5000);
    EXPECT_TRUE (adopted) << "effects with room for the rate took the place of the others";
    EXPECT_EQ (allocations, 0);
    EXPECT_GT (loudest, 0.01f) << "the voices play on";

    // The delay alone (no modulation), against an instrument prepared at the
    // rate with the same settings.
    KivCore prepared;
    prepared.setRateAndBufferSizeDetails (newRate, blockSize);
    prepared.prepareToPlay (newRate, blockSize);
    const auto& from = core.getParameters();
    const auto& to = prepared.getParameters();
    for (int i = 0; i < from.size() && i < to.size(); ++i)
        if (to[i]->getValue() != from[i]->getValue())
            to[i]->setValueNotifyingHost (from[i]->getValue());
    for (auto* target : { &core, &prepared })
    {
        namespace id = ParameterIds;
        const std::pair<const juce::String*, float> settings[] = {
            { &id::chorusenabled, 0.0f },    { &id::effectreverbon, 0.0f },    { &id::effecteq1enabled, 0.0f },
            { &id::effectdelayon, 1.0f },    { &id::effectdelaysync, 0.0f },   { &id::effectdelayamount, 1.0f },
            { &id::effectdelaytime, 0.6f },  { &id::effectdelayfeedback, 0.0f }, { &id::effectdelaydepth, 0.0f },
            { &id::effectdelaytimespread, 0.0f }
        };
        for (const auto& [identifier, value] : settings)
            target->getParams()->getParameter (*identifier)->setValueNotifyingHost (value);
    }

    const int frames = (int) newRate * 2;
    const auto heard = echoThroughTheChain (engine, frames);
    const auto expected = echoThroughTheChain (*prepared.getSynthEngine(), frames);
    EXPECT_GT (expected.frame, (int) (0.1 * newRate)) << "an echo, not the impulse";
    EXPECT_GT (expected.level, 0.05f);
    EXPECT_EQ (heard.frame, expected.frame);
    EXPECT_NEAR (heard.level, expected.level, 0.01f * expected.level);
}

TEST (RealtimeProgramFiles, StepsAndProgramChangesAskedOnTheAudioThreadTakeNoLockNorHeap)
{
    if (! kivtest::allocations::available() || ! kivtest::locks::available())
        GTEST_SKIP() << "allocations and locks are counted with glibc and without a sanitizer only";
    namespace id = ParameterIds;

    KivCore core;
    kivtest::TempFolder temp;
    for (int i = 0; i < 6; ++i)
    {
        core.getParams()->getParameter (id::volume)->setValueNotifyingHost (0.1f * (float) (i + 1));
        auto file = temp.file ("P0" + juce::String (i) + ".kivsmpl");
        ASSERT_TRUE (core.savePreset (file));
    }
    ASSERT_TRUE (temp.folder.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    ASSERT_TRUE (core.loadPreset (temp.file ("P00.kivsmpl"), true));
    auto& programs = *core.getProgramFiles();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isStepPending() && ! programs.isListing(); }, 60000));
    core.getProperties()->setMidiProgramChangeEnabled (true);
    core.getParams()->getParameter (id::midilearnlock)->setValueNotifyingHost (1.0f);
    core.getParams()->midiLearnMap[20] = core.getParams()->getIndex (id::presetup);
    constexpr int blockSize = 64;
    core.setRateAndBufferSizeDetails (44100.0, blockSize);
    core.prepareToPlay (44100.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    midi.addEvent (juce::MidiMessage::programChange (1, 2), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 1);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 0), 2);

    // The host's automation presses Next and Prev (the parameter's listener
    // asks the program files on the audio thread), then a block carries
    // program change 2 and a learned Next.
    const auto allowed = [&] (const void* mutex) { return kivtest::isDesignedAudioLock (core, mutex); };
    kivtest::RealtimeCount count;
    kivtest::AudioThread audio;
    audio.run ([&] {
        count = kivtest::countRealtime (
            [&] {
                programs.requestStep (1);
                programs.requestStep (-1);
                const juce::ScopedLock callbackLock (core.getCallbackLock());
                core.processBlock (buffer, midi);
            },
            allowed);
    });
    EXPECT_EQ (count.allocations, 0);
    EXPECT_EQ (count.foreignLocks, 0) << "the framework's timers";

    // Carried out on the message thread, in the order asked.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return juce::File (core.getCurrentPresetPath()).getFileName() == "P03.kivsmpl"; },
                                               60000))
        << juce::File (core.getCurrentPresetPath()).getFileName();
    kivtest::runMessageLoopFor (60);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! programs.isStepPending() && ! programs.isListing(); }, 60000));
    EXPECT_EQ (juce::File (core.getCurrentPresetPath()).getFileName(), "P03.kivsmpl");
    core.getProperties()->setMidiProgramChangeEnabled (false);
}

INSTANTIATE_TEST_SUITE_P (Scenarios, RealtimeContract, ::testing::Values (&typical, &heavy),
                          [] (const auto& parameter) { return parameter.param == &typical ? std::string ("Typical") : std::string ("Heavy"); });
} // namespace
