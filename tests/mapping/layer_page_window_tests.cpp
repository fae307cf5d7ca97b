// The ALL page's strips and a layer page used as a person uses them: the
// plug-in's editor in a real X11 window on the test's own Xvfb, the mouse
// pressed and dragged through XTEST, notes rendered on an audio thread, the
// window read back with XGetImage and kept as PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "MappingFixture.h"
#include "browser/KivFileListComponent.h"
#include "browser/KivFileNavigation.h"
#include "browser/KivSampleBrowserComponent.h"
#include "common/AllocationCounter.h"
#include "common/AudioThread.h"
#include "common/LockCounter.h"
#include "editor/EditorWindow.h"
#include "mapping/KivWaveAreaComponent.h"
#include "mapping/MappingDialog.h"
#include "mapping/MappingDialogViewComponent.h"
#include "mapping/MappingDialogWaveComponent.h"
#include "mapping/MappingDialogWaveOverviewComponent.h"
#include "panels/KivSampleLayerComponent.h"
#include "panels/KivSampleLayerOverviewComponent.h"
#include "panels/KivSampleLayersOverviewComponent.h"
#include "panels/KivVintageSamplerComponent.h"
#include "params/ParamHelper.h"
#include "processor/Params.h"
#include "state/KivPropertiesBase.h"
#include "widgets/KivParameterBinding.h"

using namespace editortest;

namespace
{
constexpr int layerB = 1;

struct LayerWindow : public SampleFolderTest<EditorWindow>
{
    void SetUp() override
    {
        SampleFolderTest::SetUp();
        if (IsSkipped())
            return;
        core->getProperties()->setValue ("currentsamplespath", folder.getFullPathName());
        core->browserPageFlag = false;
    }

    /** A point of a component (its centre by default) in window coordinates. */
    juce::Point<int> at (juce::Component& c, juce::Point<int> inside = { -1, -1 })
    {
        const auto bounds = c.getScreenBounds() - editor->getScreenPosition();
        return inside.x < 0 ? bounds.getCentre() : bounds.getPosition() + inside;
    }

    kivtest::WindowPixels grabPainted (const juce::String& name)
    {
        editor->repaint();
        return grabWhenStill (name);
    }

    /** How far a window area's pixels lie from the colour, summed. */
    static juce::int64 inkIn (const kivtest::WindowPixels& pixels, juce::Rectangle<int> area, juce::Colour background)
    {
        juce::int64 sum = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                sum += colourDistance (juce::Colour (pixels.at (x, y)), background);
        return sum;
    }

    /** Layer B made three zones of one file: keys 0-59, 60-71 and 72-90; the last of them. */
    MappedSample* threeZonesOnLayerB()
    {
        const auto wave = mappingtest::writeWave (folder.getChildFile ("z.wav"), 500, [] (int) { return 0.2f; });
        clearLayer (layerB);
        editortest::addZone (loader(), wave, 0, 59, 40, layerB);
        editortest::addZone (loader(), wave, 60, 71, 65, layerB);
        return editortest::addZone (loader(), wave, 72, 90, 80, layerB);
    }

    /** The window shown with layer B's page in front, its first zone
        current and MIDI SELECT switched on by a click. */
    void showLayerBWithMidiSelect()
    {
        ASSERT_NO_FATAL_FAILURE (showWindow());
        editor->getMainTabs().setCurrentTabIndex (1 + layerB);
        auto& page = editor->getLayerPage (layerB);
        page.getWaveArea().actionListenerCallback ("SAMPLE LOADED");
        ASSERT_EQ (page.getWaveArea().getCurrentZoneIndex(), 0);
        clickOn (page.getMidiSelectButton());
        ASSERT_TRUE (waitFor ([&] { return page.getMidiSelectButton().getToggleState(); })) << "MIDI SELECT switched on";
    }
};
} // namespace

