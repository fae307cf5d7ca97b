// The info dialog: where its veil, box and button land, and how "OK" takes it away.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "widgets/KivLookAndFeel.h"
#include "widgets/InfoDialog.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"

using namespace editortest;

namespace
{
struct InfoDialogFixture : public ::testing::Test
{
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        useDefaultScheme();
        core = std::make_unique<KivCore>();
        content.setSize (1330, 720);
        dialog = std::make_unique<InfoDialog> (&content, core.get());
    }

    void TearDown() override
    {
        dialog.reset();
        core.reset();
    }

    void click (KivTextButtonComponent& button)
    {
        const auto centre = button.getLocalBounds().getCentre().toFloat();
        button.mouseDown (mouseAt (button, centre));
        button.mouseUp (mouseAt (button, centre));
    }

    bool overlayOpen() { return core->getParamHelper()->overlayOpen; }

    std::unique_ptr<KivCore> core;
    juce::Component content;
    std::unique_ptr<InfoDialog> dialog;
};
} // namespace

TEST_F (InfoDialogFixture, CoversTheContentWithTheBoxInTheMiddle)
{
    EXPECT_FALSE (dialog->isVisible());
    EXPECT_EQ (dialog->getParentComponent(), nullptr);
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (0, 0, 1330, 720));
    EXPECT_EQ (dialog->getOkButton().getBounds(), juce::Rectangle<int> (625, 480, 80, 20));

    dialog->show ("Could not write /x");
    EXPECT_EQ (dialog->getText(), "Could not write /x");
    const auto image = paint (*dialog);
    savePng (image, "info_dialog.png");

    const juce::Colour box (0xff5a5a5a);  // 0xff191919 brighter by 0.4
    const juce::Colour veil (0xff444444); // 0x66aaaaaa over black
    struct Case { int x, y; juce::Colour colour; };
    const Case cases[] = {
        { 10, 10, veil }, { 438, 300, veil }, { 892, 300, veil }, { 665, 207, veil }, { 665, 513, veil },
        { 443, 300, box }, { 887, 300, box }, { 665, 213, box }, { 665, 507, box }, { 500, 400, box },
    };
    for (const auto& c : cases)
        EXPECT_LE (colourDistance (image.getPixelAt (c.x, c.y), c.colour), 40) << c.x << "," << c.y << " "
                                                                               << image.getPixelAt (c.x, c.y).toDisplayString (true);
    // The black outline on the box edges is darker than veil and box on both sides.
    for (auto edge : { juce::Point<int> (440, 300), juce::Point<int> (889, 300), juce::Point<int> (665, 210), juce::Point<int> (665, 509) })
        EXPECT_LT (image.getPixelAt (edge.x, edge.y).getRed(), 0x40) << edge.toString();
    // The button is drawn inside the box, 30 pixels above its bottom edge.
    EXPECT_GT (countPixels (image, { 625, 480, 80, 20 }, box, 2), 0);
    EXPECT_LT (countPixels (image, { 625, 480, 80, 20 }, box, 2), 80 * 20);
}

TEST_F (InfoDialogFixture, OkClosesAndClearsTheFlag)
{
    dialog->show ("hello");
    EXPECT_TRUE (overlayOpen());
    ASSERT_EQ (content.getIndexOfChildComponent (dialog.get()), content.getNumChildComponents() - 1);

    click (dialog->getOkButton());
    EXPECT_EQ (dialog->getParentComponent(), nullptr);
    EXPECT_FALSE (overlayOpen());
    EXPECT_EQ (dialog->getText(), "hello");

    // Pressing "OK" when not shown only clears the flag.
    core->getParamHelper()->overlayOpen = true;
    click (dialog->getOkButton());
    EXPECT_FALSE (overlayOpen());
    EXPECT_EQ (content.getNumChildComponents(), 0);
}

TEST_F (InfoDialogFixture, ShownAgainOnTopOfLaterChildren)
{
    dialog->show ("first");
    juce::Component later;
    content.addAndMakeVisible (later);
    dialog->show ("second");
    EXPECT_EQ (content.getIndexOfChildComponent (dialog.get()), content.getNumChildComponents() - 1);
    EXPECT_EQ (dialog->getText(), "second");
    content.removeAllChildren();
}

TEST_F (InfoDialogFixture, AMessageWrapsInsideTheBoxAndLongPathsBreakAfterASeparator)
{
    const juce::Colour box (0xff5a5a5a);
    const juce::Colour veil (0xff444444);
    const juce::String folder = "/home/someone/Music/Samples/Kiv-Sampler/Imported Banks/General MIDI/Bright Grand Piano";
    struct Case
    {
        juce::String text;
        int lines;
    };
    const Case cases[] = {
        { "Could not write /x", 1 },
        { "Could not write " + folder + "/samples_favorites.txt: File too large", 4 },
        { "The SFZ file holds no region: " + juce::String::repeatedString ("kit", 60) + ".sfz", 4 },
        { "first line\nsecond line", 2 },
        // Forty lines: as many as the space above the button holds, the last
        // of them saying how many more there are.
        { "Could not write /x" + juce::String::repeatedString ("\nCould not write /x", 39), 13 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.toStdString());
        dialog->show (c.text);
        const auto image = paint (*dialog);

        // Nothing but veil outside the box and its outline.
        int outside = 0;
        for (int y = 0; y < 720; y += 2)
            for (int x = 0; x < 1330; x += 2)
                if (! juce::Rectangle<int> (438, 208, 454, 304).contains (x, y) && colourDistance (image.getPixelAt (x, y), veil) > 8)
                    ++outside;
        EXPECT_EQ (outside, 0);

        // Text rows above the button: bands of rows holding text, each within
        // the box's 20-pixel margins.
        int bands = 0, left = 1330, right = 0, top = 720, bottom = 0;
        bool inBand = false;
        for (int y = 215; y < 475; ++y)
        {
            bool text = false;
            for (int x = 445; x < 885; ++x)
            {
                if (colourDistance (image.getPixelAt (x, y), box) > 40)
                {
                    text = true;
                    left = juce::jmin (left, x);
                    right = juce::jmax (right, x);
                }
            }
            if (text)
            {
                top = juce::jmin (top, y);
                bottom = y;
            }
            bands += text && ! inBand ? 1 : 0;
            inBand = text;
        }
        EXPECT_EQ (bands, c.lines);
        EXPECT_GE (left, 460);
        EXPECT_LE (right, 870);
        // Centred on the line where a one-line message stands.
        EXPECT_NEAR ((top + bottom) / 2, 340, 3);
    }

    savePng (paint (*dialog), "info_dialog_wrapped");
}
