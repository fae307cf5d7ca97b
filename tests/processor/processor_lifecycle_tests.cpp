/*
 * These tests drive whole sampler instances through the calls a host makes: create, set the rate,
 * prepare, process blocks, save and restore state, open editors and delete. They then read the
 * result from the core's own parts, such as the loaders, the parameters, the mirrored values and
 * the voice controller. Each test builds its own instances, so no parameter or program carries
 * over from one test to the next. Tests that render audio set the rate details and call
 * prepareToPlay before the first processBlock, and the state tests compare saved blocks byte for
 * byte.
 */
#include <gtest/gtest.h>

#include "common/TestHelpers.h"
#include "editor/KivComponent.h"
#include "engine/KivMpeProcessor.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/KivMidiProcessorBase.h"
#include "processor/Params.h"
#include "processor/ProgramFiles.h"
#include "samples/AuditionPlayer.h"
#include "samples/KivAudioDataLoader.h"
#include "state/KivPropertiesBase.h"
#include "state/MissingSamples.h"

namespace
{
using Set = juce::AudioChannelSet;

// Buses keep the order of the vectors, so element 0 becomes the main bus. An empty vector means
// there is no bus at all, which is a different layout from one bus set to disabled; the rules
// below test both.
juce::AudioProcessor::BusesLayout layout (std::vector<Set> inputs, std::vector<Set> outputs)
{
    juce::AudioProcessor::BusesLayout result;
    result.inputBuses.addArray (inputs.data(), (int) inputs.size());
    result.outputBuses.addArray (outputs.data(), (int) outputs.size());
    return result;
}

// Returns a separate copy of the state, so a block taken earlier can be compared with one taken
// after a change.
juce::MemoryBlock stateOf (KivCore& core)
{
    juce::MemoryBlock block;
    core.getStateInformation (block);
    return block;
}
} // namespace

TEST (ProcessorLifecycle, AFreshInstanceHoldsTheInitialProgram)
{
    // createPluginFilter hands over a raw pointer that the caller owns. Casting to a reference
    // makes a wrong type throw here instead of giving a null pointer that fails later.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& core = dynamic_cast<KivCore&> (*processor);

    EXPECT_EQ (core.getName(), "KIV Sampler");
    EXPECT_FLOAT_EQ (core.getCachedSampleRate(), 44100.0f);
    EXPECT_FLOAT_EQ (core.lastHostBpm, 120.0f);
    EXPECT_EQ (core.editorTabIndex, 0);
    EXPECT_TRUE (core.browserPageFlag);
    EXPECT_EQ (core.getProgramName(), "Startup");
    EXPECT_EQ (core.getCurrentPresetPath(), "");
    EXPECT_FALSE (core.isLoading());

    auto& lists = core.getAudioDataLoader()->getMappingLists();
    ASSERT_EQ (lists.getNumZones (0), 1);
    EXPECT_EQ (lists.getZone (0, 0)->url, "Saw");
    EXPECT_TRUE (lists.getZone (0, 0)->isromsample);
    // The loop end is inclusive: a zone of 1000 frames would loop up to frame 999.
    EXPECT_EQ (lists.getZone (0, 0)->loopendsample, lists.getZone (0, 0)->frameCount - 1);
    // The other three layers each hold one zone with no frames. The count is asserted because
    // getZone (layer, 0) is dereferenced right after it.
    for (int layer = 1; layer < 4; ++layer)
    {
        ASSERT_EQ (lists.getNumZones (layer), 1) << "layer " << layer;
        EXPECT_EQ (lists.getZone (layer, 0)->frameCount, 0);
    }

    // The audition zone is the second zone of the audition loader's own layer A.
    auto& auditionLists = core.getAuditionPlayer()->getLoader().getMappingLists();
    EXPECT_EQ (auditionLists.getNumZones (0), 2);
    // Compares pointers: the player must refer to the very zone the loader holds, not to an equal
    // copy.
    EXPECT_EQ (auditionLists.getZone (0, 1), core.getAuditionPlayer()->getAuditionZone());

    // The parameter, the MPE processor's flag and the instrument's legacy mode must agree from the
    // start, before any parameter change has had a chance to bring them into line.
    EXPECT_LT (core.getParams()->getParameterValue (ParameterIds::mpeEnabled), 0.5f);
    EXPECT_FALSE (core.getMpeProcessor()->isMpeEnabled());
    EXPECT_TRUE (core.getMpeProcessor()->getInstrument().isLegacyModeEnabled());

    // Entry 69 of the tuning table holds 69, so that note is not shifted in a fresh instance.
    EXPECT_EQ (core.getParams()->microTuning.tuningTable[69], 69.0f);
    EXPECT_EQ (core.getSynthEngine()->getVoiceController().getMpeProcessor(), core.getMpeProcessor());
    // The cast picks the interface part of the object, since the address of a base can differ from
    // that of the whole object.
    EXPECT_EQ (core.getMidiProcessor()->programTarget, static_cast<IProgramSelector*> (core.getProgramFiles()));
}

