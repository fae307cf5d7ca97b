/*
 * Drives a whole editor through its public calls and synthetic mouse events, and checks what
 * reaches the stored settings, the parameters, the sample zones and the painted pixels. Most tests
 * open an editor on the session's core, act on it, and often close and reopen it to see what was
 * kept. Settings have to be written before the editor opens, and a reference to an editor is of no
 * use after close(). Timer callbacks are called directly, and the message loop runs only where a
 * click or a loading job needs it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <juce_audio_formats/juce_audio_formats.h>

#include "EditorBindings.h"
#include "EditorSession.h"
#include "EditorTestSupport.h"
#include "common/TestHelpers.h"
#include "browser/KivSampleBrowserComponent.h"
#include "browser/PresetComponent.h"
#include "browser/SampleNotFoundDialog.h"
#include "editor/KivComponent.h"
#include "mapping/KivWaveAreaComponent.h"
#include "mapping/MappingDialog.h"
#include "widgets/KivIconButtonComponent.h"
#include "browser/PresetBrowser.h"
#include "browser/PresetChooser.h"
#include "widgets/KivMeterComponent.h"
#include "widgets/FileChooserSeam.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivScalableComponent.h"
#include "panels/KivMpeSettingsComponent.h"
#include "panels/KivSampleLayerComponent.h"
#include "panels/ServiceControlDialog.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappingLists.h"
#include "state/KivPropertiesBase.h"

namespace
{
// GoogleTest builds a new fixture for each test, so every test has its own session and no open
// editor is handed on to the next.
struct ShellFixture : public ::testing::Test, public editortest::EditorSession
{
};

// Looks at direct children only and compares the exact class, so a subclass does not match. Gives
// nullptr when there is none, which is the answer the layout test wants for the dialog.
juce::Component* childOfType (juce::Component& parent, const std::type_info& type)
{
    for (auto* child : parent.getChildren())
        if (typeid (*child) == type)
            return child;
    return nullptr;
}
} // namespace

// Numbers are limited to 0.1 to 6, so "10" gives 6 and "-3" gives 0.1. Text that is no finite
// number gives 1 instead of a limit: "1e400" overflows a float and counts as unreadable, not as
// very large. Spaces around a number do no harm.
TEST (EditorScale, StoredTextOpensAtAUsableScale)
{
    struct Case { const char* text; float expected; };
    const Case cases[] {
        { "", 1.0f }, { "1", 1.0f }, { "0.5", 0.5f }, { "abc", 1.0f }, { "inf", 1.0f }, { "nan", 1.0f },
        { "1e400", 1.0f }, { "10", 6.0f }, { "0.05", 0.1f }, { "-3", 0.1f }, { "0", 0.1f }, { " 2 ", 2.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (KivComponent::scaleFromSetting (c.text), c.expected) << "stored \"" << c.text << "\"";
}

// A finite peak above 1 fills the bar, but an infinite one shows nothing, like NaN: values that
// are not finite are treated as silence before any limiting.
TEST (EditorMeter, LevelsStayInsideTheBar)
{
    struct Case { float peak; float level; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] { { 0.0f, 0.0f }, { 0.5f, 0.875f }, { 1.0f, 1.0f }, { 2.0f, 1.0f }, { -1.0f, 0.0f },
                         { nan, 0.0f }, { inf, 0.0f }, { -inf, 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (KivMeterComponent::levelForPeak (c.peak), c.level) << "peak " << c.peak;

    KivMeterComponent meter (0, true);
    meter.setSize (44, 24);
    // The right level is passed as raw NaN, past levelForPeak(), so setLevels() or the painting
    // has to cope with it too.
    meter.setLevels (KivMeterComponent::levelForPeak (0.5f), nan);
    auto image = editortest::paint (meter);
    // The exact share is 38.5 pixels, and the half pixel is not lit. Counting exact colours also
    // shows that the edge is not blended, since a blended column would match neither colour.
    editortest::savePng (image, "meter_half_and_nan");
    // Left bar: 87.5 % of 44 = 38 pixels lit, 11 high at y 0; right bar empty at y 13.
    EXPECT_EQ (editortest::countPixels (image, { 0, 0, 44, 11 }, juce::Colour (0xff999999)), 38 * 11);
    EXPECT_EQ (editortest::countPixels (image, { 0, 13, 44, 11 }, juce::Colour (0xff999999)), 0);
    EXPECT_EQ (editortest::countPixels (image, { 0, 13, 44, 11 }, juce::Colour (0xff353535)), 44 * 11);

    // With false the meter is a single bar over the full 24 pixels, without the gap at y 11 and
    // 12. The second level is 0 and still every pixel is lit, so only the first one counts here.
    KivMeterComponent mono (0, false);
    mono.setSize (44, 24);
    mono.setLevels (1.0f, 0.0f);
    auto monoImage = editortest::paint (mono);
    EXPECT_EQ (editortest::countPixels (monoImage, { 0, 0, 44, 24 }, juce::Colour (0xff999999)), 44 * 24);
}

// The window's size takes the limited scale: "10" opens at 6 x 1330 = 7980 wide, "0.05" at 0.1 x
// 1330 = 133. The positions inside stay those of scale 1, because the content is scaled by a
// transform and not laid out anew.
TEST_F (ShellFixture, WindowSizeFollowsBrowserAndScale)
{
    struct Case { const char* hide; const char* scale; int width, height, presetX, tabsX, meterX; bool browserShown; };
    const Case cases[] {
        { "", "1", 1330, 720, 690, 324, 1276, true },
        { "true", "1", 1010, 720, 370, 4, 956, false },
        { "", "0.5", 665, 360, 690, 324, 1276, true },
        { "", "10", 7980, 4320, 690, 324, 1276, true },
        { "", "0.05", 133, 72, 690, 324, 1276, true },
        { "", "garbage", 1330, 720, 690, 324, 1276, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("hidebrowser \"") + c.hide + "\", scale \"" + c.scale + "\"");
        // Both settings are written while no editor is open; each case closes its editor at the
        // end so that the next one reads them afresh.
        setSetting ("hidebrowser", c.hide);
        setSetting ("scale", c.scale);
        auto& e = open();
        EXPECT_EQ (e.getWidth(), c.width);
        EXPECT_EQ (e.getHeight(), c.height);
        EXPECT_EQ (e.getPresetBar().getX(), c.presetX);
        EXPECT_EQ (e.getMainTabs().getX(), c.tabsX);
        EXPECT_EQ (e.getMeter().getX(), c.meterX);
        EXPECT_EQ (e.getBrowser().isVisible(), c.browserShown);
        EXPECT_EQ (e.getBrowser().getWidth(), c.browserShown ? 312 : 0);
        EXPECT_EQ (e.getBrowserButton().getToggleState(), c.browserShown);
        close();
    }
}

TEST_F (ShellFixture, ResizeStoresALimitedScaleButDrawsUnlimited)
{
    auto& e = open();
    // The height decides the scale: 7200 / 720 = 10, while the width would give about 9.5. The
    // content is drawn at 10, but the stored value stops at 6.
    e.setSize (12600, 7200);
    EXPECT_DOUBLE_EQ (core->getProperties()->getValue ("scale").getDoubleValue(), 6.0);
    EXPECT_NEAR (e.getContent().getTransform().mat00, 10.0f, 1.0e-4f);

    // A height of 0 gives a scale of 0, which is stored as the lower limit, so the next editor
    // does not open without a size.
    e.setSize (100, 0);
    EXPECT_NEAR (core->getProperties()->getValue ("scale").getDoubleValue(), 0.1, 1.0e-6);

    e.setSize (665, 360);
    EXPECT_NEAR (core->getProperties()->getValue ("scale").getDoubleValue(), 0.5, 1.0e-6);
    // The last size stored 0.5, and the new editor opens at 0.5 x 1330 = 665.
    close();
    auto& reopened = open();
    EXPECT_EQ (reopened.getWidth(), 665);
}

TEST_F (ShellFixture, LayoutRowsAndHiddenMembers)
{
    auto& e = open();
    auto& content = e.getContent();
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 1330, 720));
    EXPECT_EQ (e.getMainTabs().getBounds(), juce::Rectangle<int> (324, 33, 399, 522));
    EXPECT_EQ (e.getLearnClearButton().getBounds(), juce::Rectangle<int> (1226, 5, 48, 24));
    EXPECT_EQ (e.getBrowser().getBounds(), juce::Rectangle<int> (6, 37, 312, 677));

    // Every table row lies inside the content, and the hidden members have no parent.
    for (auto* child : content.getChildren())
        EXPECT_TRUE (content.getLocalBounds().contains (child->getBounds())) << typeid (*child).name();
    EXPECT_EQ (e.getSampleNotFoundDialog().getParentComponent(), nullptr);
    // The status line sits on the "PARAM" page of the effect tabs.
    const int paramTab = e.getEffectTabs().getTabNames().indexOf ("PARAM");
    ASSERT_GE (paramTab, 0);
    EXPECT_EQ (e.getStatusLabel().getParentComponent(), e.getEffectTabs().getTabContentComponent (paramTab));
    EXPECT_NE (e.getStatusLabel().getParentComponent(), &content);
    EXPECT_EQ (childOfType (content, typeid (SampleNotFoundDialog)), nullptr);

    // The first status tick names the tuning.
    e.timerCallback();
    EXPECT_EQ (e.getStatusLabel().getText(), "Microtuning Disabled");
}

TEST_F (ShellFixture, ReopeningKeepsTheLayerTabAndBrowserMode)
{
    {
        auto& e = open();
        e.getMainTabs().setCurrentTabIndex (2);
        // Sent with notification so that the button's listeners run as they do for a click; a
        // silent change would only alter the look of the button.
        e.getBrowser().getSamplesButton().setToggleState (true, juce::sendNotification);
        close();
    }
    auto& e = open();
    EXPECT_EQ (e.getMainTabs().getCurrentTabIndex(), 2);
    EXPECT_EQ (e.getMainTabs().getCurrentTabName(), "LAYER B");
    EXPECT_TRUE (e.getBrowser().getSamplesButton().getToggleState());
    EXPECT_FALSE (e.getBrowser().getPresetsButton().getToggleState());
    // Only the selected page is visible.
    for (int i = 0; i < e.getMainTabs().getNumTabs(); ++i)
        EXPECT_EQ (e.getMainTabs().getTabContentComponent (i)->isVisible(), i == 2);
}

// The letter names the layer: "C" is layer index 2 and tab 3, since tab 0 is "ALL". Its mapping
// dialog becomes a child of the content. Lower case "a" and other messages are ignored, so the tab
// stays and layer A's dialog has no parent.
TEST_F (ShellFixture, LayerMessagesOpenTheMappingEditorOfThatLayer)
{
    auto& e = open();
    e.actionListenerCallback ("C");
    EXPECT_EQ (e.getMainTabs().getCurrentTabIndex(), 3);
    EXPECT_EQ (e.getLayerPage (2).getWaveArea().getMappingDialog().getParentComponent(), &e.getContent());
    e.actionListenerCallback ("a");
    e.actionListenerCallback ("Tab Changed");
    EXPECT_EQ (e.getMainTabs().getCurrentTabIndex(), 3);
    EXPECT_EQ (e.getLayerPage (0).getWaveArea().getMappingDialog().getParentComponent(), nullptr);
}

TEST_F (ShellFixture, ClearWritesOneThenZeroAndAutomationReachesControls)
{
    auto& e = open();
    auto* clear = core->getParams()->getParameter ("midilearndelete");
    ASSERT_NE (clear, nullptr);
    std::vector<float> written;
    // Notes each value in the order it is announced. Only the first and last are checked, so
    // further announcements between the 1 and the 0 do not fail the test.
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        std::vector<float>& out;
        explicit Recorder (std::vector<float>& o) : out (o) {}
        void parameterValueChanged (int, float v) override { out.push_back (v); }
        void parameterGestureChanged (int, bool) override {}
    } recorder (written);
    clear->addListener (&recorder);
    auto& button = e.getLearnClearButton();
    button.mouseDown (editortest::mouseAt (button, { 5.0f, 5.0f }));
    button.mouseUp (editortest::mouseAt (button, { 5.0f, 5.0f }));
    // The recorder is a local object and the parameter outlives it, so it must be taken off before
    // the test ends.
    clear->removeListener (&recorder);
    ASSERT_GE (written.size(), 2u);
    EXPECT_FLOAT_EQ (written.front(), 1.0f);
    EXPECT_FLOAT_EQ (written.back(), 0.0f);

    // Automation from another thread reaches the page LED and the tab LED of
    // the reverb through the shared timer, not at once.
    auto* reverbOn = core->getParams()->getParameter ("effectreverbon");
    ASSERT_NE (reverbOn, nullptr);
    std::thread host ([reverbOn] { reverbOn->setValueNotifyingHost (1.0f); });
    // Joining first makes sure the change is waiting. applyPendingChanges() then does on this
    // thread what the shared timer would do, so no time has to pass.
    host.join();
    KivParameterBinding::applyPendingChanges();
    int litReverbControls = 0;
    // Counts the lit buttons below a component, at any depth, that read "On" or have no text;
    // other lit buttons, such as "BROWSER", are left out. It is a std::function because a lambda
    // held by auto cannot call itself by name.
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* b = dynamic_cast<juce::Button*> (child))
                if (b->getToggleState() && (b->getButtonText() == "On" || b->getButtonText().isEmpty()))
                    ++litReverbControls;
            walk (*child);
        }
    };
    walk (e.getContent());
    // One and not two: the reverb page is not the page being shown, so its own button is not
    // reached from the content. That is why the page is walked separately, with the count set back
    // to 0.
    EXPECT_EQ (litReverbControls, 1) << "the tab LED";
    litReverbControls = 0;
    walk (*e.getEffectTabs().getTabContentComponent (4));
    EXPECT_EQ (litReverbControls, 1) << "the page's On button";
}

TEST_F (ShellFixture, TheEditorMakesExactlyItsBindings)
{
    // Live bindings are counted for the whole process, so the state before opening is the base
    // line. The list taken here lets tableBindings() leave out what already existed.
    const auto before = KivParameterBinding::getLiveCounts();
    const auto beforeList = editortest::allLiveBindings();
    auto& e = open();
    // The editor's table; the master, envelope and LFO pages bind their own controls.
    KivParameterBinding::LiveCounts during;
    // A binding with neither a slider nor a button is counted as one for a combo box.
    for (auto* b : editortest::tableBindings (e, beforeList))
        ++(b->getSlider() != nullptr ? during.sliders : b->getButton() != nullptr ? during.buttons : during.combos);
    EXPECT_EQ (during.sliders, 45);
    EXPECT_EQ (during.buttons, 30);
    EXPECT_EQ (during.combos, 2);
    close();
    // Closing has to release every binding the editor made, including those of the pages that bind
    // their own controls, which the counts of 45, 30 and 2 leave out.
    const auto after = KivParameterBinding::getLiveCounts();
    EXPECT_EQ (after.sliders, before.sliders);
    EXPECT_EQ (after.buttons, before.buttons);
    EXPECT_EQ (after.combos, before.combos);
}

TEST_F (ShellFixture, EmbedToggleFollowsTheParameterWithoutClicking)
{
    auto& e = open();
    auto* embed = core->getParams()->getParameter ("includewaveinpreset");
    ASSERT_NE (embed, nullptr);
    embed->setValueNotifyingHost (1.0f);
    // The button is refreshed from the editor's timer, which is called by hand here, so the test
    // neither waits nor runs the message loop.
    for (int i = 0; i < 20; ++i)
        e.timerCallback();
    EXPECT_TRUE (e.getEmbedAudioButton().getToggleState());
}

TEST_F (ShellFixture, MissingSamplesShowTheDialogOnce)
{
    // A flag cleared with no zone actually missing: the dialog looks once,
    // finds nothing to show, leaves and counts everything as found.
    auto& e = open();
    core->getParamHelper()->allSamplesFound = false;
    e.timerCallback();
    EXPECT_EQ (e.getSampleNotFoundDialog().getUpdateCount(), 1);
    EXPECT_EQ (e.getSampleNotFoundDialog().getParentComponent(), nullptr);
    EXPECT_TRUE (core->getParamHelper()->allSamplesFound.load());
    // Forty more ticks must not look again: the first look has set the flag back to true, and the
    // count stays at 1.
    for (int i = 0; i < 40; ++i)
        e.timerCallback();
    EXPECT_EQ (e.getSampleNotFoundDialog().getUpdateCount(), 1);
}

TEST_F (ShellFixture, ZoneCallsAddressOnlyExistingZones)
{
    // Layers run from 0 to 3, so 4, -1 and 7 are outside, as is zone 999 of a real layer. Asking
    // for a name gives an empty string, and the other calls only have to return. The failed copy
    // also leaves the clipboard empty, which the paste further down needs.
    auto& e = open();
    EXPECT_EQ (e.getMappedFileName (4, 0), juce::String());
    EXPECT_EQ (e.getMappedFileName (-1, 0), juce::String());
    EXPECT_EQ (e.getMappedFileName (0, 999), juce::String());
    e.copyMapping (7, 7);
    e.pasteMapping (7, 7);
    e.loadFile ("no-extension", 3, 999, false);

    auto* loader = core->getAudioDataLoader();
    // A core that starts without a zone in layer 0 skips this part, as there would be nothing to
    // rename or paste over.
    if (loader->getMappingLists().getNumZones (0) > 0)
    {
        auto* zone = loader->getMappingLists().getZone (0, 0);
        zone->url = "Saw";
        zone->isromsample = 1;
        EXPECT_EQ (e.getMappedFileName (0, 0), juce::File::getCurrentWorkingDirectory().getChildFile ("Saw").getFullPathName());
        // Pasting the empty clipboard writes its defaults.
        e.pasteMapping (0, 0);
        EXPECT_EQ (zone->url, juce::String());
        EXPECT_EQ (zone->isromsample, 0);
    }
}

TEST_F (ShellFixture, WholeEditorPaintsTheTopStripAndBrowserFrame)
{
    auto& e = open();
    auto image = editortest::paint (e);
    editortest::savePng (image, "editor_fresh");
    EXPECT_EQ (image.getWidth(), 1330);
    // The points lie between the controls: y 1 is above the buttons, which start at y 5, and x 724
    // is in the gap between the main tabs, ending at 723, and the filter, starting at 725. At x 3
    // only the frame shows, since the browser begins at 6.
    EXPECT_EQ (image.getPixelAt (1000, 1).getARGB(), 0xff2d2c2cu) << "top strip";
    EXPECT_EQ (image.getPixelAt (724, 100).getARGB(), 0xff3a3a3au) << "editor background";
    EXPECT_EQ (image.getPixelAt (3, 400).getARGB(), 0xff191919u) << "browser frame";
    close();

    setSetting ("hidebrowser", "true");
    auto& narrow = open();
    auto narrowImage = editortest::paint (narrow);
    editortest::savePng (narrowImage, "editor_no_browser");
    EXPECT_EQ (narrowImage.getWidth(), 1010);
    EXPECT_EQ (narrowImage.getPixelAt (3, 400).getARGB(), 0xff3a3a3au) << "no browser frame";
}

TEST_F (ShellFixture, ScAndMpeOverlayOpenAndCloseTheirPanels)
{
    auto& e = open();
    auto& content = e.getContent();
    auto* helper = core->getParamHelper();
    // Sends the mouse events straight to the button, so the press takes effect before the next
    // check, without the message loop.
    auto press = [] (KivTextButtonComponent& b)
    {
        b.mouseDown (editortest::mouseAt (b, { 3.0f, 3.0f }));
        b.mouseUp (editortest::mouseAt (b, { 3.0f, 3.0f }));
    };

    press (e.getServiceControlButton());
    EXPECT_EQ (e.getServiceControlDialog().getParentComponent(), &content);
    EXPECT_TRUE (helper->overlayOpen.load());
    EXPECT_EQ (e.getServiceControlDialog().getUpdateCount(), 1);
    press (e.getServiceControlButton());
    EXPECT_EQ (e.getServiceControlDialog().getParentComponent(), nullptr);
    EXPECT_FALSE (helper->overlayOpen.load());

    // Another dialog holds the flag: one press only clears it, the next shows the dialog.
    helper->overlayOpen = true;
    press (e.getServiceControlButton());
    EXPECT_EQ (e.getServiceControlDialog().getParentComponent(), nullptr);
    EXPECT_FALSE (helper->overlayOpen.load());
    press (e.getServiceControlButton());
    EXPECT_EQ (e.getServiceControlDialog().getParentComponent(), &content);

    // The transparent "MPE" takes the clicks on the visible one, at any scale;
    // it opens and closes the panel and leaves "mpeEnabled" alone.
    e.setVisible (true);
    EXPECT_EQ (e.getComponentAt (660, 15), &e.getMpeSettingsButton());
    // Half size: the point (660, 15) in the content is now at about (330, 8) in the window, so the
    // hit test has to go through the content's transform.
    e.setSize (665, 360);
    EXPECT_EQ (e.getComponentAt (330, 8), &e.getMpeSettingsButton());
    const bool mpeBefore = e.getMpeButton().getToggleState();
    // triggerClick() only posts a message, so the loop has to run before the panel can be expected
    // to change.
    e.getMpeSettingsButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (e.getMpeSettings().getParentComponent(), &content);
    e.getMpeSettingsButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (e.getMpeSettings().getParentComponent(), nullptr);
    EXPECT_EQ (e.getMpeButton().getToggleState(), mpeBefore);
}

TEST_F (ShellFixture, ZoneCallsWaitWhileThePresetMappingHoldsTheStore)
{
    auto& e = open();
    auto* loader = core->getAudioDataLoader();
    if (loader->getMappingLists().getNumZones (0) == 0)
    {
        ASSERT_NE (loader->addMappedSample (0), nullptr);
    }

    // A preset's mapping job deletes and rebuilds zones while it holds the
    // store: a zone call must not use its zone before the job lets go.
    struct Case { const char* name; std::function<void()> call; };
    const Case cases[] {
        { "getMappedFileName", [&] { e.getMappedFileName (0, 0); } },
        { "copyMapping", [&] { e.copyMapping (0, 0); } },
        { "pasteMapping", [&] { e.pasteMapping (0, 0); } },
        { "loadFile", [&] { e.loadFile ("no-extension", 0, 0, false); } },
    };
    for (const auto& c : cases)
    {
        std::atomic<bool> held { false }, released { false };
        // The job sets released just before its lock ends. A call that waits for the lock
        // therefore returns with it true, while one that goes ahead without waiting returns within
        // the 100 ms and finds it false.
        std::thread mappingJob ([&] {
            const juce::ScopedLock lock (loader->getMappingStore().getLock());
            held = true;
            juce::Thread::sleep (100);
            released = true;
        });
        // Without this wait the call could take the lock before the job does, and the test would
        // fail for the wrong reason.
        while (! held.load())
            std::this_thread::yield();
        c.call();
        EXPECT_TRUE (released.load()) << c.name << " used the zone while the store was held";
        // Joined inside the loop because the thread uses this round's two flags, which end with
        // the round.
        mappingJob.join();
    }
    loader->removePendingJobs (1000);
}

TEST_F (ShellFixture, BrowserFilesLoadByTheirExtensionAndTheShownTab)
{
    const auto folder = kivtest::temporaryHome().getChildFile ("browser-files");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    {
        juce::AudioBuffer<float> tone (1, 4410);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * std::sin (0.0628f * (float) i));
        // The writer owns the file stream and completes the WAV file when it is destroyed, so the
        // block has to end before anything loads the tone.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            new juce::FileOutputStream (folder.getChildFile ("tone.wav")), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }
    // The capitals in this name and the preset's check that extensions are matched without regard
    // to case.
    const auto sfz = folder.getChildFile ("KIT.SFZ");
    sfz.replaceWithText ("<group>\n<region> sample=tone.wav lokey=40 hikey=50 pitch_keycenter=45\n");
    auto preset = folder.getChildFile ("SAVED.KIVSMPL");
    ASSERT_TRUE (core->savePreset (preset));

    auto& e = open();
    auto* loader = core->getAudioDataLoader();
    // One digit per layer, A to D, so "1000" means one zone in layer A and none elsewhere.
    // Comparing by digit only works while each layer has fewer than ten zones.
    auto zonesPerLayer = [loader] {
        juce::String counts;
        for (int layer = 0; layer < 4; ++layer)
            counts << loader->getMappingLists().getNumZones (layer);
        return counts;
    };
    // A preset's zones are rebuilt by a job on the loader's worker.
    auto settle = [loader] {
        // Waits for both the loader's queue and the jobs still running, with the message loop
        // going meanwhile. The zones must not be counted earlier, as a job may still be replacing
        // them.
        kivtest::runMessageLoopUntil ([loader] {
            return loader->getThreadPool().getNumJobs() == 0 && KivAudioDataLoader::getNumRunningJobs() == 0;
        }, 60000);
    };

    // "ALL" replaces the program; "LAYER C" replaces layer C and keeps the others.
    for (int tab : { 0, 3 })
    {
        SCOPED_TRACE ("tab " + juce::String (tab));
        // A known start: the saved preset, opened from its capitalised name.
        e.loadFile (preset.getFullPathName(), 0, 0, false);
        settle();
        EXPECT_EQ (core->getCurrentPresetPath(), preset.getFullPathName());
        // Taken after the preset has settled and before the kit is loaded. For "LAYER C" only the
        // third digit becomes 1, so a preset with "1000" leads to "1010".
        auto expected = tab == 0 ? juce::String ("1000") : zonesPerLayer();
        if (tab == 3)
            expected = expected.replaceSection (2, 1, "1");

        e.getMainTabs().setCurrentTabIndex (tab);
        // The layer argument is 0 both times, yet with tab 3 the kit goes to layer C: for this
        // file the shown tab decides, not the argument.
        e.loadFile (sfz.getFullPathName(), 0, 0, false);
        settle();
        EXPECT_EQ (zonesPerLayer(), expected);
        EXPECT_EQ (core->getCurrentPresetPath(), sfz.getFullPathName());
    }
}

TEST_F (ShellFixture, TheDiskButtonAsksWhereToSaveThroughTheBrowsersSeam)
{
    const auto folder = kivtest::temporaryHome().getChildFile ("disk-button");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    auto& e = open();
    std::vector<FileChooserSeam::Request> asked;
    FileChooserSeam::Answer pending;
    // The script stands in for the file dialog. It keeps each request and holds back the answer,
    // so the test chooses when and how the user replies. Each new press replaces the answer held
    // before.
    e.getPresetBar().getChooser().getPresetBrowser().getFileChooser().setScript (
        [&] (const FileChooserSeam::Request& request, FileChooserSeam::Answer done) {
            asked.push_back (request);
            pending = std::move (done);
        });
    auto press = [&e] {
        auto& disk = e.getSaveButton();
        disk.mouseDown (editortest::mouseAt (disk, { 5.0f, 5.0f }));
        disk.mouseUp (editortest::mouseAt (disk, { 5.0f, 5.0f }));
    };

    // The user is asked, with the program name in the presets folder; cancelling saves nothing.
    press();
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0].title, "Save Preset");
    EXPECT_EQ (asked[0].patterns, "*.kivsmpl");
    EXPECT_EQ (asked[0].initialLocation, core->getPresetDirectory().getChildFile ("Startup.kivsmpl"));
    // An empty file is how the chooser reports that the user cancelled.
    pending (juce::File());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);

    // A chosen name without extension is saved as a preset there.
    press();
    pending (folder.getChildFile ("My Kit"));
    const auto saved = folder.getChildFile ("My Kit.kivsmpl");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_EQ (core->getCurrentPresetPath(), saved.getFullPathName());
    EXPECT_EQ (core->getProperties()->getValue ("savePresetDirectory"),
               juce::File::addTrailingSeparator (folder.getFullPathName()));

    // The disk button is "Save as...": it asks again, starting beside the current preset.
    press();
    // Two requests were answered above, so this is the third. It stays open on purpose, and its
    // answer is given only after the editor has closed.
    ASSERT_EQ (asked.size(), 3u);
    EXPECT_EQ (asked[2].initialLocation, folder.getChildFile ("My Kit.kivsmpl"));

    // The editor closes while that chooser is open; a late answer writes nothing.
    close();
    pending (folder.getChildFile ("Late"));
    EXPECT_FALSE (folder.getChildFile ("Late.kivsmpl").exists());
}
