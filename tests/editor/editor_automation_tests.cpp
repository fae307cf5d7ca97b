// The editor against a running instance: host automation of every bound
// parameter reaches its control through the bindings' shared timer, a press on
// a preset arrow steps one preset, and editors come and go while a host audio
// thread plays, automates and the loader announces loads.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "EditorBindings.h"
#include "EditorSession.h"
#include "EditorTestSupport.h"
#include "browser/PresetComponent.h"
#include "common/TestHelpers.h"
#include "widgets/KivArrowButtonComponent.h"
#include "editor/KivComponent.h"
#include "widgets/KivParameterBinding.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappingLists.h"
#include "state/KivPropertiesBase.h"

namespace
{
struct EditorOnCore : public ::testing::Test, public editortest::EditorSession
{
};

std::vector<const KivParameterBinding*> liveBindings()
{
    std::vector<const KivParameterBinding*> result;
    KivParameterBinding::forEachLive ([&result] (const KivParameterBinding& b) { result.push_back (&b); });
    return result;
}

/** What the control shows, as the parameter's own value. */
float controlValue (const KivParameterBinding& binding)
{
    auto& parameter = *binding.getParameter();
    if (auto* slider = binding.getSlider())
        return (float) slider->getValue();
    if (auto* button = binding.getButton())
        return button->getToggleState() ? 1.0f : 0.0f;
    auto* combo = binding.getComboBox();
    const int items = combo->getNumItems();
    const float normalised = items > 1 ? (float) combo->getSelectedItemIndex() / (float) (items - 1) : 0.0f;
    return parameter.convertFrom0to1 (normalised);
}

bool controlShows (const KivParameterBinding& binding, float normalised)
{
    auto& parameter = *binding.getParameter();
    const float wanted = parameter.convertFrom0to1 (normalised);
    if (binding.getButton() != nullptr)
        return (controlValue (binding) >= 0.5f) == (wanted >= 0.5f);
    const auto range = parameter.getNormalisableRange();
    return std::abs (controlValue (binding) - wanted) <= 1.0e-4f * (range.end - range.start);
}

/** A value clearly away from the current one that the parameter can hold. */
float otherValue (const KivParameterBinding& binding)
{
    auto& parameter = *binding.getParameter();
    const float now = parameter.getValue();
    if (binding.getButton() != nullptr)
        return now >= 0.5f ? 0.0f : 1.0f;
    if (auto* combo = binding.getComboBox())
    {
        const int items = juce::jmax (2, combo->getNumItems());
        const int index = (juce::roundToInt (now * (float) (items - 1)) + 1) % items;
        return (float) index / (float) (items - 1);
    }
    return parameter.convertTo0to1 (parameter.convertFrom0to1 (now < 0.5f ? 0.8f : 0.2f));
}
} // namespace

TEST_F (EditorOnCore, AutomatingAnyBoundParameterMovesEveryControlAtOneTimerTick)
{
    const auto before = liveBindings();
    auto& e = open();
    const auto bindings = editortest::tableBindings (e, before);
    ASSERT_EQ (bindings.size(), 77u);

    // Every control starts at its parameter's value.
    for (auto* b : bindings)
        EXPECT_TRUE (controlShows (*b, b->getParameter()->getValue())) << b->getParameter()->getParameterID();

    // The host automates all of them from its audio thread.
    std::map<const KivParameterBinding*, float> target;
    for (auto* b : bindings)
        target[b] = otherValue (*b);
    std::thread host ([&] {
        for (auto* b : bindings)
            b->getParameter()->setValueNotifyingHost (target[b]);
    });
    host.join();

    // The audio thread only stored the values: no control has moved yet.
    for (auto* b : bindings)
        EXPECT_FALSE (controlShows (*b, target[b])) << b->getParameter()->getParameterID() << " moved on the audio thread";

    // The shared timer carries every one of them over at one tick: once any
    // control has moved, all have.
    auto anyMoved = [&] {
        for (auto* b : bindings)
            if (controlShows (*b, target[b]))
                return true;
        return false;
    };
    ASSERT_TRUE (kivtest::runMessageLoopUntil (anyMoved, 60000));
    for (auto* b : bindings)
        EXPECT_TRUE (controlShows (*b, target[b])) << b->getParameter()->getParameterID() << " shows "
                                                   << controlValue (*b) << ", parameter "
                                                   << b->getParameter()->convertFrom0to1 (target[b]);
}

TEST_F (EditorOnCore, ANewEditorShowsEveryBoundParameterBeforeItIsPainted)
{
    // Learn which parameters the editor binds, then move all of them while no editor is open.
    std::map<juce::String, float> target;
    {
        const auto before = liveBindings();
        auto& e = open();
        for (auto* b : editortest::tableBindings (e, before))
            target[b->getParameter()->getParameterID()] = otherValue (*b);
        close();
    }
    ASSERT_EQ (target.size(), 73u) << "77 bindings; each effect's on switch is bound twice";
    for (const auto& [id, value] : target)
        if (id != "presetup" && id != "presetdown") // these step presets and fall back to 0
            core->getParams()->getParameter (id)->setValueNotifyingHost (value);

    const auto before = liveBindings();
    auto& e = open();
    int checked = 0;
    for (auto* b : editortest::tableBindings (e, before))
    {
        const auto id = b->getParameter()->getParameterID();
        if (id == "presetup" || id == "presetdown")
            continue;
        ++checked;
        EXPECT_TRUE (controlShows (*b, target[id])) << id << " shows " << controlValue (*b);
    }
    EXPECT_EQ (checked, 75);
}

