// The editor's component tree, dumped as a person inspecting it would list it
// (class, text, bounds, visible, parent) and checked row by row against the
// layout table with the side browser shown and hidden.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include "browser/SampleNotFoundDialog.h"
#include "EditorSession.h"
#include "editor/KivComponent.h"
#include "widgets/KivLcdInfoLabelComponent.h"
#include "widgets/KivScalableComponent.h"
#include "widgets/InfoDialog.h"
#include "panels/KivMpeSettingsComponent.h"
#include "panels/KivSettingsComponent.h"
#include "panels/ServiceControlDialog.h"
#include "processor/KivCore.h"
#include "state/KivPropertiesBase.h"

namespace
{
// Asks typeid through a reference, so a component held as juce::Component is named by its real
// class. Namespaces stay in the name, which is why the rows write "juce::Label" but plain
// "KivMeterComponent".
juce::String className (const juce::Component& c)
{
    int status = 0;
    // Given no buffer, the demangler allocates one with malloc, so it must go back through
    // std::free once the text is copied into the juce::String. On failure the pointer is null, the
    // raw type name is used instead, and freeing null does nothing.
    char* name = abi::__cxa_demangle (typeid (c).name(), nullptr, nullptr, &status);
    const juce::String result (status == 0 ? name : typeid (c).name());
    std::free (name);
    return result;
}

/** One component as a line: class "text" x,y wxh visible|hidden in Parent. */
juce::String describe (const juce::Component& c)
{
    juce::String line = className (c);
    // Only a button with text gets the quoted part. A label's text is not written, so the rows for
    // the version and the microtuning status check place and visibility, not wording.
    if (auto* button = dynamic_cast<const juce::Button*> (&c))
        if (button->getButtonText().isNotEmpty())
            line << " \"" << button->getButtonText() << "\"";
    const auto b = c.getBounds();
    // The bounds are relative to the parent, and isVisible() is the component's own flag: a child
    // of a hidden parent can still read "visible". A component without a parent ends in "in
    // nothing", which the hidden members rely on.
    line << " " << b.getX() << "," << b.getY() << " " << b.getWidth() << "x" << b.getHeight()
         << (c.isVisible() ? " visible" : " hidden") << " in "
         << (c.getParentComponent() != nullptr ? className (*c.getParentComponent()) : juce::String ("nothing"));
    return line;
}

// One expected component in both layouts. The text in what must be spelled exactly as describe()
// begins its line, class name first and then any button text in quotes, because whole lines are
// compared.
struct Row
{
    const char* what;
    juce::Rectangle<int> shown, hidden; // with the browser shown (W 1330) and hidden (W 1010)
    // Visible in both layouts unless a row says otherwise. Only the browser and the frame behind
    // it do: without the browser they stay in the tree, hidden and with width 0.
    bool visibleShown = true, visibleHidden = true;
};

// The content's children in the order they are stacked (the order they are
// built in), with their places from the layout table.
const Row contentRows[] {
    { "PresetComponent", { 690, 5, 270, 24 }, { 370, 5, 270, 24 } },
    { "KivMeterComponent", { 1276, 5, 44, 24 }, { 956, 5, 44, 24 } },
    { "KivTextButtonComponent \"CLEAR\"", { 1226, 5, 48, 24 }, { 906, 5, 48, 24 } },
    { "KivTextButtonComponent \"LOCK\"", { 1180, 5, 44, 24 }, { 860, 5, 44, 24 } },
    { "KivTextButtonComponent \"MIDI LEARN\"", { 1093, 5, 85, 24 }, { 773, 5, 85, 24 } },
    { "KivIconButtonComponent", { 965, 5, 30, 24 }, { 645, 5, 30, 24 } },  // gear
    { "KivIconButtonComponent", { 995, 4, 30, 26 }, { 675, 4, 30, 26 } },  // disk
    { "KivTextButtonComponent \"SC\"", { 1027, 5, 40, 24 }, { 707, 5, 40, 24 } },
    { "KivTextButtonComponent \"L\"", { 1069, 5, 20, 24 }, { 749, 5, 20, 24 } },
    { "KivTextButtonComponent \"MPE\"", { 637, 5, 50, 24 }, { 317, 5, 50, 24 } },
    { "KivTextButtonComponent \"MPE\"", { 637, 5, 50, 24 }, { 317, 5, 50, 24 } }, // transparent overlay
    { "KivTextButtonComponent \"EMBED AUDIO\"", { 541, 5, 94, 24 }, { 221, 5, 94, 24 } },
    { "KivTextButtonComponent \"BROWSER\"", { 465, 5, 74, 24 }, { 145, 5, 74, 24 } },
    { "KivBackgroundComponent", { 2, 33, 320, 685 }, { 2, 33, 0, 685 }, true, false },
    { "KivTabbedComponent", { 324, 33, 399, 522 }, { 4, 33, 399, 522 } },     // main tabs
    { "KivFilterComponent", { 725, 33, 220, 187 }, { 405, 33, 220, 187 } },
    { "KivMasterComponent", { 947, 33, 381, 187 }, { 627, 33, 381, 187 } },
    { "KivVintageComponent", { 324, 557, 399, 161 }, { 4, 557, 399, 161 } },
    { "KivTabbedComponent", { 725, 222, 220, 161 }, { 405, 222, 220, 161 } }, // LFO tabs
    { "KivTabbedComponent", { 947, 222, 381, 161 }, { 627, 222, 381, 161 } }, // ENV tabs
    { "KivTabbedComponent", { 725, 594, 603, 124 }, { 405, 594, 603, 124 } }, // effect tabs
    { "KivIconButtonComponent", { 915, 37, 20, 20 }, { 595, 37, 20, 20 } },   // filter lock
    { "KivMatrixComponent", { 725, 385, 603, 207 }, { 405, 385, 603, 207 } },
    { "KivIconButtonComponent", { 1298, 389, 20, 20 }, { 978, 389, 20, 20 } }, // matrix lock
    { "KivIconButtonComponent", { 1298, 37, 20, 20 }, { 978, 37, 20, 20 } },   // master lock
    { "KivIconButtonComponent", { 693, 561, 20, 20 }, { 373, 561, 20, 20 } },  // converter lock
    { "KivIconButtonComponent", { 937, 598, 20, 20 }, { 617, 598, 20, 20 } },  // EQ lock: 2q - 28, q = 120
    { "KivIconButtonComponent", { 1179, 598, 20, 20 }, { 859, 598, 20, 20 } }, // delay lock
    { "KivIconButtonComponent", { 1300, 598, 20, 20 }, { 980, 598, 20, 20 } }, // reverb lock
    { "KivIconButtonComponent", { 1058, 598, 20, 20 }, { 738, 598, 20, 20 } }, // chorus lock
    { "KivLedTextButtonComponent", { 851, 598, 20, 20 }, { 531, 598, 20, 20 } },  // EQ on
    { "KivLedTextButtonComponent", { 972, 598, 20, 20 }, { 652, 598, 20, 20 } },  // chorus on
    { "KivLedTextButtonComponent", { 1093, 598, 20, 20 }, { 773, 598, 20, 20 } }, // delay on
    { "KivLedTextButtonComponent", { 1214, 598, 20, 20 }, { 894, 598, 20, 20 } }, // reverb on
    { "KivSampleBrowserComponent", { 6, 37, 312, 677 }, { 6, 37, 0, 677 }, true, false },
};

// What the editor places on the "PARAM" page (603 x 96 under its 28-pixel tab bar).
const Row paramPageRows[] {
    { "KivInfoComponent", { 301, 40, 603, 124 }, { 301, 40, 603, 124 } },
    { "juce::Label", { 301, 28, 200, 20 }, { 301, 28, 200, 20 } }, // version
    { "juce::Label", { 301, 10, 200, 20 }, { 301, 10, 200, 20 } }, // microtuning status
};

// Runs each test once per layout; the bool parameter is true when the browser is shown.
struct LayoutTable : public ::testing::TestWithParam<bool>, public editortest::EditorSession
{
    void SetUp() override
    {
        // Stored before open(), so that the editor is built with this layout instead of being
        // changed to it afterwards. Empty text leaves the browser shown, "true" hides it.
        setSetting ("hidebrowser", browserShown() ? "" : "true");
        open();
        ASSERT_NE (editor, nullptr);
    }

