// Widgets painted headless into images with the default scheme, checked by
// pixels and bounds where a person would look.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "widgets/KivArrowButtonComponent.h"
#include "widgets/KivButton.h"
#include "widgets/KivComboBox.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivComboBoxLabel.h"
#include "widgets/KivIconButtonComponent.h"
#include "widgets/KivIncDecComponent.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivLcdInfoLabelComponent.h"
#include "widgets/KivLedTextButtonComponent.h"
#include "widgets/KivTextButtonComponent.h"
#include "widgets/SimpleSlider.h"
#include "widgets/EmbeddedResources.h"
#include "engine/SynthEngine.h"
#include "processor/KivCore.h"

#include <cmath>
#include <limits>

using namespace editortest;

namespace
{
// Painting over a clear backdrop leaves just what the widget drew, so its own alpha and bounds can
// be measured.
const juce::Colour transparent (0x00000000);
// The scheme colours the tests expect. Boxes, tracks and bars are mixes of these three, worked out
// with interpolatedWith where they are needed.
const juce::Colour background (0xff191919), text (0xffdadada), arc (0xffc03838);

// The scheme is installed again before each test, because a test may change colours in the shared
// look, as the repainted knob's does.
struct WidgetPaintTest : public ::testing::Test
{
    void SetUp() override { useDefaultScheme(); }
};

// The angle is in radians clockwise from straight up, so x takes the sine and y subtracts the
// cosine, as y grows downwards. Around (50, 37.14) with radius 32, the angle 0.6 gives (68, 11).
juce::Point<int> onCircle (float cx, float cy, float radius, float angle)
{
    return { juce::roundToInt (cx + radius * std::sin (angle)), juce::roundToInt (cy - radius * std::cos (angle)) };
}

// One matching pixel in the 3 by 3 block around the point is enough, which absorbs rounding and
// soft edges. Expecting false is therefore the stricter use: none of the nine pixels may match.
bool near (const juce::Image& image, juce::Point<int> p, juce::Colour colour, int tolerance = 2)
{
    return regionContains (image, juce::Rectangle<int> (p.x - 1, p.y - 1, 3, 3), colour, tolerance);
}
} // namespace

TEST_F (WidgetPaintTest, KivButtonFillsAndWritesInItsTwoColours)
{
    KivButton button ("TEST", false);
    button.setBounds (0, 0, 80, 24);

    auto unlit = paint (button);
    // The corner pixel lies in the fill, clear of the text. A distance of 1 allows for rounding in
    // the blend.
    EXPECT_LE (colourDistance (unlit.getPixelAt (1, 1), juce::Colour (0xff363638)), 1);
    EXPECT_TRUE (regionContains (unlit, button.getLocalBounds(), juce::Colour (0xffa0a0a0), 2)) << "text colour";

    button.setToggleState (true, juce::dontSendNotification);
    auto lit = paint (button);
    EXPECT_LE (colourDistance (lit.getPixelAt (1, 1), juce::Colour (0xff787878)), 1);
    EXPECT_TRUE (regionContains (lit, button.getLocalBounds(), juce::Colour (0xff1c1c1e), 2));
    savePng (lit, "kivbutton_lit");
}

TEST_F (WidgetPaintTest, TextButtonIsOpaqueOnlyWhenEnabledAndLit)
{
    struct Case
    {
        bool momentary, on, enabled;
        // The alpha expected at the corner pixel: 0xff is opaque, 0x80 is half faded.
        juce::uint8 alpha;
    };

    // For a plain button, full alpha needs both on and enabled, and losing either one halves it. A
    // momentary button reads the toggle state the other way round.
    const Case cases[] = {
        { false, true, true, 0xff },  { false, false, true, 0x80 }, { false, true, false, 0x80 },
        { true, false, true, 0xff },  // a momentary button looks lit at rest
        { true, true, true, 0x80 },   // and dims while held
    };

    for (const auto& c : cases)
    {
        KivTextButtonComponent button ("COPY", c.momentary);
        button.setBounds (0, 0, 60, 20);
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setEnabled (c.enabled);

        const auto pixel = paint (button, transparent).getPixelAt (1, 1);
        EXPECT_NEAR (pixel.getAlpha(), c.alpha, 1) << c.momentary << c.on << c.enabled;
        // Alpha has been checked, so it is forced to full here and the colour is compared alone.
        // The tolerance is 2 because a half-transparent pixel is stored premultiplied and loses a
        // little precision when read back.
        EXPECT_LE (colourDistance (pixel.withAlpha ((juce::uint8) 0xff), juce::Colour (0xff525252)), 2);
    }
}

