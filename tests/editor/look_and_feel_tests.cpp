// The shared look-and-feel: its fonts, tab bars, popup options, the special
// look-and-feels, and the life of the process-wide instance.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "widgets/EmbeddedResources.h"
#include "widgets/FileBrowserSliderLookAndFeel.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivIncDecComponent.h"

#include <thread>

using namespace editortest;

namespace
{
// Names the typeface a font really resolves to, as "name/style", so that two fonts can be compared
// by the face that gets drawn rather than by the name they were asked for. A font without a
// typeface gives an empty string.
juce::String faceOf (const juce::Font& font)
{
    auto face = font.getTypefacePtr();
    return face != nullptr ? face->getName() + "/" + face->getStyle() : juce::String();
}

// Builds the reference value straight from the embedded font bytes, without asking a
// look-and-feel, in the same "name/style" form as the overload above so that the two can be
// compared.
juce::String faceOf (EmbeddedResources::Item item)
{
    const auto data = EmbeddedResources::get (item);
    auto face = juce::Typeface::createSystemTypefaceFor (data.bytes, data.size);
    return face->getName() + "/" + face->getStyle();
}

struct LookAndFeelTest : public ::testing::Test
{
    // The tests compare exact colours of the default scheme, such as 0xff191919 for the
    // background, and one of them applies schemes of its own to the shared instance.
    void SetUp() override { useDefaultScheme(); }
};
} // namespace