TEST_F (LayerWindow, StripsOfAnOffLayerFadeAndFollowAutomation)
{
    ASSERT_NO_FATAL_FAILURE (showWindow());
    editor->getMainTabs().setCurrentTabIndex (0);
    auto* enabledB = core->getParams()->getParameter ("sampleenabledb");
    enabledB->setValueNotifyingHost (1.0f);
    auto& stripA = editor->getLayerStrip (0);
    auto& stripB = editor->getLayerStrip (1);
    auto& page = editor->getOverviewPage();
    EXPECT_EQ (stripA.getY(), 2);
    for (int layer = 1; layer < 4; ++layer)
    {
        auto& above = editor->getLayerStrip (layer - 1);
        EXPECT_EQ (editor->getLayerStrip (layer).getY(), above.getBottom() + 2);
        EXPECT_EQ (editor->getLayerStrip (layer).getHeight(), page.getHeight() / 4);
    }

    // The same knob of two strips at the same value: lit, then one faded.
    auto knobArea = [&] (KivSampleLayerOverviewComponent& strip) {
        auto& knob = strip.getKnob (KivSampleLayerOverviewComponent::pan);
        return (knob.getScreenBounds() - editor->getScreenPosition()).withHeight (40);
    };
    const auto background = juce::Colour (grabPainted ({}).at (at (stripA, { 100, 60 }).x, at (stripA, { 100, 60 }).y));
    auto lit = grabPainted ("strips_all_on");
    const auto inkA = inkIn (lit, knobArea (stripA), background);
    EXPECT_NEAR ((double) inkIn (lit, knobArea (stripB), background), (double) inkA, 0.05 * (double) inkA);

    clickOn (stripB.getLed());
    EXPECT_TRUE (waitFor ([&] { return enabledB->getValue() < 0.5f; })) << "the LED switched layer B off";
    // The knobs fade as the click is taken; the window shows it once painted
    // again, which an instrumented build on a busy machine does late.
    editor->repaint();
    auto faded = grabShowing ([&] (const kivtest::WindowPixels& pixels) { return inkIn (pixels, knobArea (stripB), background) < inkA / 2; },
                              "strip_b_off");
    EXPECT_LT (inkIn (faded, knobArea (stripB), background), inkA / 2) << "B's knobs drawn at alpha 0.2";

    // The faded knob still turns: a drag up moves the parameter.
    auto* panB = core->getParams()->getParameter ("samplepanb");
    const float before = panB->getValue();
    const auto knobCentre = at (stripB.getKnob (KivSampleLayerOverviewComponent::pan));
    drag (knobCentre, knobCentre - juce::Point<int> (0, 40), 5);
    EXPECT_GT (panB->getValue(), before + 0.05f);
    panB->setValueNotifyingHost (before);

    // Automation from a host thread brings the knobs back at the bindings'
    // next update (applied here as their timer applies it), and fades them again.
    kivtest::AudioThread host;
    host.run ([&] { enabledB->setValueNotifyingHost (1.0f); });
    KivParameterBinding::applyPendingChanges();
    EXPECT_EQ (stripB.getKnob (KivSampleLayerOverviewComponent::volume).getAlpha(), 1.0f) << "one update brings them back";
    host.run ([&] { enabledB->setValueNotifyingHost (0.0f); });
    KivParameterBinding::applyPendingChanges();
    EXPECT_EQ (stripB.getKnob (KivSampleLayerOverviewComponent::tune).getAlpha(), 0.2f) << "one update fades them";
    grabPainted ("strip_b_automated_off");
    enabledB->setValueNotifyingHost (1.0f);
}