TEST_F (WidgetPaintTest, MomentaryTextButtonClicksOnPressAndOnRelease)
{
    KivTextButtonComponent button ("PANIC", true);
    button.setBounds (0, 0, 60, 20);
    juce::Array<bool> clicks;
    // Recording the toggle state inside the callback checks two things at once: how often it
    // fires, and which state the button is in at that moment.
    button.onClick = [&] { clicks.add (button.getToggleState()); };

    button.mouseDown (mouseAt (button, { 5, 5 }));
    button.mouseUp (mouseAt (button, { 5, 5 }));

    // The press reports on and the release reports off, so a handler that should act once per
    // click has to look at the state.
    EXPECT_EQ (clicks, juce::Array<bool> ({ true, false }));
}

TEST_F (WidgetPaintTest, LedSitsInTheLeftQuarterWhateverTheHeightParity)
{
    // An even and an odd height must give the same 10-pixel square at y 5, so the spare row of 21
    // must neither move nor stretch the LED.
    for (const int height : { 20, 21 })
    {
        // Without text the LED is the only thing drawn, so the bounds of all painted pixels are
        // the LED's bounds.
        KivLedTextButtonComponent led ({});
        led.setBounds (0, 0, 80, height);
        const auto image = paint (led, transparent);
        EXPECT_EQ (boundsOfPixelsNot (image, transparent, 0), juce::Rectangle<int> (0, 5, 10, 10)) << height;

        led.setToggleState (true, juce::dontSendNotification);
        // The point (5, 10) is the middle of the square that spans (0, 5) to (10, 15).
        EXPECT_LE (colourDistance (paint (led, transparent).getPixelAt (5, 10), arc), 1);
    }

    KivLedTextButtonComponent withText ("On");
    withText.setBounds (0, 0, 80, 20);
    const auto bounds = boundsOfPixelsNot (paint (withText, transparent), transparent, 0);
    // The clip starts at x 12, past the LED's right edge at 10, so the bounds found belong to the
    // text. They are relative to the clip, hence the 12 added back below.
    const auto textOnly = boundsOfPixelsNot (paint (withText, transparent).getClippedImage ({ 12, 0, 68, 20 }), transparent, 0);
    EXPECT_EQ (bounds.getX(), 0);
    // At height 20 the text may start no further left than 20 / 2 + 8 = 18.
    EXPECT_GE (textOnly.getX() + 12, 18) << "text starts at h/2 + 8";
}

TEST_F (WidgetPaintTest, ArrowUsesTheWidthForBothAxesAndFiresTwiceOrOnce)
{
    KivArrowButtonComponent arrow ("no name");
    arrow.setup (false);
    arrow.setColour (KivArrowButtonComponent::arrowColourId, text);
    arrow.setBounds (0, 0, 20, 12);

    // Drawn from the width alone: the triangle spans (5, 7) to (15, 17), cut by the 12-pixel height.
    auto tall = paint (arrow, transparent);
    // Rows 7 to 11 are what is left of the triangle: 12 - 7 = 5 rows of its 10.
    EXPECT_EQ (boundsOfPixelsNot (tall, transparent, 0), juce::Rectangle<int> (5, 7, 10, 5));

    juce::Array<bool> clicks;
    arrow.onClick = [&] { clicks.add (arrow.getToggleState()); };
    arrow.mouseDown (mouseAt (arrow, { 5, 5 }));
    // Both calls come from the press itself, with no mouseUp sent: first with the state on, then
    // with it off again.
    EXPECT_EQ (clicks, juce::Array<bool> ({ true, false }));
    EXPECT_FALSE (arrow.getToggleState());

    clicks.clear();
    // With this flag the second call is dropped, but the state still returns to off, so the next
    // press starts from the same place.
    arrow.clickOncePerPress = true;
    arrow.mouseDown (mouseAt (arrow, { 5, 5 }));
    EXPECT_EQ (clicks, juce::Array<bool> ({ true }));
    EXPECT_FALSE (arrow.getToggleState());
}

