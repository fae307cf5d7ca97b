// The panels used as a person uses them: the editor in a real X11 window on
// the test's own Xvfb, the mouse pressed through XTEST, and the result read
// back from the instrument and from the X server's pixels.
#include <gtest/gtest.h>

#include "common/AudioThread.h"
#include "common/TestHelpers.h"
#include "common/WindowImage.h"
#include "common/XCapture.h"
#include "common/XInput.h"
#include "editor/EditorWindow.h"
#include "editor/KivComponent.h"
#include "engine/KivMpeProcessor.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "panels/KivDelayComponent.h"
#include "panels/KivFilterComponent.h"
#include "panels/KivMasterComponent.h"
#include "panels/KivVintageComponent.h"
#include "panels/KivMatrixComponent.h"
#include "panels/KivModularLfoComponent.h"
#include "panels/KivMpeSettingsComponent.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "state/KivPropertiesBase.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivScalableComponent.h"
#include "widgets/MpeColours.h"

using namespace editortest;

namespace
{
struct PanelWindow : public ::testing::Test, public EditorWindow
{
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";
        useDefaultScheme();
        setSetting ("hidebrowser", hideBrowser ? "true" : "");
        ASSERT_NO_FATAL_FAILURE (showWindow());
        kivtest::runMessageLoopFor (200);
    }

    void TearDown() override { close(); }

    bool hideBrowser = false;
};

struct NarrowPanelWindow : public PanelWindow
{
    NarrowPanelWindow() { hideBrowser = true; }
};
} // namespace

TEST_F (PanelWindow, ASlotLearnsTheCutoffKnobByClicks)
{
    auto* helper = core->getParamHelper();
    auto& matrix = editor->getMatrixPanel();
    auto& slot3 = matrix.getEntry (3);
    auto& slot5 = matrix.getEntry (5);
    auto targetField = [&] (KivMatrixEntryComponent& entry) {
        return editor->getLocalArea (&entry, entry.getTargetField().getBounds()).getCentre();
    };

    click (targetField (slot3));
    ASSERT_EQ (helper->matrixLearnSlot.load(), 3) << "the click on slot 3's target field";
    click (targetField (slot5));
    EXPECT_EQ (helper->matrixLearnSlot.load(), 3) << "slot 5 does nothing while slot 3 waits";
    const auto waiting = grabWhenStill ("matrix_slot3_waiting");
    const auto field = targetField (slot3);
    const auto arc = slot3.findColour (KivColourIds::sliderArcColourId);
    EXPECT_LE (colourDistance (juce::Colour (waiting.at (field.x - 50, field.y)), arc), 2) << "the waiting field lights";

    click (centreOf (editor->getFilterPanel().getKnob (0)));
    EXPECT_EQ (helper->matrixTargets[3].load(), 7);
    // The matrix panel's timer names it at its next tick.
    const auto name = core->getParams()->getParameter ("filtercutoff")->getName (20);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return slot3.getTargetText() == name; }, 60000));
    const auto named = grabWhenStill ("matrix_slot3_cutoff");
    const auto normal = slot3.findColour (KivColourIds::textColourId).interpolatedWith (slot3.findColour (KivColourIds::backgroundColourId), 0.9f);
    EXPECT_LE (colourDistance (juce::Colour (named.at (field.x - 58, field.y)), normal), 2) << "the field in its assigned colour";
    EXPECT_EQ (helper->matrixTargets[5].load(), -1);

    // A right-click deletes the target without a menu.
    click (field, 3);
    EXPECT_EQ (helper->matrixTargets[3].load(), -1);
    EXPECT_EQ (slot3.getTargetText(), "");

    // "P-Wheel" and the velocity curve never become targets.
    click (targetField (slot3));
    ASSERT_EQ (helper->matrixLearnSlot.load(), 3);
    click (centreOf (editor->getMasterPanel().getPitchWheelKnob()));
    click (centreOf (editor->getMasterPanel().getVelocityCurve()));
    EXPECT_EQ (helper->matrixLearnSlot.load(), 3);
    EXPECT_EQ (helper->matrixTargets[3].load(), -1);
    click (targetField (slot3));
    EXPECT_EQ (helper->matrixLearnSlot.load(), -1);
}