TEST (ProcessorLifecycle, IdentityAnswers)
{
    KivCore core;
    EXPECT_TRUE (core.acceptsMidi());
    EXPECT_FALSE (core.producesMidi());
    EXPECT_TRUE (core.supportsMPE());
    EXPECT_TRUE (core.hasEditor());
    EXPECT_FALSE (core.isMidiEffect());
    EXPECT_EQ (core.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (core.getNumPrograms(), 1);
    EXPECT_EQ (core.getCurrentProgram(), 0);
    EXPECT_EQ (core.getProgramName (7), "default");
    EXPECT_FALSE (core.supportsDoublePrecisionProcessing());

    // The index given to changeProgramName does not select a program: 3 here and 0 in the state
    // test both rename the one current program. The indexed getter keeps answering "default", and
    // only the overload without an argument shows the new name.
    core.changeProgramName (3, "Pad");
    EXPECT_EQ (core.getProgramName(), "Pad");
    EXPECT_EQ (core.getProgramName (3), "default");

    ASSERT_EQ (core.getBusCount (true), 1);
    ASSERT_EQ (core.getBusCount (false), 1);
    EXPECT_EQ (core.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (core.getBus (false, 0)->getName(), "Output Master");
    EXPECT_EQ (core.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (core.getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (core.getBus (true, 0)->isEnabledByDefault());
}

TEST (ProcessorLifecycle, BusLayoutRules)
{
    KivCore core;
    struct Case
    {
        std::vector<Set> inputs, outputs;
        bool supported;
    };
    // The first output has to be stereo, while the first input may be stereo, disabled or absent.
    // The last case shows that further buses do not affect the answer: a mono second input and a
    // quadraphonic second output are still accepted.
    const Case cases[] = {
        { { Set::stereo() }, { Set::stereo() }, true },
        { { Set::disabled() }, { Set::stereo() }, true },
        { {}, { Set::stereo() }, true },
        { { Set::mono() }, { Set::stereo() }, false },
        { { Set::stereo() }, { Set::mono() }, false },
        { { Set::stereo() }, {}, false },
        { { Set::stereo() }, { Set::create5point1() }, false },
        { { Set::stereo(), Set::mono() }, { Set::stereo(), Set::quadraphonic() }, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (core.isBusesLayoutSupported (layout (c.inputs, c.outputs)), c.supported)
            << c.inputs.size() << " inputs, " << c.outputs.size() << " outputs";
}

TEST (ProcessorLifecycle, StateCallsGiveTheSameBlockAndRestoreTheSameWay)
{
    KivCore core;
    juce::MemoryBlock first, second;
    core.getStateInformation (first);
    core.getCurrentProgramStateInformation (second);
    EXPECT_EQ (first, second);
    EXPECT_EQ (stateOf (core), first);

    // The block is the framework's XML block around a "kiv" document.
    ASSERT_GT (first.getSize(), 8u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) first.getData(), 4), "VC2!");
    auto xml = juce::AudioProcessor::getXmlFromBinary (first.getData(), (int) first.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("kiv"));

    // One parameter and the program name are moved away from their defaults, so a restore that did
    // nothing could not pass.
    core.getParams()->getParameter (ParameterIds::volume)->setValueNotifyingHost (0.8f);
    core.changeProgramName (0, "Changed");
    const auto changed = stateOf (core);

    // Each way of restoring gets a new core; with a shared one, the second pass would succeed on
    // what the first had left behind.
    for (bool currentProgramCall : { false, true })
    {
        KivCore fresh;
        if (currentProgramCall)
            fresh.setCurrentProgramStateInformation (changed.getData(), (int) changed.getSize());
        else
            fresh.setStateInformation (changed.getData(), (int) changed.getSize());
        EXPECT_NEAR (fresh.getParams()->getParameterValue (ParameterIds::volume), 0.8f, 1e-6f);
        EXPECT_EQ (fresh.getProgramName(), "Changed");
        // Saving what was just restored gives the same bytes, so repeated saving and loading does
        // not let values drift.
        EXPECT_EQ (stateOf (fresh), changed);
    }
}

TEST (ProcessorLifecycle, GarbageStateStillRunsTheMissingSampleCheck)
{
    KivCore core;
    int boxes = 0;
    // The presenter stands in for the dialog and only counts. It never calls the answer function,
    // so the box is left without a choice.
    core.getMissingSamples().setPresenter ([&] (const MissingSamples::Box&, std::function<void (int)>) { ++boxes; });
    core.getParams()->getParameter (ParameterIds::volume)->setValueNotifyingHost (0.7f);

    // A zone whose file is gone, as an earlier load left it.
    core.getAudioDataLoader()->addMappedSample (1)->url = "/nowhere/at/all.wav";
    core.getParamHelper()->allSamplesFound = false;

    const char garbage[] = "not a state block at all";
    core.setStateInformation (garbage, (int) sizeof (garbage));
    // The box arrives through the message loop, so the test has to run that loop until the count
    // changes rather than read it straight after the call.
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return boxes == 1; }, 60000));
    // A block that cannot be read leaves the parameters as they were: the volume is still the 0.7
    // set above.
    EXPECT_NEAR (core.getParams()->getParameterValue (ParameterIds::volume), 0.7f, 1e-6f);

    // An empty block with a null pointer takes the same path, and the second call brings up a
    // second box.
    core.setStateInformation (nullptr, 0);
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return boxes == 2; }, 60000));
    EXPECT_FALSE (core.isLoading());
}