TEST_F (WidgetPaintTest, IconButtonPaintsABackgroundOnlyOnceGivenOne)
{
    // The first colour is the icon's on colour and the second its off colour, as the checks below
    // tell them apart.
    KivIconButtonComponent icon (EmbeddedResources::getSvgText (EmbeddedResources::gearIcon), arc, text, false);
    icon.setBounds (0, 0, 30, 30);

    auto bare = paint (icon, transparent);
    EXPECT_EQ (bare.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_TRUE (regionContains (bare, { 0, 0, 30, 30 }, text, 1)) << "the gear in its off colour";
    EXPECT_FALSE (regionContains (bare, { 0, 0, 30, 30 }, arc, 1));

    // Giving a button colour is what turns the background on: the corner that was clear above is
    // now filled.
    icon.setButtonColour (juce::Colour (0xff303030));
    EXPECT_EQ (paint (icon, transparent).getPixelAt (0, 0), juce::Colour (0xff303030));

    icon.setToggleState (true, juce::dontSendNotification);
    auto on = paint (icon, transparent);
    EXPECT_TRUE (regionContains (on, { 0, 0, 30, 30 }, arc, 1));
    EXPECT_FALSE (regionContains (on, { 0, 0, 30, 30 }, text, 1));

    // Back to off first, so the hover look is tested on an icon that would otherwise show its off
    // colour.
    icon.setToggleState (false, juce::dontSendNotification);
    icon.mouseEnter (mouseAt (icon, { 5, 5 }));
    auto hover = paint (icon, transparent);
    // Hovering lightens the background by 0.1, while the icon takes the on colour lightened by 0.4
    // although the button is off.
    EXPECT_EQ (hover.getPixelAt (0, 0), juce::Colour (0xff303030).brighter (0.1f));
    EXPECT_TRUE (regionContains (hover, { 0, 0, 30, 30 }, arc.brighter (0.4f), 1)) << "hover icon above the off icon";
}

TEST_F (WidgetPaintTest, KnobArcFollowsValueAndBipolarSetting)
{
    struct Case
    {
        double value;
        bool bipolar;
        const char* expected; // left, up-left, up-right, right: A = arc colour, T = track colour
    };

    // A plain arc grows from the lower left, so 0.5 lights the two left points. A bipolar arc
    // grows from the top: 0.5 lights nothing, 0.0 the left side and 1.0 the right.
    const Case cases[] = {
        { 0.0, false, "TTTT" }, { 0.5, false, "AATT" }, { 1.0, false, "AAAA" },
        { 0.5, true, "TTTT" },  { 0.0, true, "AATT" },  { 1.0, true, "TTAA" },
    };

    const auto track = background.interpolatedWith (text, 0.1f);
    // The arc's centre and radius for a 100-pixel knob: 0.3714 of the width down, and 0.34 of the
    // width less 2. The repaint test below uses the same factors at 60 pixels.
    const float cx = 50.0f, cy = 37.142857f, r = 32.0f;
    // These points lie well inside a sweep that starts near -2.355. At value 0.5 the arc ends
    // straight up at 0, between the second and the third.
    const float angles[] = { -1.5708f, -0.6f, 0.6f, 1.5708f };

    for (const auto& c : cases)
    {
        KivKnobComponent knob (nullptr, "Cutoff", 7);
        knob.setBounds (0, 0, 100, 100);
        knob.bipolar = c.bipolar;
        knob.setValue (c.value, juce::dontSendNotification);
        const auto image = paint (knob);

        // The name and value labels share one place, the strip below the knob.
        EXPECT_EQ (knob.getNameLabel().getBounds(), juce::Rectangle<int> (0, 80, 100, 20));
        EXPECT_EQ (knob.getValueLabel().getBounds(), juce::Rectangle<int> (0, 80, 100, 20));

        for (int i = 0; i < 4; ++i)
        {
            // An unlit point must show the track colour rather than merely lack the arc colour, so
            // a knob that draws no ring at all fails too.
            const auto expected = c.expected[i] == 'A' ? arc : track;
            EXPECT_TRUE (near (image, onCircle (cx, cy, r, angles[i]), expected))
                << "value " << c.value << " bipolar " << c.bipolar << " point " << i;
        }

        // The suffix keeps the plain and the bipolar picture of the same value from overwriting
        // each other.
        savePng (image, juce::String ("knob_") + juce::String (c.value) + (c.bipolar ? "_bipolar" : ""));
    }
}

TEST_F (WidgetPaintTest, KnobPointerAndBodyStandWhereTheValueSays)
{
    KivKnobComponent knob (nullptr, "Level", 57);
    knob.setBounds (0, 0, 100, 100);
    const auto pointer = juce::Colour (0xffdddddd);

    knob.setValue (0.5, juce::dontSendNotification);
    auto up = paint (knob);
    // This point is 17 pixels straight above the centre at (50, 37).
    EXPECT_TRUE (near (up, { 50, 20 }, pointer)) << "straight up";
    // Level with the centre and 15 pixels to its right, clear of the pointer at this value; the
    // flat body colour must match exactly.
    EXPECT_TRUE (near (up, { 65, 37 }, juce::Colour (0xff414141), 0)) << "knob body";

    knob.setValue (0.0, juce::dontSendNotification);
    auto lowerLeft = paint (knob);
    // The sine and cosine of -2.355 are both about -0.707, so a point 12.7 pixels from the centre
    // lies 9 left and 9 down, at (41, 46).
    EXPECT_TRUE (near (lowerLeft, { 41, 46 }, pointer)) << "towards -2.355";
    // The pointer must also have left its earlier place, or the old picture would show through.
    EXPECT_FALSE (near (lowerLeft, { 50, 20 }, pointer));
}

TEST_F (WidgetPaintTest, KnobPaintedAgainShowsItsLookNowNotOneItShowedBefore)
{
    // Knobs of an editor opened again reuse the pictures of the last one's:
    // any change of what a knob shows must reach the screen all the same.
    const auto track = background.interpolatedWith (text, 0.1f);
    const auto upRight = onCircle (50.0f, 37.142857f, 32.0f, 0.6f);
    auto& laf = useDefaultScheme();

    // Both knobs get the same name, number and size, so that a picture kept for the first could be
    // taken for the second.
    KivKnobComponent first (nullptr, "Drive", 31);
    first.setBounds (0, 0, 100, 100);
    first.setValue (1.0, juce::dontSendNotification);
    EXPECT_TRUE (near (paint (first), upRight, arc));

    KivKnobComponent reopened (nullptr, "Drive", 31);
    reopened.setBounds (0, 0, 100, 100);
    reopened.setValue (0.0, juce::dontSendNotification);
    EXPECT_TRUE (near (paint (reopened), upRight, track)) << "another value";

    // The value the first knob was painted with, but under a new arc colour: a picture matched by
    // value alone would still be red.
    reopened.setValue (1.0, juce::dontSendNotification);
    const juce::Colour green (0xff20c040);
    laf.setColour (KivColourIds::sliderArcColourId, green);
    EXPECT_TRUE (near (paint (reopened), upRight, green)) << "another arc colour";
    // Going back must work as well: the green picture just painted may not outlive the colour it
    // was made with.
    useDefaultScheme();
    EXPECT_TRUE (near (paint (reopened), upRight, arc)) << "the scheme back";

    reopened.setBounds (0, 0, 60, 60);
    const auto image = paint (reopened);
    EXPECT_EQ (image.getWidth(), 60);
    // At 60 pixels the centre is (30, 22.3) and the radius 18.4, so the point checked is (40, 7).
    // A stale 100-pixel picture would have its arc elsewhere.
    EXPECT_TRUE (near (image, onCircle (30.0f, 0.37142858f * 60.0f, 0.34f * 60.0f - 2.0f, 0.6f), arc)) << "smaller";
}

TEST_F (WidgetPaintTest, KnobGeometryBelowAndBesideItsLabels)
{
    struct Case
    {
        int w, h;
        bool beside;
        juce::Rectangle<int> labels;
    };

    // Below the knob, the labels' top follows the width: 60 - 20 = 40, not the bottom of the
    // 100-pixel height. Beside it, they start at x 40, the height, and take the other 200 - 40 =
    // 160 pixels.
    for (const auto& c : { Case { 60, 100, false, { 0, 40, 60, 20 } }, Case { 200, 40, true, { 40, 4, 160, 20 } } })
    {
        KivKnobComponent knob (nullptr, "Rate", 60);
        // Set before the bounds, because the layout runs when the size changes.
        knob.labelsBeside = c.beside;
        knob.setBounds (0, 0, c.w, c.h);
        EXPECT_EQ (knob.getNameLabel().getBounds(), c.labels);
    }
}

TEST_F (WidgetPaintTest, LcdColumnsLightSegmentsOneToNineAtFullScale)
{
    struct Case
    {
        float peak;
        int lit;
    };

    // Peaks above full scale stay at nine segments, and NaN or either infinity counts as silence
    // rather than reaching the segment arithmetic.
    const Case cases[] = { { 0.0f, 0 }, { 1.0f, 9 }, { 4.0f, 9 }, { 0.5f, 7 },
                           { std::numeric_limits<float>::quiet_NaN(), 0 },
                           { std::numeric_limits<float>::infinity(), 0 },
                           { -std::numeric_limits<float>::infinity(), 0 } };

    for (const auto& c : cases)
        EXPECT_EQ (KivLcdInfoLabelComponent::countLitSegments (c.peak, 71), c.lit) << c.peak;

    // Declared before the display that points to it, so it is destroyed after it.
    KivCore core;
    KivLcdInfoLabelComponent lcd (&core);
    lcd.setBounds (0, 0, 217, 71);
    // Just the left channel is at full scale, so the right column of the same image serves as the
    // unlit comparison.
    core.getSynthEngine()->peakLeft = 1.0f;
    core.getSynthEngine()->peakRight = 0.0f;
    const auto image = paint (lcd);
    savePng (image, "lcd_full_left");

    // Segment i spans rows 7.6 + 3.4 i to 9.0 + 3.4 i in two 16-pixel columns at x 173 and 191.
    auto brightest = [&] (int x, int segment)
    {
        const auto top = 7.6f + 3.4f * (float) segment;
        int best = 0;
        // A segment's edges fall between pixel rows and are blended, so the brightest row it
        // touches stands for it. Segment 2 starts at 14.4 and ends at 15.8, which reads rows 14
        // and 15.
        for (int y = (int) top; y <= (int) (top + 1.4f); ++y)
            best = juce::jmax (best, (int) image.getPixelAt (x, y).getRed());
        return best;
    };

    // Counting starts at 1 because nine segments light at full scale and segment 0 stays dim,
    // which makes it the reference. The x values 181 and 199 are the middles of the two 16-pixel
    // columns.
    for (int segment = 1; segment < 10; ++segment)
    {
        EXPECT_GT (brightest (181, segment), brightest (181, 0) + 40) << "left segment " << segment << " lit";
        EXPECT_LT (brightest (199, segment), brightest (181, segment) - 40) << "right segment " << segment << " dim";
    }

    EXPECT_TRUE (regionContains (image, { 173, 7, 16, 35 }, text, 2)) << "left column starts at x 173";
    // The wide tolerance makes this check stricter: nothing even close to the text colour may
    // appear in columns 168 to 171.
    EXPECT_FALSE (regionContains (image, { 168, 7, 4, 35 }, text, 40)) << "nothing left of x 173";
}

TEST_F (WidgetPaintTest, LcdKeepsTheTouchedParameterUntilTheNextCall)
{
    KivCore core;
    KivLcdInfoLabelComponent lcd (&core);

    lcd.displayParameterChanged ("Cutoff", "1.00 kHz");
    EXPECT_EQ (lcd.getParameterName(), "Cutoff:");
    EXPECT_EQ (lcd.getParameterValue(), "1.00 kHz");

    // The colon is added without looking at the name, so one that already ends in a colon gets a
    // second, and an empty name shows a colon alone.
    lcd.displayParameterChanged ("Time:", "");
    EXPECT_EQ (lcd.getParameterName(), "Time::");
    lcd.displayParameterChanged ("", "x");
    EXPECT_EQ (lcd.getParameterName(), ":");

    // Painting before the first layout, and at sizes too small for any text, draws what fits.
    lcd.setSize (10, 10);
    // Nothing is compared here; the point is that painting at 10 by 10 returns at all.
    paint (lcd);
}

TEST_F (WidgetPaintTest, IncDecTextBoxTakesAllButFortyFourPixelsAndStepsOncePerPress)
{
    KivIncDecComponent box;
    box.setRange (0.0, 127.0, 1.0);
    box.setValue (5.0, juce::dontSendNotification);
    box.setBounds (0, 0, 100, 26);

    juce::Label* textBox = nullptr;
    juce::Array<KivArrowButtonComponent*> arrows;

    // The parts are found by type among the children, so the test does not depend on their order.
    for (auto* child : box.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child))
            textBox = label;
        if (auto* arrow = dynamic_cast<KivArrowButtonComponent*> (child))
            arrows.add (arrow);
    }

    // An assertion rather than an expectation, since the next lines dereference the pointer. The
    // arrow count is asserted for the same reason.
    ASSERT_NE (textBox, nullptr);
    EXPECT_EQ (textBox->getWidth(), 56);
    EXPECT_EQ (textBox->getFont().isBold(), true);
    ASSERT_EQ (arrows.size(), 2);

    const auto childrenBefore = box.getChildren();
    box.setBounds (0, 0, 100, 26);
    // Setting unchanged bounds does not call resized, so it is called directly to force a second
    // layout.
    box.resized();
    // The lists are compared by pointer, which also shows that the text box and arrows found above
    // are still the live ones.
    EXPECT_EQ (box.getChildren(), childrenBefore) << "a same-size layout makes no new children";

    auto* increment = arrows[0]->pointsBack ? arrows[0] : arrows[1];
    auto* decrement = arrows[0]->pointsBack ? arrows[1] : arrows[0];
    EXPECT_TRUE (increment->vertical);

    // Presses alone are sent, without releases: 5 goes up to 6, then two presses on the other
    // arrow bring it to 4.
    increment->mouseDown (mouseAt (*increment, { 3, 3 }));
    EXPECT_EQ (box.getValue(), 6.0);
    decrement->mouseDown (mouseAt (*decrement, { 3, 3 }));
    decrement->mouseDown (mouseAt (*decrement, { 3, 3 }));
    EXPECT_EQ (box.getValue(), 4.0);

    savePng (paint (box), "incdec");
}