TEST_F (EditorOnCore, OneArrowPressStepsOnePreset)
{
    const auto folder = kivtest::temporaryHome().getChildFile ("arrow-presets");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    juce::Array<juce::File> files;
    for (auto name : { "one.kivsmpl", "two.kivsmpl", "three.kivsmpl", "four.kivsmpl" })
    {
        auto file = folder.getChildFile (name);
        ASSERT_TRUE (core->savePreset (file));
        files.add (file);
    }
    // Natural order: four, one, three, two.
    ASSERT_TRUE (core->loadPreset (files[0], true));

    auto& e = open();
    auto& forward = e.getPresetBar().getForwardArrow();
    auto& back = e.getPresetBar().getBackArrow();
    auto press = [] (KivArrowButtonComponent& arrow)
    {
        arrow.mouseDown (editortest::mouseAt (arrow, { 5.0f, 5.0f }));
        arrow.mouseUp (editortest::mouseAt (arrow, { 5.0f, 5.0f }));
        // The step runs shortly after on the message thread; give it ample time
        // to run twice if a press made two.
        kivtest::runMessageLoopFor (200);
    };

    press (forward);
    EXPECT_EQ (core->getCurrentPresetPath(), files[2].getFullPathName()) << "one -> three";
    EXPECT_EQ (core->getParams()->getParameter ("presetup")->getValue(), 0.0f) << "the step parameter falls back";
    press (forward);
    EXPECT_EQ (core->getCurrentPresetPath(), files[1].getFullPathName()) << "three -> two";
    press (back);
    EXPECT_EQ (core->getCurrentPresetPath(), files[2].getFullPathName()) << "two -> three";
    EXPECT_EQ (core->getParams()->getParameter ("presetdown")->getValue(), 0.0f);
}

TEST_F (EditorOnCore, EditorsComeAndGoWhileTheHostPlaysAutomatesAndSamplesLoad)
{
    const int blockSize = 256;
    core->setRateAndBufferSizeDetails (44100.0, blockSize);
    core->prepareToPlay (44100.0, blockSize);

    // The parameters the editor binds, except the preset steps, which would
    // load presets in the middle of this.
    std::vector<juce::RangedAudioParameter*> automated;
    {
        const auto before = liveBindings();
        open();
        for (auto* b : liveBindings())
            if (std::find (before.begin(), before.end(), b) == before.end())
                if (b->getParameter()->getParameterID() != "presetup" && b->getParameter()->getParameterID() != "presetdown")
                    automated.push_back (b->getParameter());
        close();
    }
    ASSERT_FALSE (automated.empty());

    auto* loader = core->getAudioDataLoader();
    auto* zone = loader->addMappedSample (0);
    ASSERT_NE (zone, nullptr);
    zone->isromsample = 1;

    // Hears the loader as the editor does, to show that announcements were
    // still on their way when editors closed.
    struct Announcements : juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override { loaded += message == "SAMPLE LOADED" ? 1 : 0; }
        int loaded = 0;
    } announcements;
    loader->addActionListener (&announcements);
    int queuedLoads = 0;

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        juce::ScopedNoDenormals noDenormals;
        for (int block = 0; running.load(); ++block)
        {
            buffer.clear();
            midi.clear();
            const int note = 48 + (block / 4) % 24;
            if (block % 4 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            else if (block % 4 == 3)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), blockSize - 1);
            auto* parameter = automated[(size_t) block % automated.size()];
            parameter->setValueNotifyingHost ((float) (block % 17) / 16.0f);
            core->processBlock (buffer, midi);
            ++blocks;
        }
    });

    for (int i = 0; i < 50; ++i)
    {
        open();
        // Every few editors live long enough for the meter, status and binding timers to run.
        kivtest::runMessageLoopFor (i % 10 == 0 ? 90 : 5);
        if (i % 5 == 4)
        {
            // Loads whose announcements can only be delivered after the editor
            // has gone: the message loop does not run again before the close.
            for (int load = 0; load < 3; ++load)
                loader->loadSampleOrRom ("Saw", zone, true);
            queuedLoads += 3;
        }
        close();
    }
    // What the loader still sends reaches no closed editor.
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([] { return KivAudioDataLoader::getNumRunningJobs() == 0; }, 60000));
    // Each announcement is a message of its own, delivered after its job.
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return announcements.loaded >= queuedLoads; }, 60000));
    kivtest::runMessageLoopFor (50);

    EXPECT_EQ (announcements.loaded, queuedLoads) << "every load announced itself, after its editor closed";
    loader->removeActionListener (&announcements);

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    core->releaseResources();
}