TEST (ProcessorLifecycle, NonFiniteStoredValuesCountAsMissing)
{
    KivCore core;
    // The volume starts at 0.9 so that the expected 0.5 can only come from the restore falling
    // back, not from the old value being kept.
    core.getParams()->getParameter (ParameterIds::volume)->setValueNotifyingHost (0.9f);
    auto document = core.createStateXmlDefault();
    auto* program = document.getChildByName ("programs")->getFirstChildElement();
    // The values are written as text into a valid document, so the rest of the program loads
    // normally and only these two attributes are unusable.
    program->setAttribute (ParameterIds::volume, "nan");
    program->setAttribute (ParameterIds::filtercutoff, "inf");

    core.restoreFromXml (&document, {}, {});
    EXPECT_FLOAT_EQ (core.getParams()->getParameterValue (ParameterIds::volume), 0.5f);
    EXPECT_FLOAT_EQ (core.getParams()->getParameterValue (ParameterIds::filtercutoff), 1.0f);
    // Slot 1 of the mirror is the volume. It is checked separately because a NaN could reach it
    // even when the parameter itself reads correctly.
    EXPECT_TRUE (std::isfinite (core.getParamHelper()->values[1].load()));
}

TEST (ProcessorLifecycle, PrepareToPlayClearsPitchBendAndPreparesTheEngineForItsRate)
{
    // The rate's tables are built here, not in the first block at the rate.
    KivCore core;
    // A non-zero bend is needed first, or the zero expected below would prove nothing.
    core.getParamHelper()->pitchBend = 0.7f;
    // The framework stores the rate and block size in this call, and prepareToPlay alone does not
    // update what getSampleRate returns. The two calls therefore go together, in this order.
    core.setRateAndBufferSizeDetails (96000.0, 512);
    core.prepareToPlay (96000.0, 512);
    EXPECT_FLOAT_EQ (core.getParamHelper()->pitchBend, 0.0f);
    EXPECT_FLOAT_EQ (core.getCachedSampleRate(), 96000.0f);
    EXPECT_FLOAT_EQ (core.getParamHelper()->sampleRate, 96000.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    // A new AudioBuffer does not zero its memory.
    buffer.clear();
    juce::MidiBuffer midi;
    core.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (core.getCachedSampleRate(), 96000.0f);
    EXPECT_FLOAT_EQ (core.getParamHelper()->sampleRate, 96000.0f);
}

TEST (ProcessorLifecycle, InputPassesThroughAndExtraOutputsAreCleared)
{
    KivCore core;
    core.setRateAndBufferSizeDetails (48000.0, 256);
    core.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    // The fixed seed gives the same noise on every run. nextFloat lies in 0 to 1 with 1 excluded,
    // so a draw of 0.75 becomes a sample of 0.5.
    juce::Random random (42);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);
    // processBlock works in place, so the input has to be copied before the call to have something
    // to compare with.
    const juce::AudioBuffer<float> input (buffer);

    juce::MidiBuffer midi;
    // One controller event goes in so that the empty check further down shows it was removed; an
    // empty buffer would pass without any work.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 3);
    core.processBlock (buffer, midi);

    // Without notes the instrument adds nothing audible (the engine's anti-denormal
    // offsets stay far below -120 dB).
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (buffer.getSample (channel, i), input.getSample (channel, i), 1.0e-6f);
    EXPECT_TRUE (midi.isEmpty()) << "the processor produces no MIDI";

    // With the input disabled, the output channels carry only the instrument (silence here).
    ASSERT_TRUE (core.setBusesLayout (layout ({ Set::disabled() }, { Set::stereo() })));
    // The noise is put back in, so near silence afterwards proves the channels were cleared and
    // not merely empty already.
    buffer.makeCopyOf (input);
    core.processBlock (buffer, midi);
    EXPECT_LT (buffer.getMagnitude (0, 256), 1.0e-6f);
}