    bool browserShown() const { return GetParam(); }

    // Writes rows in the format of describe(), so a change to one format has to be made in the
    // other. With the browser hidden the meter's row becomes "KivMeterComponent 956,5 44x24
    // visible in KivScalableComponent".
    juce::StringArray expected (const Row* rows, size_t count, const juce::String& parent) const
    {
        juce::StringArray lines;
        for (size_t i = 0; i < count; ++i)
        {
            const auto& row = rows[i];
            const auto b = browserShown() ? row.shown : row.hidden;
            const bool visible = browserShown() ? row.visibleShown : row.visibleHidden;
            lines.add (juce::String (row.what) + " " + juce::String (b.getX()) + "," + juce::String (b.getY()) + " "
                       + juce::String (b.getWidth()) + "x" + juce::String (b.getHeight())
                       + (visible ? " visible" : " hidden") + " in " + parent);
        }
        return lines;
    }
};

// Goes on to the end of the longer list instead of stopping at a wrong count. juce::StringArray
// gives an empty string for an index past its end, so a missing or surplus component is reported
// as its own row, counted from 1.
void expectSameLines (const juce::StringArray& actual, const juce::StringArray& wanted)
{
    EXPECT_EQ (actual.size(), wanted.size());
    for (int i = 0; i < juce::jmax (actual.size(), wanted.size()); ++i)
        EXPECT_EQ (actual[i], wanted[i]) << "row " << i + 1;
}
} // namespace