TEST_F (LayerWindow, ABrowserRowDraggedOntoStripBLeavesLayerBOneZoneOfThatFile)
{
    const auto kick = mappingtest::writeWave (folder.getChildFile ("KICK.wav"), 2000, [] (int f) { return (f % 50) / 100.0f; });
    editortest::addZone (loader(), kick, 10, 20, 15, layerB);
    editortest::addZone (loader(), {}, 21, 30, 25, layerB);
    ASSERT_NO_FATAL_FAILURE (showWindow());
    editor->getMainTabs().setCurrentTabIndex (0);
    auto& list = editor->getBrowser().getNavigation().getFileList();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return list.getNumRows() == 1; }, 60000));

    auto& strip = editor->getLayerStrip (layerB);
    const auto start = at (*list.getRow (0), { 60, 12 });
    const auto end = at (strip);
    bool highlighted = false;
    pressAndDrag (start, end, 10, [&] { highlighted = highlighted || strip.isDragOver(); });
    grab ("strip_b_drag_over");
    releaseAndWait (end);
    EXPECT_TRUE (highlighted) << "the strip lights while the row is over it";
    ASSERT_TRUE (waitFor ([&] { return zoneCount (layerB) == 1; })) << "the drop left layer B one zone";
    waitForLoads();
    EXPECT_FALSE (strip.isDragOver());
    EXPECT_EQ (zoneAt (layerB, 0)->url, kick.getFullPathName());
    EXPECT_EQ (zoneAt (layerB, 0)->frameCount.load(), 2000);
}

TEST_F (LayerWindow, MidiSelectPicksTheZoneOfTheTransposedNoteRenderedOnTheAudioThread)
{
    if (! kivtest::allocations::available() || ! kivtest::locks::available())
        GTEST_SKIP() << "allocations and locks are counted with glibc and without a sanitizer only";

    auto* target = threeZonesOnLayerB();
    target->graindensity = 0.9f;
    core->getParams()->getParameter ("layertransposeb")->setValueNotifyingHost (0.75f); // +12 semitones

    ASSERT_NO_FATAL_FAILURE (showLayerBWithMidiSelect());
    auto& page = editor->getLayerPage (layerB);

    mappingtest::NoteBlock block (*core, 60, 100);
    const auto count = block.render();
    EXPECT_EQ (count.allocations, 0) << "the page only stores the note";
    EXPECT_EQ (count.foreignLocks, 0) << "no lock beyond the design's list";
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return page.getWaveArea().getCurrentZoneIndex() == 2; }, 60000))
        << "note 60 + 12 at velocity 100 plays the third zone";
    EXPECT_EQ (page.getSamplerPanel().getCurrentZoneIndex(), 2);
    EXPECT_NEAR (page.getSamplerPanel().getKnob (KivVintageSamplerComponent::density).getValue(), 0.9, 1e-6)
        << "the sampler panel shows the picked zone";
    grabPainted ("layer_b_midi_select");

    // Another tab in front: the next note switches MIDI SELECT off and picks nothing.
    page.getWaveArea().setCurrentZoneIndex (1);
    editor->getMainTabs().setCurrentTabIndex (0);
    kivtest::runMessageLoopFor (60);
    block.render (false);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! page.getMidiSelectButton().getToggleState(); }, 60000));
    EXPECT_EQ (page.getWaveArea().getCurrentZoneIndex(), 1);
    core->getParams()->getParameter ("layertransposeb")->setValueNotifyingHost (0.5f);
}

TEST_F (LayerWindow, MidiSelectPicksTheZoneOfTheKeyTheVoicePlaysWithAModulatedTranspose)
{
    auto* played = threeZonesOnLayerB();

    // Layer B's transpose setting stays at 0; matrix slot 0 adds 12.5
    // semitones to it (source "one", 24 semitones per unit of amount).
    auto* helper = core->getParamHelper();
    helper->setMatrixTarget (0, 61 + 21 * layerB);
    helper->setMatrixSource (0, 16);
    core->getParams()->getParameter ("mod_amount_index_start")->setValueNotifyingHost (0.5f + 0.5f * std::cbrt (12.5f / 24.0f));
    ASSERT_NEAR (helper->matrixEffectiveAmounts[0].load(), 12.5f, 1.0e-3f);
    ASSERT_EQ (helper->layerTranspose (layerB), 0);

    ASSERT_NO_FATAL_FAILURE (showLayerBWithMidiSelect());
    auto& page = editor->getLayerPage (layerB);

    // A held note: the zone's marker shows which zone the voice plays.
    mappingtest::NoteBlock block (*core, 60, 100);
    block.note.clear();
    block.note.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    block.render (false);
    bool voicePlaysIt = false;
    for (auto flag : played->voicePlaying)
        voicePlaysIt = voicePlaysIt || flag != 0;
    ASSERT_TRUE (voicePlaysIt) << "the engine plays note 60 with key 72";
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return page.getWaveArea().getCurrentZoneIndex() == 2; }, 60000))
        << "MIDI SELECT picks the zone the voice plays, not the zone of the unmodulated transpose";
    EXPECT_EQ (page.getSamplerPanel().getCurrentZoneIndex(), 2);
    kivtest::runMessageLoopFor (300);
    EXPECT_EQ (page.getWaveArea().getCurrentZoneIndex(), 2) << "no later pick of another zone";
    grabPainted ("layer_b_midi_select_modulated");

    // A note no voice starts (nothing renders) picks, after the wait, the zone
    // of the note moved by the transpose setting alone.
    page.handleNoteOn (&core->keyboardState, 1, 61, 100.0f / 127.0f);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return page.getWaveArea().getCurrentZoneIndex() == 1; }, 60000));
}