TEST (ProcessorLifecycle, ParameterChangesReachTheMirrorAndTheEngine)
{
    KivCore core;
    auto& params = *core.getParams();

    params.getParameter (ParameterIds::volume)->setValueNotifyingHost (1.0f);
    // setValueNotifyingHost takes a value from 0 to 1, while the mirror holds the converted one:
    // full volume is 1.0 in the parameter and 4.0 here.
    EXPECT_FLOAT_EQ (core.getParamHelper()->values[1], 4.0f);

    params.getParameter (ParameterIds::filterlock)->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (params.sectionLocks[Params::filterLock].load());
    // The mirror records the last parameter moved by index, and getIdentifier turns it back into a
    // name. The filter lock was changed after the volume, so it is the one expected.
    EXPECT_EQ (params.getIdentifier (core.getParamHelper()->getLastTouchedIndex()), ParameterIds::filterlock);

    // The engine was given its defaults in each parameter's own range: 4 means five voices.
    EXPECT_EQ (core.getSynthEngine()->getVoiceController().voiceLimit.load(), 5);
}

TEST (ProcessorLifecycle, EditorsComeAndGoAndCarryTheTabIndex)
{
    KivCore core;
    // The tabs go up and then down, so neither a fixed first tab nor one left from the previous
    // round would pass.
    for (int tab : { 0, 3, 1 })
    {
        core.editorTabIndex = tab;
        std::unique_ptr<juce::AudioProcessorEditor> editor (core.createEditor());
        auto* kivEditor = dynamic_cast<KivComponent*> (editor.get());
        ASSERT_NE (kivEditor, nullptr);
        EXPECT_EQ (kivEditor->getSelectedTab(), tab) << "a new editor opens the tab of the last one";
        EXPECT_EQ (editor->getWidth(), KivComponent::baseWidth);
        // The core is told while the editor still exists, so the pointer it receives is valid;
        // only then is the editor deleted.
        core.editorBeingDeleted (editor.get());
        editor.reset();
        EXPECT_EQ (core.editorTabIndex, tab) << "and hands it back when it closes";
    }
}

