// The shared drawing routines: fallback fonts for names, section panels, control backgrounds.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "widgets/KivGraphicHelper.h"

using namespace editortest;

// The drawing helpers are checked by what they leave behind: font attributes in an attributed
// string, pixels in an image, and a returned colour. The panel and colour tests call
// useDefaultScheme first, because the values they expect are that scheme's colours.
TEST (GraphicHelper, NonLatinTextSwitchesTheWholeStringToAFontNamingNoFace)
{
    const auto font = KivGraphicHelper::getFont (13.0f, juce::Font::bold, "Arial Black");

    struct Case
    {
        juce::String text;
        bool fallsBack;
    };

    // The accented e keeps the font as one Latin-1 character but falls back as e plus a combining
    // accent, so the stored characters decide, not the look of the text.
    const Case cases[] = {
        { juce::String::fromUTF8 ("Caf\xc3\xa9 Piano"), false },       // e acute, Latin-1
        { juce::String::fromUTF8 ("Price \xe2\x82\xac"), false },      // euro sign
        { juce::String::fromUTF8 ("Pad \xd0\x96 warm"), true },        // one Cyrillic letter
        { juce::String::fromUTF8 ("Cafe\xcc\x81"), true },             // combining acute accent
        { juce::String::fromUTF8 ("\xe5\xa3\xb0"), true },             // CJK
        { "", false },
    };

    for (const auto& c : cases)
    {
        juce::AttributedString target;
        KivGraphicHelper::setTextWithFallbackFont (target, c.text, font);
        EXPECT_EQ (target.getText(), c.text);
        EXPECT_EQ (target.getWordWrap(), juce::AttributedString::none);

        if (c.text.isEmpty())
            continue;

        ASSERT_GE (target.getNumAttributes(), 1);
        // Attribute 0 covers the start of the text. In the Cyrillic case that is "Pad", so
        // changing the font of the foreign letter alone would fail here.
        const auto& used = target.getAttribute (0).font;
        EXPECT_EQ (used.getTypefaceName() != "Arial Black", c.fallsBack) << c.text;
        EXPECT_EQ (used.getHeight(), font.getHeight());
        EXPECT_TRUE (used.isBold());
    }
}

TEST (GraphicHelper, SectionPanelFillsTitleStripOnlyWithATitle)
{
    useDefaultScheme();
    KivGraphicHelper helper;
    const auto green = juce::Colour (0xff00ff00);
    const auto background = juce::Colour (0xff191919);

    auto draw = [&] (const juce::String& title, int width)
    {
        juce::Image image (juce::Image::RGB, 200, 100, true);
        juce::Graphics g (image);
        // The panel uses no green, so every pixel that is not green was painted by it.
        g.fillAll (green);
        helper.drawSectionPanel (g, title, 10, width, 80, 116, juce::Colour (0xffefefef));
        return image;
    };

    const auto untitled = draw ({}, 150);
    EXPECT_EQ (boundsOfPixelsNot (untitled, green, 0), juce::Rectangle<int> (0, 10, 150, 80));
    EXPECT_EQ (countPixels (untitled, { 0, 10, 150, 80 }, background, 0), 150 * 80) << "one flat fill";

    const auto titled = draw ("FILTER", 150);
    // Near the panel's top edge but left of the title, so the strip is sampled and not a letter.
    const auto strip = titled.getPixelAt (1, 12);
    EXPECT_NE (strip, background);
    EXPECT_EQ (titled.getPixelAt (1, 40), background);
    EXPECT_TRUE (regionContains (titled, { 12, 10, 126, 28 }, juce::Colour (0xffefefef), 2)) << "the title";

    // Narrower than the title's margins: the title gets no room and nothing breaks.
    const auto narrow = draw ("FILTER", 20);
    // Margins of 12 on each side would leave 20 - 24 = -4 pixels. The tolerance is wide because
    // this checks absence: even a blended trace of the title counts.
    EXPECT_FALSE (regionContains (narrow, { 0, 10, 20, 28 }, juce::Colour (0xffefefef), 40));
}

TEST (GraphicHelper, ControlBackgroundFollowsTheSchemeAtOnce)
{
    auto& laf = useDefaultScheme();
    EXPECT_EQ (KivGraphicHelper::getControlBackgroundColour(),
               juce::Colour (0xff191919).interpolatedWith (juce::Colour (0xffdadada), 0.1f));

    // A colour kept from the call above would fail the next check.
    laf.setColour (KivColourIds::backgroundColourId, juce::Colour (0xff000080));
    EXPECT_EQ (KivGraphicHelper::getControlBackgroundColour(),
               juce::Colour (0xff000080).interpolatedWith (juce::Colour (0xffdadada), 0.1f));
    useDefaultScheme();
}