TEST_F (LookAndFeelTest, OnlyTheExactNameArialBlackGetsTheHeavyFace)
{
    const auto heavy = faceOf (EmbeddedResources::arialBlackFont);
    const auto medium = faceOf (EmbeddedResources::robotoMediumFont);
    // Were both faces to give the same string, every row of the table below would pass whichever
    // face was picked.
    ASSERT_NE (heavy, medium);

    struct Case
    {
        juce::Font font;
        bool isHeavy;
    };

    // The name has to match as a whole and in its letter case, while the bold flag changes
    // nothing. Other names, and a font made from a height alone, fall to the medium face.
    const Case cases[] = {
        { juce::Font ("Arial Black", 20.0f, juce::Font::plain), true },
        { juce::Font ("Arial Black", 20.0f, juce::Font::bold), true },
        { juce::Font ("arial black", 20.0f, juce::Font::plain), false },
        { juce::Font ("Arial Black Italic", 20.0f, juce::Font::plain), false },
        { juce::Font ("default", 13.0f, juce::Font::bold), false },
        { juce::Font ("Verdana", 13.0f, juce::Font::plain), false },
        { juce::Font ("Electronic Highway Sign", 15.0f, juce::Font::plain), false },
        { juce::Font (15.0f), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (faceOf (c.font), c.isHeavy ? heavy : medium) << c.font.getTypefaceName() << " " << c.font.getStyleFlags();
}

TEST_F (LookAndFeelTest, PointSizesSetTheEmAsTheyWouldInTheWindowsBuild)
{
    // Roboto's hhea ascender and descender span 2400 of its 2048 units per em.
    const auto font = KivGraphicHelper::getFont (13.0f, juce::Font::plain, KivGraphicHelper::defaultTypefaceName);
    // The framework's font height covers ascender plus descender, whereas a point size sets the
    // em, so 13 points become 13 * 2400 / 2048 = 15.23 pixels of height.
    EXPECT_NEAR (font.getHeight(), 13.0f * 2400.0f / 2048.0f, 0.01f);
    EXPECT_NEAR (EmbeddedResources::getHeightPerEm (EmbeddedResources::arialBlackFont), 2400.0f / 2048.0f, 0.01f);

    // The shell's narrowest labelled button.
    EXPECT_LT (font.getStringWidthFloat ("EMBED AUDIO"), 94.0f - 4.0f);
}

TEST_F (LookAndFeelTest, EveryLabelDrawsPlainThirteenPointsExceptInTheIncDecBox)
{
    auto& laf = *KivLookAndFeel::getInstance();
    juce::Label label;
    // Bold and 20 high differs from what the shared look-and-feel returns, which shows below that
    // it ignores the label's own font while the special one passes it on.
    label.setFont (juce::Font (20.0f, juce::Font::bold));
    const auto labelFont = laf.getLabelFont (label);
    EXPECT_FALSE (labelFont.isBold());
    EXPECT_NEAR (labelFont.getHeight(), KivLookAndFeel::pixelHeightForPoints (13.0f, {}), 0.001f);

    KivLookAndFeelSpecial special;
    EXPECT_TRUE (special.getLabelFont (label).isBold()) << "the inc/dec box keeps its own font";

    EXPECT_NEAR (laf.getPopupMenuFont().getHeight(), KivLookAndFeel::pixelHeightForPoints (14.0f, {}), 0.001f);
    EXPECT_NEAR (special.getPopupMenuFont().getHeight(), KivLookAndFeel::pixelHeightForPoints (15.0f, {}), 0.001f);
}

TEST_F (LookAndFeelTest, SliderTextBoxesCentreTypedText)
{
    // The caller owns the label that createSliderTextBox() returns, hence the unique_ptr.
    std::unique_ptr<juce::Label> label (KivLookAndFeel::getInstance()->createSliderTextBox());
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
    EXPECT_TRUE (label->findColour (juce::Label::outlineColourId).isTransparent());

    // The editor takes the keyboard focus, which needs a label on screen.
    label->setSize (80, 20);
    label->setEditable (true);
    label->addToDesktop (0);
    label->setVisible (true);
    label->showEditor();
    ASSERT_NE (label->getCurrentTextEditor(), nullptr);
    // The editor is a component of its own, so centring the label alone would let the text jump
    // aside as soon as typing starts.
    EXPECT_EQ (label->getCurrentTextEditor()->getJustificationType(), juce::Justification::centred);
    // Passing true discards the editor's contents. The editor goes while its label is still on the
    // desktop.
    label->hideEditor (true);
    label->removeFromDesktop();
}

TEST_F (LookAndFeelTest, ComboPopupIsOneColumnAsWideAsTheBox)
{
    juce::ComboBox box;
    box.setBounds (0, 0, 140, 22);
    for (int i = 1; i <= 40; ++i)
        box.addItem ("Item " + juce::String (i), i);
    box.setSelectedId (7, juce::dontSendNotification);
    juce::Label label;
    // The height of 19 differs from the box's 22, so the item height checked below can only have
    // come from the label.
    label.setSize (140, 19);

    const auto options = KivLookAndFeel::getInstance()->getOptionsForComboBoxPopupMenu (box, label);
    EXPECT_EQ (options.getTargetComponent(), &box);
    EXPECT_EQ (options.getInitiallySelectedItemId(), 7);
    EXPECT_EQ (options.getMinimumWidth(), 140);
    EXPECT_EQ (options.getMaximumNumColumns(), 1);
    EXPECT_EQ (options.getStandardItemHeight(), 19);
    // Zero asks for no particular item to be scrolled into view, even though item 7 is selected.
    EXPECT_EQ (options.getItemThatMustBeVisible(), 0);
}

TEST_F (LookAndFeelTest, TabsShareTheBarAndLeaveGapsButAfterTheLast)
{
    struct Case
    {
        int numTabs, barWidth, bestWidth;
    };

    // The best width is the bar's width divided by the number of tabs, plus one: 320 / 1 + 1 = 321
    // and 300 / 3 + 1 = 101.
    for (const auto& c : { Case { 1, 320, 321 }, Case { 3, 300, 101 } })
    {
        juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
        for (int i = 0; i < c.numTabs; ++i)
            bar.addTab ("TAB " + juce::String (i), juce::Colours::grey, -1);
        bar.setBounds (0, 0, c.barWidth, 24);
        bar.setCurrentTabIndex (0);

        auto& laf = *KivLookAndFeel::getInstance();
        EXPECT_EQ (laf.getTabButtonBestWidth (*bar.getTabButton (0), 24), c.bestWidth);

        // Green occurs nowhere in the tabs' own colours, so a pixel that is still green was left
        // unpainted by the bar.
        const auto green = juce::Colour (0xff00ff00);
        const auto image = paint (bar, green);

        for (int i = 0; i < c.numTabs; ++i)
        {
            const auto area = bar.getTabButton (i)->getBounds();
            // getRight() is the first column past the tab, so the gap, if there is one, lies one
            // column before it.
            const auto lastColumn = area.getRight() - 1;
            const bool gap = i != c.numTabs - 1;
            EXPECT_EQ (image.getPixelAt (lastColumn, 12) == green, gap) << "tab " << i << " of " << c.numTabs;
            // Checks that the tab is painted near its corner; without this a tab that drew nothing
            // would pass as having a gap.
            EXPECT_NE (image.getPixelAt (area.getX() + 1, 1), green);
        }

        // The front tab fills with the background, the others mix the text colour in.
        EXPECT_EQ (image.getPixelAt (1, 1), juce::Colour (0xff191919));
        if (c.numTabs > 1)
        {
            EXPECT_NE (image.getPixelAt (bar.getTabButton (1)->getX() + 1, 1), juce::Colour (0xff191919));
        }
    }
}

TEST_F (LookAndFeelTest, FrontTabWritesInTheBorderColourAndSideTabsUnrotated)
{
    const juce::Colour border (0xffefefef), text (0xffdadada), background (0xff191919);
    // The dimmed text lies 40 percent of the way from the text colour to the background: per
    // channel 218 - 0.4 * (218 - 25), about 141.
    const auto dimmed = text.interpolatedWith (background, 0.4f);

    juce::TabbedButtonBar top (juce::TabbedButtonBar::TabsAtTop);
    top.addTab ("FRONT", juce::Colours::grey, -1);
    top.addTab ("OTHER", juce::Colours::grey, -1);
    top.setBounds (0, 0, 200, 24);
    top.setCurrentTabIndex (0);
    const auto image = paint (top);
    const auto front = top.getTabButton (0)->getBounds();
    const auto other = top.getTabButton (1)->getBounds();

    EXPECT_TRUE (regionContains (image, front, border, 2));
    EXPECT_TRUE (regionContains (image, other, dimmed, 2));
    EXPECT_FALSE (regionContains (image, other, border, 2));

    // A bar at the side draws its texts as they are, not turned.
    juce::TabbedButtonBar side (juce::TabbedButtonBar::TabsAtLeft);
    side.addTab ("AB", juce::Colours::grey, -1);
    side.addTab ("CD", juce::Colours::grey, -1);
    side.setBounds (0, 0, 40, 200);
    side.setCurrentTabIndex (0);
    const auto sideImage = paint (side);
    const auto tab = side.getTabButton (0)->getBounds();
    const auto ink = boundsOfPixelsNot (sideImage.getClippedImage (tab), background, 60);
    ASSERT_FALSE (ink.isEmpty());
    // Two upright letters side by side are wider than they are high; turned by a quarter they
    // would be higher than wide.
    EXPECT_GT (ink.getWidth(), ink.getHeight()) << "the letters run across the bar";
}

TEST_F (LookAndFeelTest, BrowserSliderTextCoversTheSliderInTheDarkerTextColour)
{
    struct Case
    {
        juce::uint32 textColour, expected;
    };

    // Each colour channel is divided by 1.1 and truncated: 200 gives 181 (0xb5) and 255 gives 231
    // (0xe7). The second case shows that the alpha of 0x80 is left as it was.
    for (const auto& c : { Case { 0xffc8c8c8, 0xffb5b5b5 }, Case { 0x80ffffff, 0x80e7e7e7 } })
    {
        auto colours = KivColourScheme::getDefaultColours();
        colours[1] = juce::Colour (c.textColour);
        KivColourScheme::apply (*KivLookAndFeel::getInstance(), colours);

        auto* before = KivLookAndFeel::getInstance();
        {
            // Declared before the slider so that it outlives it, and in a block of its own so that
            // its destructor has run by the time the shared instance is checked.
            FileBrowserSliderLookAndFeel laf;
            juce::Slider slider (juce::Slider::LinearBar, juce::Slider::TextBoxLeft);
            slider.setLookAndFeel (&laf);
            slider.setBounds (0, 0, 120, 20);

            auto* first = laf.lastTextBox;
            ASSERT_NE (first, nullptr);
            // Changing the style makes the slider delete its text box and create another, so
            // lastTextBox has to move on to the new label instead of keeping the deleted one.
            slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 40, 20);
            EXPECT_NE (laf.lastTextBox, nullptr);
            EXPECT_EQ (laf.lastTextBox->getParentComponent(), &slider) << "the newest label";

            auto* box = laf.lastTextBox;
            EXPECT_EQ (box->findColour (juce::Label::textColourId), juce::Colour (c.expected));
            // Both start at the opposite of the expected value, so the checks pass only if the
            // call writes them. The label lets clicks through to the slider, while its children,
            // such as a text editor, still receive theirs.
            bool self = true, children = false;
            box->getInterceptsMouseClicks (self, children);
            EXPECT_FALSE (self);
            EXPECT_TRUE (children);
            // The layout ignores the 40 by 20 asked for above and gives the text the whole 120 by
            // 20.
            EXPECT_EQ (laf.getSliderLayout (slider).textBoxBounds, slider.getLocalBounds());
            // The slider must let go of the look-and-feel before that is destroyed at the end of
            // the block.
            slider.setLookAndFeel (nullptr);
        }
        EXPECT_EQ (KivLookAndFeel::getInstance(), before) << "destroying a browser look-and-feel keeps the instance";
    }

    // The schemes were applied to the process-wide instance, so they would otherwise outlast this
    // test.
    useDefaultScheme();
}

TEST_F (LookAndFeelTest, IncDecArrowsAndTextTakeTheSchemeTextColour)
{
    KivIncDecComponent box;
    box.setRange (0.0, 10.0, 1.0);
    box.setBounds (0, 0, 100, 26);

    for (auto* child : box.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            EXPECT_EQ (label->findColour (juce::Label::textColourId), juce::Colour (0xffdadada));
            EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
        }
        else
        {
            // Children that are not labels are looked up by the bare colour id 103 and have to
            // answer with the same colour as the text.
            EXPECT_EQ (child->findColour (103), juce::Colour (0xffdadada));
        }
    }
}