TEST (ProcessorLifecycle, ManyInstancesAreCreatedAndDeletedCleanly)
{
    // Objects listening to parameters are gone before the parameters, and the
    // loaders' worker threads stop while the engine still exists; a wrong order
    // shows up here as a crash or, under the sanitizers, as a use after free.
    // Each instance is deleted while the job of a restore may still run.
    juce::MemoryBlock state;
    {
        KivCore source;
        source.getParams()->getParameter (ParameterIds::includewaveinpreset)->setValueNotifyingHost (1.0f);
        source.changeProgramName (0, "Shared");
        source.getStateInformation (state);
    }

    std::vector<std::unique_ptr<juce::AudioProcessor>> instances;
    for (int i = 0; i < 8; ++i)
    {
        instances.emplace_back (createPluginFilter());
        instances.back()->setStateInformation (state.getData(), (int) state.getSize());
    }
    for (auto& instance : instances)
    {
        auto& core = dynamic_cast<KivCore&> (*instance);
        // The name is read without waiting for any job, so it has to be in place once
        // setStateInformation returns.
        EXPECT_EQ (core.getProgramName(), "Shared");
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
        instance->editorBeingDeleted (editor.get());
    }
    // Removing from the back deletes one instance at a time while the others are still alive.
    while (! instances.empty())
        instances.pop_back();

    EXPECT_EQ (KivAudioDataLoader::getNumRunningJobs(), 0) << "every job returned instead of being killed";
}

TEST (VoiceAllocation, AFreshInstancePlaysFiveNotesAtOnceAndTheSixthSteals)
{
    KivCore core;
    core.setRateAndBufferSizeDetails (44100.0, 512);
    core.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    // Notes 60 to 64 start together at sample 0, and note 65 follows at sample 2048, halfway
    // through the block. A single processBlock call thus covers both the full chord and the steal.
    for (int i = 0; i < 6; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100), i < 5 ? 0 : 2048);

    // Input passes through to the output, so leftover memory would be added to the level measured
    // below.
    buffer.clear();
    core.processBlock (buffer, midi);

    auto& voices = core.getSynthEngine()->getVoiceController();
    EXPECT_EQ (voices.voiceLimit.load(), 5);
    EXPECT_EQ (voices.soundingVoiceCount.load(), 5);
    // The level covers only the first 2048 samples, before the sixth note arrives.
    EXPECT_GT (buffer.getRMSLevel (0, 0, 2048), 0.3f) << "five saws sound";

    // The sixth note took the voice of the first one.
    EXPECT_EQ (voices.getVoice (0).getStartedNote(), 65);
    // The other voices keep their notes: voice 1 still holds 61 and voice 4 holds 64.
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ (voices.getVoice (i).getStartedNote(), 60 + i);
    // A sixth voice exists but stays idle, so the limit of five comes from voiceLimit and not from
    // the number of voices.
    EXPECT_FALSE (voices.getVoice (5).isSounding());
}