TEST_P (LayoutTable, ContentChildrenAreTheTableInBuildOrder)
{
    // The widths differ by 320, and so do the x positions of what stands right of the browser: the
    // main tabs move from 324 to 4, the filter from 725 to 405.
    const int W = browserShown() ? 1330 : 1010;
    EXPECT_EQ (editor->getWidth(), W);
    EXPECT_EQ (describe (editor->getContent()), "KivScalableComponent 0,0 " + juce::String (W) + "x720 visible in KivComponent");

    // The children come in stacking order, back to front, so comparing by index also checks what
    // covers what. The transparent "MPE" has to stay after the visible one with the same bounds.
    juce::StringArray dump;
    for (auto* child : editor->getContent().getChildren())
        dump.add (describe (*child));
    expectSameLines (dump, expected (contentRows, std::size (contentRows), "KivScalableComponent"));

    juce::StringArray pageDump;
    auto* paramPage = editor->getEffectTabs().getTabContentComponent (0);
    ASSERT_NE (paramPage, nullptr);
    EXPECT_EQ (paramPage->getBounds(), juce::Rectangle<int> (0, 28, 603, 96));
    // Keeps only the info component and the labels; the page's other children are not part of this
    // table and may change without breaking it.
    for (auto* child : paramPage->getChildren())
        if (className (*child) == "KivInfoComponent" || className (*child) == "juce::Label")
            pageDump.add (describe (*child));
    expectSameLines (pageDump, expected (paramPageRows, std::size (paramPageRows), "KivPerformanceComponent"));
}

TEST_P (LayoutTable, HiddenMembersArePlacedButBelongToNothing)
{
    const juce::String W = browserShown() ? "1330" : "1010";
    // The settings page is centred in the content: (1330 - 800) / 2 = 265, (1010 - 800) / 2 = 105,
    // and (720 - 400) / 2 = 160 down in both layouts. The display moves by the browser's 320
    // instead, from 734 to 414.
    const juce::String settingsX = browserShown() ? "265" : "105";
    const juce::String displayX = browserShown() ? "734" : "414";

    EXPECT_EQ (describe (editor->getDisplay()), "KivLcdInfoLabelComponent " + displayX + ",335 217x71 hidden in nothing");
    EXPECT_EQ (describe (editor->getSettingsPage()), "KivSettingsComponent " + settingsX + ",160 800x400 hidden in nothing");
    EXPECT_EQ (describe (editor->getSampleNotFoundDialog()), "SampleNotFoundDialog 0,0 " + W + "x720 hidden in nothing");

    // The dialogs place themselves; the editor only keeps them out of the tree.
    for (juce::Component* member : { (juce::Component*) &editor->getMpeSettings(), (juce::Component*) &editor->getServiceControlDialog(),
                                     (juce::Component*) &editor->getInfoDialog() })
    {
        EXPECT_EQ (member->getParentComponent(), nullptr) << className (*member);
        EXPECT_FALSE (member->isVisible()) << className (*member);
    }

    // Nothing else sits directly on the editor but the content and the corner resizer.
    juce::StringArray editorChildren;
    // Listed by class in stacking order, with the resizer last and so above the content. A dialog
    // added straight to the editor would show up here as an extra name.
    for (auto* child : editor->getChildren())
        editorChildren.add (className (*child));
    EXPECT_EQ (editorChildren.joinIntoString (", "), "KivScalableComponent, juce::ResizableCornerComponent");
}

// Names the two runs in the test report; without it they would be told apart only by index.
// GoogleTest accepts letters, digits and underscores in such names, hence no spaces.
INSTANTIATE_TEST_SUITE_P (BrowserShownAndHidden, LayoutTable, ::testing::Values (true, false),
                          [] (const auto& test) { return test.param ? std::string ("BrowserShown") : std::string ("BrowserHidden"); });