// Runs the framework down and up again; later tests install the look-and-feel anew.
TEST (SharedLookAndFeel, RacedFirstUseMakesOneObjectAndARestartMakesANewOne)
{
    useDefaultScheme();
    // This pointer is not compared after the restart: its object is gone by then, and a new one
    // could be given the same address.
    auto* beforeRestart = KivLookAndFeel::getInstance();
    ASSERT_NE (beforeRestart, nullptr);

    // The sanitizer build's leak check and the framework's leak detector in debug
    // builds catch an instance that is let go without being deleted.
    juce::shutdownJuce_GUI();
    // Asks through instanceExists() because getInstance() would create a new object and hide the
    // answer.
    EXPECT_FALSE (KivLookAndFeel::instanceExists()) << "the instance ends with the framework";
    juce::initialiseJuce_GUI();

    std::array<KivLookAndFeel*, 8> seen {};
    std::vector<std::thread> threads;
    // Holds the threads back until all of them have been started, so that their first calls to
    // getInstance() fall as close together as possible.
    std::atomic<bool> go { false };

    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&, i]
                              {
                                  while (! go.load())
                                      std::this_thread::yield();
                                  // Each thread writes to its own slot and the slots are read
                                  // after the joins, so the array needs no lock.
                                  seen[i] = KivLookAndFeel::getInstance();
                              });

    go = true;
    for (auto& t : threads)
        t.join();

    ASSERT_NE (seen[0], nullptr);
    for (auto* p : seen)
        EXPECT_EQ (p, seen[0]);
    EXPECT_EQ (KivLookAndFeel::getInstance(), seen[0]);

    useDefaultScheme();
    // The instance made in the race must also be the one the framework uses by default once the
    // scheme is installed.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), KivLookAndFeel::getInstance());
}