TEST_F (WidgetPaintTest, IncDecRoundsOnlyAbsoluteDrags)
{
    // The using declaration makes snapValue callable from the test without changing the widget.
    struct Probe : public KivIncDecComponent
    {
        using KivIncDecComponent::snapValue;
    } box;

    // Halves round upwards, not away from zero: 2.5 becomes 3 but -2.5 becomes -2, while -2.6 is
    // past the half and becomes -3.
    const std::pair<double, double> rounded[] = { { 2.5, 3.0 }, { 2.4999, 2.0 }, { -2.5, -2.0 }, { -2.6, -3.0 } };

    for (const auto& [in, out] : rounded)
        EXPECT_EQ (box.snapValue (in, juce::Slider::absoluteDrag), out) << in;

    // In the other drag modes the value passes through untouched, fraction included.
    EXPECT_EQ (box.snapValue (2.5, juce::Slider::velocityDrag), 2.5);
    EXPECT_EQ (box.snapValue (2.4, juce::Slider::notDragging), 2.4);
}

TEST_F (WidgetPaintTest, ComboBoxDrawsOnlyItsOwnTextAndArrow)
{
    KivComboBox combo;
    combo.setBounds (0, 0, 100, 20);
    const auto box = background.interpolatedWith (text, 0.1f);
    const auto ink = text.interpolatedWith (background, 0.1f);

    // Nothing selected: box and arrow only, the arrow within (90, 6.67) to (96.67, 13.33).
    auto empty = paint (combo);
    EXPECT_LE (colourDistance (empty.getPixelAt (93, 8), ink), 1);
    // The extent of everything that differs from the box colour. With nothing selected that is the
    // arrow, and the limits below leave about a pixel each side for its soft edges.
    const auto marks = boundsOfPixelsNot (empty, box, 2);
    EXPECT_GE (marks.getX(), 89);
    EXPECT_LE (marks.getRight(), 98);

    combo.addItem ("Saw", 1);
    combo.setSelectedId (1, juce::dontSendNotification);
    combo.setColour (juce::ComboBox::backgroundColourId, juce::Colours::red); // ignored by design
    auto selected = paint (combo);
    // The red set above must not show: the box keeps the mix taken from the scheme.
    EXPECT_LE (colourDistance (selected.getPixelAt (1, 1), box), 1);
    EXPECT_TRUE (regionContains (selected, { 4, 0, 87, 20 }, ink, 2)) << "the item text";

    combo.setEnabled (false);
    auto disabled = paint (combo, transparent);
    EXPECT_NEAR (disabled.getPixelAt (1, 1).getAlpha(), 0x80, 1);

    // Returning false tells the framework that the key was not used, so it can go on to the
    // parent.
    EXPECT_FALSE (combo.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    savePng (selected, "combo");
}

TEST_F (WidgetPaintTest, ComboLabelStartsAsDefaultOnBlack)
{
    KivComboBoxLabel label;
    label.setBounds (0, 0, 100, 20);
    // Painted over white, so that the black corner can only come from the label itself.
    auto image = paint (label, juce::Colours::white);
    EXPECT_EQ (label.text, "default");
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colour (0xff000000));
    EXPECT_TRUE (regionContains (image, { 0, 0, 88, 20 }, juce::Colour (0xffefefef), 2)) << "text in the border colour";
}