TEST_F (PanelWindow, ChoosingAConverterModelInTheBoxReachesTheEngine)
{
    auto& panel = editor->getConvertersPanel();
    auto& box = *panel.getModelBox();
    auto& voices = core->getSynthEngine()->getVoiceController();
    for (int id = 1; id <= 6; ++id)
    {
        SCOPED_TRACE (id);
        click (centreOf (box));
        auto* menu = shownMenu();
        ASSERT_NE (menu, nullptr) << "the model box opened no list";
        ASSERT_GE (menu->getNumChildComponents(), 6);
        const auto item = menu->getChildComponent (id - 1)->getScreenBounds().getCentre() - editor->getScreenPosition();
        // A list takes no release in its first quarter second, as it does for a person.
        kivtest::runMessageLoopFor (300);
        click (item);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return box.getSelectedId() == id; }, 60000));
        juce::PopupMenu::dismissAllActiveMenus();
        EXPECT_EQ (voices.getResamplerMode(), id - 1);
    }
    grab ("resample_s1000");
    // "Linear" chosen: everything but "Sat" and "Hiss" dimmed.
    box.setSelectedId (2, juce::sendNotificationSync);
    using K = KivVintageComponent;
    for (auto k : { K::bits, K::bias, K::rate, K::level, K::jitter, K::adcQ, K::dacQ })
        EXPECT_FLOAT_EQ (panel.getKnob (k).getAlpha(), 0.2f) << panel.getKnob (k).getName();
    EXPECT_FLOAT_EQ (panel.getKnob (K::saturation).getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (panel.getKnob (K::hiss).getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (panel.getFilterOffButton().getAlpha(), 0.2f);
}

TEST_F (NarrowPanelWindow, MpePanelSwitchesMpeShowsShadowsAndLetsClicksThrough)
{
    auto& mpeButton = editor->getMpeSettingsButton();
    click (centreOf (mpeButton));
    auto& panel = editor->getMpeSettings();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return panel.getParentComponent() != nullptr; }, 60000));
    // Narrow editor: the panel covers 413 x 280 around the content's middle (505, 360).
    const auto area = editor->getLocalArea (&panel, panel.getLocalBounds());
    EXPECT_NEAR (area.getCentreX(), 505, 1);
    EXPECT_NEAR (area.getCentreY(), 360, 1);
    // Painted once the window shows its fill (an instrumented build on a busy machine paints late).
    const auto fill = editor->getLocalPoint (&panel, juce::Point<int> (560, 380));
    const auto shown = grabShowing ([&] (const kivtest::WindowPixels& pixels) { return pixels.at (fill.x, fill.y) == 0xff232323u; },
                                    "mpe_panel");
    EXPECT_EQ (juce::Colour (shown.at (fill.x, fill.y)).getARGB(), 0xff232323u) << "the panel's fill";

    // The knobs' drop shadows: below each dial the panel is darker than its fill.
    auto& mpe1 = panel.getMpe1Knob();
    const auto dialCentre = editor->getLocalPoint (&mpe1, juce::Point<int> (60, 60));
    const auto belowDial = editor->getLocalPoint (&mpe1, juce::Point<int> (60, 97));
    const auto besideKnob = editor->getLocalPoint (&mpe1, juce::Point<int> (3, 3));
    EXPECT_EQ (juce::Colour (shown.at (besideKnob.x, besideKnob.y)).getARGB(), 0xff232323u);
    const auto shadow = juce::Colour (shown.at (belowDial.x, belowDial.y));
    EXPECT_LT (shadow.getRed(), 0x23 - 3) << "shadow below the dial";
    EXPECT_NE (juce::Colour (shown.at (dialCentre.x, dialCentre.y)).getARGB(), 0xff232323u);

    // ON: "mpeEnabled" 1 and MPE on; a second click: legacy mode and 0.
    auto* enabled = core->getParams()->getParameter ("mpeEnabled");
    click (centreOf (panel.getOnButton()));
    EXPECT_TRUE (core->getMpeProcessor()->isMpeEnabled());
    EXPECT_EQ (enabled->getValue(), 1.0f);
    click (centreOf (panel.getOnButton()));
    EXPECT_FALSE (core->getMpeProcessor()->isMpeEnabled());
    EXPECT_EQ (enabled->getValue(), 0.0f);

    // The panel's empty top strip lies over the LFO tabs: a click there reaches the "LFO 2" tab.
    auto& lfoTabs = editor->getLfoTabs();
    auto* lfo2 = lfoTabs.getTabbedButtonBar().getTabButton (1);
    const juce::Point<int> emptyStrip (centreOf (*lfo2).x, area.getY() + 12);
    ASSERT_TRUE (editor->getLocalArea (lfo2, lfo2->getLocalBounds()).contains (emptyStrip));
    ASSERT_TRUE (area.contains (emptyStrip));
    ASSERT_EQ (editor->getComponentAt (emptyStrip), lfo2) << "nothing of the panel takes the click there";
    ASSERT_EQ (lfoTabs.getCurrentTabIndex(), 0);
    click (emptyStrip);
    EXPECT_EQ (lfoTabs.getCurrentTabIndex(), 1) << "the tab under the panel took the click";

    // "X" hides the panel at once.
    click (centreOf (panel.getCloseButton()));
    EXPECT_EQ (panel.getParentComponent(), nullptr);
}

