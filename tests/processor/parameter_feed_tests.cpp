/*
 * Drives parameter changes into a KivCore and checks what they cause: settings and locks switched,
 * values passed to the block and the engine, voices silenced, presets stepped. FeedRig offers two
 * ways in: feed() calls the ParameterFeed directly, while set() goes through the parameter as a
 * host would and so also covers the route from there to the feed. Preset steps finish later on the
 * message loop, so the loop has to run before their result can be read.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/TestHelpers.h"
#include "engine/KivMpeProcessor.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/ParameterFeed.h"
#include "processor/Params.h"
#include "processor/ProgramFiles.h"
#include "samples/KivAudioDataLoader.h"

namespace
{
namespace id = ParameterIds;

/** A processor whose parameters are driven through its one feed, by index. */
struct FeedRig
{
    FeedRig() { core.setRateAndBufferSizeDetails (44100.0, 512); }

    int indexOf (const juce::String& identifier) { return params().getIndex (identifier); }
    // The value arrives as given, without range conversion or comparison with the parameter's
    // present value, so the same trigger can be fed twice in a row.
    void feed (const juce::String& identifier, float value) { core.getParameterFeed()->parameterChanged (indexOf (identifier), value); }
    void set (const juce::String& identifier, float normalised) { params().getParameter (identifier)->setValueNotifyingHost (normalised); }

    Params& params() { return *core.getParams(); }
    ParamHelper& helper() { return *core.getParamHelper(); }
    ProgramFiles& programs() { return *core.getProgramFiles(); }

    KivCore core;
};
} // namespace

TEST (ParameterFeed, ProcessorSettingsBecomeActions)
{
    FeedRig rig;
    auto& params = rig.params();

    rig.feed (id::mtsenabled, 1.0f);
    EXPECT_TRUE (params.microTuning.mtsEnabled.load());
    rig.feed (id::mtsenabled, 0.0f);
    EXPECT_FALSE (params.microTuning.mtsEnabled.load());

    rig.feed (id::midilearnlock, 0.5f);
    EXPECT_TRUE (params.midiLearnLock.load());

    params.midiLearnMap[7] = 12;
    rig.feed (id::midilearndelete, 0.0f);
    EXPECT_EQ (params.midiLearnMap[7].load(), 0) << "any value clears the map";

    // The order is that of sectionLocks, from master at 0 and filter at 1 to chorus at 7; an entry
    // moved here alone would be checked against another section's flag.
    const juce::String* locks[] = { &id::masterlock, &id::filterlock, &id::matrixlock, &id::daclock,
                                    &id::eqlock,     &id::delaylock,  &id::reverblock, &id::choruslock };
    for (size_t i = 0; i < std::size (locks); ++i)
    {
        rig.feed (*locks[i], 1.0f);
        EXPECT_TRUE (params.sectionLocks[i].load()) << *locks[i];
    }

    rig.feed (id::effectreverbsize, 0.3f);
    EXPECT_EQ (rig.helper().getLastTouchedIndex(), rig.indexOf (id::effectreverbsize)) << "every change becomes the last touched";

    rig.feed (id::mpeEnabled, 1.0f);
    EXPECT_TRUE (rig.core.getMpeProcessor()->isMpeEnabled());
    rig.feed (id::mpeEnabled, 0.0f);
    EXPECT_FALSE (rig.core.getMpeProcessor()->isMpeEnabled());
}

TEST (ParameterFeed, AHostChangeReachesBlockEngineAndActionsOnce)
{
    FeedRig rig;

    // The block converts, the engine acts, the processor records the last touched.
    rig.set (id::numvoices, 1.0f);
    // The stored value is one less than the number of voices: the top of the range is 11, which
    // means 12 voices.
    EXPECT_EQ (rig.helper().values[4], 11.0f);
    EXPECT_EQ (rig.core.getSynthEngine()->getPolyVoiceCount(), 12);
    EXPECT_EQ (rig.helper().getLastTouchedIndex(), 4);

    // Setting a value it already has passes nothing on, as the framework's trees do.
    rig.helper().setLastTouched (1);
    // Index 1 serves as a marker: had the repeated value been passed on, it would have been
    // overwritten with 4.
    rig.set (id::numvoices, 1.0f);
    EXPECT_EQ (rig.helper().getLastTouchedIndex(), 1);

    // The wheels have no block entry but reach the engine.
    rig.set (id::pitchwheel, 1.0f);
    EXPECT_FLOAT_EQ (rig.helper().pitchBend.load(), 1.0f);
    EXPECT_EQ (rig.helper().getLastTouchedIndex(), 246);

    // The amount knobs show the effective amount the block worked out.
    rig.helper().setMatrixTarget (2, 164);
    // The target has to be in place before the amount changes; for this target a full knob shows
    // as 12, not 1.
    rig.set (id::mod_amount_index_start_2, 1.0f);
    EXPECT_FLOAT_EQ (rig.params().matrixDisplayAmounts[2].load(), 12.0f);
}