TEST_F (WidgetPaintTest, SimpleSliderShowsTheProportionAndItsBar)
{
    struct Case
    {
        double minimum, maximum, value;
        bool bipolar;
        double factor;
        bool integer;
        juce::String text;
    };

    // A bipolar slider maps its proportion p to 2p - 1 before the factor: 0.25 shows -0.50, and
    // 0.75 with factor 24 shows 0.5 * 24 = 12. A plain one shows the proportion, not the value: 64
    // of 127 is 0.50.
    const Case cases[] = {
        { 0, 1, 0, false, 1, false, "0.00" },     { 0, 1, 1, false, 1, false, "1.00" },
        { 0, 127, 64, false, 1, false, "0.50" },  { 0, 1, 0.25, true, 1, false, "-0.50" },
        { 0, 1, 0.75, true, 24, true, "12" },     { 0, 1, 0.5, true, 24, true, "0" },
    };

    for (const auto& c : cases)
    {
        SimpleSlider slider;
        slider.setRange (c.minimum, c.maximum);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.bipolar = c.bipolar;
        slider.displayFactor = c.factor;
        slider.integerDisplay = c.integer;
        EXPECT_EQ (slider.getDisplayText(), c.text);
    }

    SimpleSlider slider;
    slider.setRange (0.0, 127.0);
    slider.setValue (64.0, juce::dontSendNotification);
    slider.setBounds (0, 0, 200, 20);
    const auto bar = arc.interpolatedWith (background, 0.5f);
    auto image = paint (slider);
    // The bar ends at 64 / 127 * 200 = 100.8, so x 99 is inside it and x 102 is past its blended
    // edge.
    EXPECT_LE (colourDistance (image.getPixelAt (99, 1), bar), 1);
    EXPECT_LE (colourDistance (image.getPixelAt (102, 1), background.interpolatedWith (text, 0.1f)), 1) << "bar ends at 0.5039 of the width";

    slider.setEnabled (false);
    // Sampled past the bar, where only the box is painted, so the half alpha is that of a single
    // layer.
    EXPECT_NEAR (paint (slider, transparent).getPixelAt (150, 1).getAlpha(), 0x80, 1) << "box beyond the bar";
}