TEST_F (LayerWindow, ASampleDroppedOnTheStartupSawIsShownWholeInTheWaveformEditor)
{
    // 44,100 frames, silent for the saw's length (8,256 frames) and loud after.
    constexpr int frames = 44100;
    const auto file = mappingtest::writeWave (folder.getChildFile ("long.wav"), frames,
                                              [] (int f) { return f < 8256 ? 0.0f : 0.8f * (float) std::sin (f * 0.05); });
    ASSERT_NO_FATAL_FAILURE (showWindow());
    auto& list = editor->getBrowser().getNavigation().getFileList();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return list.getNumRows() == 1; }, 60000));

    // Layer A's editor shows the startup saw.
    loader().sendActionMessage ("A");
    auto& dialog = editor->getLayerPage (0).getWaveArea().getMappingDialog();
    ASSERT_TRUE (waitFor ([&] { return dialog.isShowing(); }));
    auto& wave = dialog.getView().getWaveEditor();
    auto& overview = dialog.getView().getOverview();
    auto* saw = wave.getCurrentZone();
    ASSERT_NE (saw, nullptr);
    const int sawFrames = saw->frameCount;
    ASSERT_LT (sawFrames, frames);
    grab ("waveform_editor_saw");

    // The browser's row dragged onto the waveform, as a hand drags it.
    const auto start = at (*list.getRow (0), { 60, 12 });
    const auto end = at (wave);
    pressAndDrag (start, end);
    releaseAndWait (end);
    ASSERT_TRUE (waitFor ([&] { return (int) saw->frameCount == frames && saw->url == file.getFullPathName(); }))
        << "the drop replaced the saw's sample";
    waitForLoads();
    ASSERT_TRUE (waitFor ([&] { return overview.getVisibleEnd() >= frames - 1; }))
        << "the view kept the saw's " << sawFrames << " frames";

    // The view follows the new length: the whole sample, the loud part drawn.
    EXPECT_EQ (overview.getVisibleStart(), 0);
    EXPECT_GE (overview.getVisibleEnd(), frames - 1) << "the view kept the saw's " << sawFrames << " frames";
    // Along a row 0.3 of the amplitude above the middle, the sine's trace crosses
    // every few pixels in the loud part; the silent part leaves it empty. The
    // window shows it once the waveform has painted the new view.
    const int y = wave.getHeight() / 2 - (int) (0.3f * 0.8f * (float) wave.getHeight() / 2.0f);
    const auto inkRight = [&] (const kivtest::WindowPixels& pixels) {
        const auto back = juce::Colour (pixels.at (at (wave, { 5, 60 }).x, at (wave, { 5, 60 }).y));
        int ink = 0;
        for (int x = wave.getWidth() / 2; x < wave.getWidth() - 40; ++x)
            if (colourDistance (juce::Colour (pixels.at (at (wave, { x, y }).x, at (wave, { x, y }).y)), back) > 40)
                ++ink;
        return ink;
    };
    waitFor ([&] { return inkRight (grab()) > wave.getWidth() / 8; });
    EXPECT_GT (inkRight (grab ("waveform_editor_dropped_long")), wave.getWidth() / 8)
        << "the right half shows the loud part of the new sample";
}
