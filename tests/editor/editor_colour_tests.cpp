// Applying a colour scheme to an open editor: besides the look-and-feel's
// table, the matrix slots, the matrix scroll bar and the section lock icons
// follow the scheme.
#include <gtest/gtest.h>

#include "EditorSession.h"
#include "EditorTestSupport.h"
#include "widgets/KivColourIds.h"
#include "editor/KivComponent.h"
#include "widgets/KivIconButtonComponent.h"
#include "widgets/KivScalableComponent.h"
#include "panels/KivMatrixComponent.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "state/KivPropertiesBase.h"

namespace
{
struct SchemeOnEditor : public ::testing::Test, public editortest::EditorSession
{
    void SetUp() override
    {
        open();
        ASSERT_NE (editor, nullptr);
    }

    void TearDown() override
    {
        close();
        core.reset();
        editortest::useDefaultScheme();
    }

    void applyScheme (juce::uint32 background, juce::uint32 text, juce::uint32 arc)
    {
        auto& colours = core->getProperties()->colours;
        colours[0] = background;
        colours[1] = text;
        colours[3] = arc;
        editor->colourChanged();
    }

    /** The eight padlocks: the content's icon buttons after the gear and the disk. */
    juce::Array<KivIconButtonComponent*> lockButtons()
    {
        juce::Array<KivIconButtonComponent*> icons;
        for (auto* child : editor->getContent().getChildren())
            if (auto* icon = dynamic_cast<KivIconButtonComponent*> (child))
                icons.add (icon);
        icons.removeRange (0, 2);
        return icons;
    }

};
} // namespace

TEST_F (SchemeOnEditor, MatrixSlotsScrollBarAndLocksFollowEachScheme)
{
    auto* helper = core->getParamHelper();
    helper->matrixTargets[1] = 7;   // slot 1 has a target
    helper->matrixSources[1] = 3;   // from "LFO1"
    // The matrix reads the tables when they are announced, as after a preset load.
    helper->matrixRefreshRequest = true;
    editor->getMatrixPanel().timerCallback();
    // Slot 3 waits for a target: a click on its target field.
    auto& waiting = editor->getMatrixPanel().getEntry (3);
    waiting.mouseDown (editortest::mouseAt (waiting, waiting.getTargetField().getBounds().getCentre().toFloat()));
    ASSERT_EQ (helper->matrixLearnSlot.load(), 3);

    struct Case { const char* name; juce::uint32 background, text, arc; };
    const Case cases[] { { "default", 0xff191919, 0xffdadada, 0xffc03838 },
                         { "light", 0xffe0e0e0, 0xff202020, 0xff2050c0 },
                         { "light again", 0xffe0e0e0, 0xff202020, 0xff2050c0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        applyScheme (c.background, c.text, c.arc);
        const juce::Colour g (c.background), t (c.text), a (c.arc);

        auto& matrix = editor->getMatrixPanel();
        for (auto id : { juce::ScrollBar::backgroundColourId, juce::ScrollBar::trackColourId, juce::ScrollBar::thumbColourId })
            EXPECT_EQ (matrix.getVerticalScrollBar().findColour (id), g.brighter (0.1f)) << "scroll bar id " << id;

        auto& empty = matrix.getEntry (0);
        EXPECT_EQ (empty.getTargetField().colour, g.interpolatedWith (t, 0.3f));
        EXPECT_NEAR (empty.getAlpha(), 127.0f / 255.0f, 0.003f) << "an empty slot is dimmed";
        EXPECT_EQ (empty.getSourceField().colour, g.interpolatedWith (t, 0.1f));

        auto& used = matrix.getEntry (1);
        EXPECT_EQ (used.getTargetField().colour, t.interpolatedWith (g, 0.9f));
        EXPECT_EQ (used.getAlpha(), 1.0f);
        EXPECT_EQ (used.getSourceField().text, "LFO1");

        EXPECT_EQ (matrix.getEntry (3).getTargetField().colour, a) << "the slot waiting for a target";

        // Unlocked padlocks in the background blended toward the text, locked ones in the arc colour.
        const auto locks = lockButtons();
        ASSERT_EQ (locks.size(), 8);
        for (auto* lock : locks)
        {
            EXPECT_EQ (lock->getOffColour(), g.interpolatedWith (t, 0.3f));
            EXPECT_EQ (lock->getHoverColour(), g.interpolatedWith (t, 0.3f).brighter (0.4f));
            EXPECT_EQ (lock->getOnColour(), a);
        }

        // Where a person looks: the used slot's target field, left of its text.
        const auto image = editortest::paint (*editor);
        const juce::Point<int> field (725 + 4 + 90 + 3, 385 + 38 + 32 + 4);
        EXPECT_LE (editortest::colourDistance (image.getPixelAt (field.x, field.y), t.interpolatedWith (g, 0.9f)), 1);
    }
    editortest::savePng (editortest::paint (editor->getMatrixPanel()), "matrix_light_scheme");
}
