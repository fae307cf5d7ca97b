// The MPE panel's own widgets painted and handled headless: the pressure
// curve, the wheel only over a dial, the skew knob's double-click, and the
// panel copying a restored state into its controls.
#include <gtest/gtest.h>

#include <cmath>

#include "common/TestHelpers.h"
#include "editor/EditorSession.h"
#include "editor/EditorTestSupport.h"
#include "engine/KivMpeProcessor.h"
#include "panels/KivMpeSettingsComponent.h"
#include "panels/KivSkewKnobComponent.h"

// The bend value is tested in three ways: where the curve is pinned, which side of the diagonal it
// falls on, and finally in the painted pixels.
TEST (MpeWidgets, PressureCurveIsTheDiagonalAtTheMiddleAndBowsEitherSide)
{
    for (float c : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
    {
        // Both ends hold for every tested bend: input 0 gives 0 and input 1 gives 0.5. The bend
        // may move just what lies between them.
        EXPECT_FLOAT_EQ (KivSkewKnobComponent::curve (0.0f, c), 0.0f) << c;
        EXPECT_NEAR (KivSkewKnobComponent::curve (1.0f, c), 0.5f, 1e-6f) << c;
    }
    for (float x : { 0.1f, 0.5f, 0.9f })
    {
        // With the top at 0.5, the diagonal is x / 2, so 0.9 maps to 0.45 at the middle setting.
        // The ends are left out here because all bends meet there, and the strict comparisons
        // below would fail.
        EXPECT_NEAR (KivSkewKnobComponent::curve (x, 0.5f), x / 2.0f, 1e-6f);
        EXPECT_LT (KivSkewKnobComponent::curve (x, 0.0f), x / 2.0f);
        EXPECT_GT (KivSkewKnobComponent::curve (x, 1.0f), x / 2.0f);
    }

    // Painted: at 0.5 the stroke crosses the middle of its box.
    editortest::useDefaultScheme();
    KivSkewKnobComponent knob ("PRESSURE\nSKEW");
    knob.setSize (120, 160);
    knob.setValue (0.5, juce::dontSendNotification);
    const auto image = editortest::paint (knob, juce::Colour (0xff232323));
    editortest::savePng (image, "skew_knob_linear");
    // Box: left 19, top 19, n 82, height 72; the diagonal's middle at (60, 55).
    EXPECT_TRUE (editortest::regionContains (image, { 58, 53, 5, 5 }, juce::Colour (0xffcccccc), 24));
    EXPECT_TRUE (editortest::regionContains (image, { 20, 20, 10, 10 }, juce::Colour (0xff333333), 0)) << "the box fill";
}

TEST (MpeWidgets, WheelTurnsAKnobOnlyOverItsDialAndOnlyTheSkewResetsOnDoubleClick)
{
    editortest::useDefaultScheme();
    KivMpeSliderComponent knob ("RISE\nSPEED");
    knob.setSize (120, 160);
    knob.setValue (0.5, juce::dontSendNotification);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    // The same wheel movement is sent twice and just the position differs: y = 140 is on the
    // caption, y = 60 on the dial.
    knob.mouseWheelMove (editortest::mouseAt (knob, { 60, 140 }), wheel);
    EXPECT_DOUBLE_EQ (knob.getValue(), 0.5) << "over the caption: nothing";
    knob.mouseWheelMove (editortest::mouseAt (knob, { 60, 60 }), wheel);
    EXPECT_NE (knob.getValue(), 0.5) << "over the dial: turned";
    // A value on the grid becomes a whole number when multiplied by 100: 0.57 gives 57, while
    // 0.575 would give 57.5 and fail.
    EXPECT_NEAR (knob.getValue() * 100.0, std::round (knob.getValue() * 100.0), 1e-9) << "in steps of 0.01";

    // 0.3 is neither the middle nor an end, so a reset to one of those would show.
    knob.setValue (0.3, juce::dontSendNotification);
    knob.mouseDoubleClick (editortest::mouseAt (knob, { 60, 60 }, 2));
    EXPECT_DOUBLE_EQ (knob.getValue(), 0.3);
}

namespace
{
// The colour scheme is set before the editor opens, so the controls are built under it.
struct MpePanel : public ::testing::Test, public editortest::EditorSession
{
    void SetUp() override
    {
        editortest::useDefaultScheme();
        open();
    }
};
} // namespace

TEST_F (MpePanel, ARestoredStateReachesTheControlsAndTheKnobsWriteBackTheirSteps)
{
    auto& mpe = *core->getMpeProcessor();
    auto& panel = editor->getMpeSettings();
    // 0.333 lies between two knob steps on purpose. The knob settles on 0.33, which also makes the
    // write-back visible; the other values lie on steps and compare exactly.
    mpe.settings.crossfade1 = 0.333f;
    mpe.settings.crossfade2 = 0.8f;
    mpe.settings.rise = 0.25f;
    mpe.settings.fall = 0.75f;
    mpe.settings.bipolarTimbre = false;
    mpe.settings.pressureScale = 0.2f;
    mpe.sendActionMessage ("StateChanged");
    // The panel takes the state over through the message loop, so the test waits for the first
    // knob to arrive before it reads the rest.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return std::abs (panel.getMpe1Knob().getValue() - 0.33) < 1e-9; }, 60000));
    kivtest::runMessageLoopFor (50);
    // The processor's 0.333 has become 0.33, so the control's rounding travels back into the
    // setting.
    EXPECT_NEAR (mpe.settings.crossfade1.load(), 0.33f, 1e-6f) << "the knob wrote its step back";
    EXPECT_DOUBLE_EQ (panel.getMpe2Knob().getValue(), 0.8);
    EXPECT_DOUBLE_EQ (panel.getRiseKnob().getValue(), 0.25);
    EXPECT_DOUBLE_EQ (panel.getFallKnob().getValue(), 0.75);
    EXPECT_FALSE (panel.getBipolarButton().getToggleState());
    EXPECT_DOUBLE_EQ (panel.getSkewKnob().getValue(), 0.2);
    EXPECT_FALSE (panel.getOnButton().getToggleState());

    // The skew's double-click: 0.5 into the processor.
    panel.getSkewKnob().mouseDoubleClick (editortest::mouseAt (panel.getSkewKnob(), { 60, 60 }, 2));
    // The skew stood at 0.2 before the double-click, so 0.5 can come from nothing but the reset.
    EXPECT_FLOAT_EQ (mpe.settings.pressureScale.load(), 0.5f);

    // The buttons write their toggles.
    panel.getBipolarButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (mpe.settings.bipolarTimbre.load());
    panel.getLockButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (mpe.settingsLock.load());
    mpe.settingsLock = false;
}