TEST_F (NarrowPanelWindow, MpeLockShowsTheLockAndOneClickTurnsItOff)
{
    // The lock outlives an editor: a newly opened panel must show it.
    auto& mpe = *core->getMpeProcessor();
    mpe.settingsLock = true;
    click (centreOf (editor->getMpeSettingsButton()));
    auto& panel = editor->getMpeSettings();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return panel.getParentComponent() != nullptr; }, 60000));

    auto& lock = panel.getLockButton();
    // A corner of the button, away from its caption, scaled onto the window.
    const auto corner = editor->getLocalPoint (&lock, juce::Point<int> (6, 6));
    const auto onFill = mpeLightColour.interpolatedWith (mpeDarkColour, 0.3f);
    const auto offFill = mpeLightColour.interpolatedWith (mpeDarkColour, 0.8f);
    // Each picture once the window shows the button so (an instrumented build paints late).
    const auto showsAtCorner = [&] (juce::Colour fill) {
        return [&, fill] (const kivtest::WindowPixels& pixels) { return colourDistance (juce::Colour (pixels.at (corner.x, corner.y)), fill) <= 3; };
    };
    const auto locked = grabShowing (showsAtCorner (onFill), "mpe_lock_on");
    EXPECT_LE (colourDistance (juce::Colour (locked.at (corner.x, corner.y)), onFill), 3) << "LOCK drawn on";
    EXPECT_TRUE (lock.getToggleState());

    click (centreOf (lock));
    EXPECT_FALSE (mpe.settingsLock.load()) << "one click turns the lock off";
    const auto unlocked = grabShowing (showsAtCorner (offFill), "mpe_lock_off");
    EXPECT_LE (colourDistance (juce::Colour (unlocked.at (corner.x, corner.y)), offFill), 3) << "LOCK drawn off";

    // Set elsewhere while the panel is open, the lock shows at the next refresh ("StateChanged").
    mpe.settingsLock = true;
    mpe.sendActionMessage ("StateChanged");
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return lock.getToggleState(); }, 60000));
    click (centreOf (panel.getCloseButton()));
    mpe.settingsLock = false;
}

TEST_F (PanelWindow, KnobLabelsFollowTheSyncSwitchesThatChangeTheirMeaning)
{
    auto& params = *core->getParams();
    kivtest::AudioThread host;

    // The label the knob shows on hover, and the host's text for the parameter now.
    const auto hoverLabel = [&] (KivKnobComponent& knob) {
        moveAndWait (centreOf (knob));
        return knob.getValueLabel().getText();
    };
    const auto hostText = [&] (const char* id) {
        auto* parameter = params.getParameter (id);
        return parameter->getText (parameter->getValue(), 20);
    };
    const auto away = centreOf (editor->getMasterPanel());

    struct Case
    {
        const char* rate;
        const char* sync;
        std::function<KivKnobComponent&()> knob;
        std::function<juce::Button&()> syncButton;
        std::function<void()> show;
        const char* unsyncedUnit;
    };
    const Case cases[] = {
        { "lforate1", "lfosync1", [&]() -> KivKnobComponent& { return editor->getLfoPage (0).getRateKnob(); },
          [&]() -> juce::Button& { return editor->getLfoPage (0).getSyncSwitch(); },
          [&] { editor->getLfoTabs().setCurrentTabIndex (0); }, " Hz" },
        { "effectdelaytime", "effectdelaysync", [&]() -> KivKnobComponent& { return editor->getDelayPage().getKnob (KivDelayComponent::time); },
          [&]() -> juce::Button& { return editor->getDelayPage().getSyncButton(); },
          [&] { editor->getEffectTabs().setCurrentTabIndex (3); }, " sec" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        c.show();
        kivtest::runMessageLoopFor (100);
        auto& knob = c.knob();
        const auto unsynced = hoverLabel (knob);
        EXPECT_TRUE (unsynced.endsWith (c.unsyncedUnit)) << unsynced;
        EXPECT_EQ (unsynced, hostText (c.rate));

        // Sync switched on with the pointer: the label says what the host says.
        moveAndWait (away);
        click (centreOf (c.syncButton()));
        ASSERT_GE (params.getParameter (c.sync)->getValue(), 0.5f);
        const auto synced = hoverLabel (knob);
        EXPECT_FALSE (synced.endsWith (c.unsyncedUnit)) << synced;
        EXPECT_EQ (synced, hostText (c.rate));
        grab (juce::String ("label_synced_") + c.rate);

        // The host switches sync off from its own thread while the pointer rests on the knob.
        host.run ([&] { params.getParameter (c.sync)->setValueNotifyingHost (0.0f); });
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return knob.getValueLabel().getText() == unsynced; }, 60000))
            << knob.getValueLabel().getText();
        grab (juce::String ("label_unsynced_") + c.rate);
        moveAndWait (away);
    }
}
