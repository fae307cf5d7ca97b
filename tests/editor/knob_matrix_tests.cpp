// The knob's part in the modulation matrix: learn-mode assignment and shift-snapping of amounts.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "widgets/KivKnobComponent.h"
#include "processor/KivCore.h"
#include "params/ParamHelper.h"

using namespace editortest;

namespace
{
// Mouse events go straight to a knob, and the outcome is read from the ParamHelper's matrix state
// or the knob's own value. Each test gets a fresh KivCore; helper refers into it, so core must
// stay declared first. One test follows a learn-mode click into a slot's target, the other a
// shift-drag that snaps only when the slot has a target.
struct KnobMatrixTest : public ::testing::Test
{
    void SetUp() override { useDefaultScheme(); }

    KivCore core;
    ParamHelper& helper = *core.getParamHelper();
};
} // namespace

TEST_F (KnobMatrixTest, FirstClickInLearnModeMakesTheKnobTheSlotsTarget)
{
    KivKnobComponent knob (&helper, "Cutoff", 7);
    knob.setBounds (0, 0, 60, 80);
    // The offset starts non-zero and the refresh flag lowered, so the checks after the click pass
    // only if something changed them.
    helper.modulationOffsets[7] = 0.3f;
    helper.matrixLearnSlot = 2;
    helper.matrixRefreshRequest = false;

    knob.mouseDown (mouseAt (knob, { 30, 30 }, 2)); // second click of a double-click
    EXPECT_EQ (helper.matrixLearnSlot.load(), 2) << "a double-click assigns nothing";

    knob.mouseDown (mouseAt (knob, { 30, 30 }, 1));
    knob.mouseUp (mouseAt (knob, { 30, 30 }, 1));
    EXPECT_EQ (helper.matrixTargets[2].load(), 7);
    EXPECT_EQ (helper.matrixLearnSlot.load(), -1);
    EXPECT_EQ (helper.modulationOffsets[7].load(), 0.0f);
    EXPECT_EQ (helper.modulatedValues[7].load(), helper.values[7].load());
    EXPECT_TRUE (helper.matrixRefreshRequest.load());

    // A knob without learn (default constructed) or without the helper never takes it.
    helper.matrixLearnSlot = 3;
    KivKnobComponent plain;
    plain.setBounds (0, 0, 60, 80);
    plain.mouseDown (mouseAt (plain, { 30, 30 }, 1));
    plain.mouseUp (mouseAt (plain, { 30, 30 }, 1));
    EXPECT_EQ (helper.matrixLearnSlot.load(), 3);
    helper.matrixLearnSlot = -1;
}

TEST_F (KnobMatrixTest, ShiftDragSnapsTheEffectiveAmountToWholeUnits)
{
    const int target = 100;
    helper.modulationRanges[(size_t) target] = 12.0f;
    helper.matrixTargets[0] = (int16_t) target;

    struct Case
    {
        float effective;
        double value;
    };

    // 5.7 is cut towards zero to 5 of the 12 units, and 0.5 + 0.5 * cube root of 5/12 gives
    // 0.87345. -5.7 mirrors that below the centre, and 0.9 becomes 0 units, which is 0.5.
    for (const auto& c : { Case { 5.7f, 0.8734504 }, Case { -5.7f, 0.1265496 }, Case { 0.9f, 0.5 } })
    {
        KivKnobComponent amount (&helper, "Amount", 170);
        amount.setBounds (0, 0, 60, 80);
        helper.matrixEffectiveAmounts[0] = c.effective;

        amount.mouseDown (mouseAt (amount, { 30, 30 }));
        amount.mouseDrag (mouseAt (amount, { 30, 28 }, 1, juce::ModifierKeys::shiftModifier, juce::Point<float> { 30, 30 }));
        amount.mouseUp (mouseAt (amount, { 30, 28 }, 1, {}, juce::Point<float> { 30, 30 }));
        EXPECT_NEAR (amount.getValue(), c.value, 1e-6) << c.effective;
    }

    // A slot without target leaves the drag as it is.
    helper.matrixTargets[1] = -1;
    // Parameter 171 is the amount of slot 1, as 170 above is that of slot 0.
    KivKnobComponent free (&helper, "Amount", 171);
    free.setBounds (0, 0, 60, 80);
    free.setValue (0.2, juce::dontSendNotification);
    free.mouseDown (mouseAt (free, { 30, 30 }));
    free.mouseDrag (mouseAt (free, { 30, 10 }, 1, juce::ModifierKeys::shiftModifier, juce::Point<float> { 30, 30 }));
    EXPECT_GT (free.getValue(), 0.2);
    // 0.5 stands for zero units, where a snap to nothing would have put the knob.
    EXPECT_NE (free.getValue(), 0.5);
    helper.matrixTargets[0] = -1;
}