TEST (ParameterFeed, PanicSilencesWithoutWaitingForALoader)
{
    FeedRig rig;
    auto& voices = rig.core.getSynthEngine()->getVoiceController();
    voices.noteOn (1, 60, 1.0f);
    ASSERT_TRUE (voices.getVoice (0).isSounding());

    // A loader holds the zone store's lock (as it does on its way into the
    // gate): automation's "panic", which may arrive inside a format's callback
    // lock, must not wait for it.
    auto& storeLock = rig.core.getAudioDataLoader()->getMappingStore().getLock();
    // The lock has to be held on another thread, since a juce::CriticalSection can be entered
    // again by the thread that owns it. held reports that the lock is taken, and letGo tells the
    // loader to give it up.
    std::promise<void> held, letGo;
    std::thread loader ([&] {
        const juce::ScopedLock sl (storeLock);
        held.set_value();
        letGo.get_future().wait();
    });
    held.get_future().wait();
    // Panic runs on a thread of its own so that the wait can give up after five seconds. The
    // outcome is only noted at first; the lock is released and both threads finish before it is
    // judged, so a blocked panic shows as a failure and not as a hang.
    auto panic = std::async (std::launch::async, [&] { rig.feed (id::panic, 1.0f); });
    const bool returned = panic.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    letGo.set_value();
    loader.join();
    panic.wait();
    EXPECT_TRUE (returned) << "panic waited for the loader's lock";

    float left = 0.0f, right = 0.0f;
    rig.core.getSynthEngine()->renderNextSample (&left, &right);
    EXPECT_FALSE (voices.getVoice (0).isSounding());
    EXPECT_FALSE (rig.core.isLoading());
}

TEST (ParameterFeed, PresetStepsNeedExactlyOneAndNoMidiLearn)
{
    FeedRig rig;

    rig.feed (id::presetup, 0.99f);
    EXPECT_EQ (rig.programs().getStepDirection(), 0);

    rig.set (id::midilearn, 1.0f);
    rig.feed (id::presetup, 1.0f);
    EXPECT_EQ (rig.programs().getStepDirection(), 0);
    rig.set (id::midilearn, 0.0f);

    rig.feed (id::presetup, 1.0f);
    rig.feed (id::presetdown, 1.0f);
    EXPECT_EQ (rig.programs().getStepDirection(), -1) << "two steps within 20 ms: one step, the last direction";
    // Lets the pending step come due while the rig still exists.
    kivtest::runMessageLoopFor (50);
}

TEST (ParameterFeed, PresetStepsWalkTheCurrentPresetsFolder)
{
    FeedRig rig;
    auto& core = rig.core;
    const auto folder = kivtest::temporaryHome().getChildFile ("step-programs");
    const auto other = kivtest::temporaryHome().getChildFile ("step-elsewhere");
    folder.deleteRecursively();
    other.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (other.createDirectory());

    // Mixed case: a case-sensitive order would put "C" before "b".
    juce::Array<juce::File> files;
    for (auto name : { "A.kivsmpl", "b.kivsmpl", "C.kivsmpl" })
    {
        auto file = folder.getChildFile (name);
        core.savePreset (file);
        files.add (file);
    }
    folder.getChildFile ("notes.txt").replaceWithText ("not a program");

    // Feeds one step, runs the message loop until it is no longer pending, and returns the path of
    // the preset that is then current. A step with nowhere to go ends the same way, with the path
    // unchanged.
    auto step = [&] (const juce::String& identifier) {
        rig.feed (identifier, 1.0f);
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! core.getProgramFiles()->isStepPending(); }, 60000));
        return core.getCurrentPresetPath();
    };

    // Saving makes a file the current preset, so after the saves above the walk needs a load of
    // the first one to start from.
    core.loadPreset (files[0], true);
    EXPECT_EQ (step (id::presetup), files[1].getFullPathName());
    EXPECT_EQ (step (id::presetup), files[2].getFullPathName());
    EXPECT_EQ (step (id::presetup), files[2].getFullPathName()) << "nothing after the last";
    EXPECT_EQ (step (id::presetdown), files[1].getFullPathName());
    EXPECT_EQ (step (id::presetdown), files[0].getFullPathName());
    EXPECT_EQ (step (id::presetdown), files[0].getFullPathName()) << "nothing before the first";

    // A current preset in another folder steps through that folder, not the presets folder.
    auto first = other.getChildFile ("x 1.kivsmpl"), second = other.getChildFile ("x 2.kivsmpl");
    core.savePreset (second);
    // Saved last, so that it is the current preset and the next step up leads to the second.
    core.savePreset (first);
    EXPECT_EQ (step (id::presetup), second.getFullPathName());
    EXPECT_EQ (step (id::presetdown), first.getFullPathName());

    // Program selection by number, in the current preset's folder (once
    // its list, made on a thread of its own, has arrived).
    core.loadPreset (files[0], true);
    rig.programs().selectProgram (2);
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! core.getProgramFiles()->isStepPending(); }, 60000));
    EXPECT_EQ (core.getCurrentPresetPath(), files[2].getFullPathName());
    // Numbers count from 0, so with three programs 2 is the last one; 3 and -1 are out of range
    // and leave the current preset alone.
    rig.programs().selectProgram (3);
    rig.programs().selectProgram (-1);
    EXPECT_EQ (core.getCurrentPresetPath(), files[2].getFullPathName());

    folder.deleteRecursively();
    other.deleteRecursively();
}
