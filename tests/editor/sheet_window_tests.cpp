// Every widget in its states on one sheet: painted headless to a PNG, then shown
// in a real X11 window on the test's own Xvfb and read back with XGetImage.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "common/TestHelpers.h"
#include "widgets/EmbeddedResources.h"
#include "widgets/KivArrowButtonComponent.h"
#include "widgets/KivButton.h"
#include "widgets/KivComboBox.h"
#include "widgets/KivComboBoxLabel.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivIconButtonComponent.h"
#include "widgets/KivIncDecComponent.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivLcdInfoLabelComponent.h"
#include "widgets/KivLcdLabelComponent.h"
#include "widgets/KivLedTextButtonComponent.h"
#include "widgets/KivTextButtonComponent.h"
#include "widgets/SimpleSlider.h"
#include "engine/SynthEngine.h"
#include "processor/KivCore.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace editortest;

namespace
{
/** Lays widgets out in rows, left to right. */
class WidgetSheet : public juce::Component
{
public:
    // Each group is sized and given its state right after it is placed, without notifications. The
    // core must be alive here: the lcd is built with its address, and the peak levels go into its
    // engine.
    explicit WidgetSheet (KivCore& core) : lcd (&core)
    {
        // Holds only as long as paint() fills the whole bounds, because JUCE then skips drawing
        // anything behind the sheet.
        setOpaque (true);

        addRow (28);
        place (kivButtonOff, 90);
        place (kivButtonOn, 90);
        kivButtonOn.setToggleState (true, juce::dontSendNotification);
        for (auto* b : { &textLit, &textUnlit, &textMomentary, &textDisabled })
            place (*b, 80);
        textLit.setToggleState (true, juce::dontSendNotification);
        // On and disabled together, while ledDisabled below stays off and disabled, so the sheet
        // holds both combinations.
        textDisabled.setToggleState (true, juce::dontSendNotification);
        textDisabled.setEnabled (false);

        addRow (24);
        for (auto* b : { &ledOff, &ledOn, &ledDisabled })
            place (*b, 100);
        ledOn.setToggleState (true, juce::dontSendNotification);
        ledDisabled.setEnabled (false);
        const std::pair<bool, bool> arrowShapes[] = { { true, true }, { true, false }, { false, true }, { false, false } };
        for (const auto& [vertical, back] : arrowShapes)
        {
            // The OwnedArray deletes the arrow; place() makes it a child, which gives the sheet no
            // ownership.
            auto* arrow = arrows.add (new KivArrowButtonComponent ("no name"));
            arrow->setup (back);
            arrow->vertical = vertical;
            arrow->setColour (KivArrowButtonComponent::arrowColourId, juce::Colour (0xffdadada));
            place (*arrow, 24);
        }
        // The last pair is { false, false }, so that shape appears only in its disabled state.
        arrows.getLast()->setEnabled (false);

        addRow (30);
        const auto textColour = juce::Colour (0xffdadada);
        const auto arcColour = juce::Colour (0xffc03838);
        // Walks the enum, so an item added between gearIcon and numItems turns up here by itself.
        // The two fonts are skipped because they are not SVG text. An icon takes 30 + 8 pixels:
        // twenty fill the 760 exactly, and a row does not wrap.
        for (int item = EmbeddedResources::gearIcon; item < EmbeddedResources::numItems; ++item)
        {
            if (item == EmbeddedResources::arialBlackFont || item == EmbeddedResources::robotoMediumFont)
                continue;
            auto* icon = icons.add (new KivIconButtonComponent (EmbeddedResources::getSvgText ((EmbeddedResources::Item) item),
                                                                arcColour, textColour, false));
            place (*icon, 30);
        }
        // These index the icons array and not the enum, so at least three icons must have been
        // made.
        icons[1]->setToggleState (true, juce::dontSendNotification);
        icons[2]->setButtonColour (juce::Colour (0xff303030));

        addRow (22);
        // Ids count from 1, so Saw is 1, Square 2 and Sine 3, and selecting id 2 shows Square. Id
        // 0 means no selection in a JUCE combo box, the state comboEmpty is left in.
        comboSelected.addItemList ({ "Saw", "Square", "Sine" }, 1);
        comboSelected.setSelectedId (2, juce::dontSendNotification);
        comboDisabled.addItemList ({ "Saw", "Square" }, 1);
        comboDisabled.setSelectedId (1, juce::dontSendNotification);
        comboDisabled.setEnabled (false);
        for (auto* c : { &comboSelected, &comboEmpty, &comboDisabled })
            place (*c, 100);
        comboLabel.text = "Source";
        comboLabel.colour = juce::Colour (0xff2a2a2a);
        place (comboLabel, 100);
        incDec.setRange (0.0, 127.0, 1.0);
        incDec.setValue (64.0, juce::dontSendNotification);
        place (incDec, 100);

        addRow (20);
        // The order is value, bipolar, displayFactor, integerDisplay, enabled. The first three
        // cover the minimum, middle and maximum of the range; the last is the disabled one.
        const std::tuple<double, bool, double, bool, bool> sliderSettings[] = {
            { 0.0, false, 1.0, false, true }, { 0.5, false, 1.0, false, true },  { 1.0, false, 1.0, false, true },
            { 0.25, true, 1.0, false, true }, { 0.75, true, 24.0, true, true },  { 0.6, false, 1.0, false, false },
        };
        for (const auto& [value, bipolar, factor, integer, enabled] : sliderSettings)
        {
            auto* s = sliders.add (new SimpleSlider());
            s->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            s->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            // The range comes before the value, since setValue() limits what it is given to the
            // current range.
            s->setRange (0.0, 1.0, 0.001);
            s->setValue (value, juce::dontSendNotification);
            s->bipolar = bipolar;
            s->displayFactor = factor;
            s->integerDisplay = integer;
            s->setEnabled (enabled);
            place (*s, 70);
        }

        addRow (100);
        // The order is value, bipolar, drawBody.
        const std::tuple<double, bool, bool> knobSettings[] = {
            { 0.0, false, true }, { 0.5, false, true }, { 1.0, false, true }, { 0.3, true, true }, { 0.7, false, false },
        };
        for (const auto& [value, bipolar, body] : knobSettings)
        {
            auto* k = knobs.add (new KivKnobComponent (nullptr, "Knob", 0));
            k->setValue (value, juce::dontSendNotification);
            k->bipolar = bipolar;
            k->drawBody = body;
            place (*k, 80);
        }
        auto* beside = knobs.add (new KivKnobComponent (nullptr, "Beside", 0));
        beside->labelsBeside = true;
        beside->setValue (0.5, juce::dontSendNotification);
        // Lower than its row, which stays 100 high for the row that follows.
        place (*beside, 160, 40);

        addRow (71);
        core.getSynthEngine()->peakLeft = 1.0f;
        core.getSynthEngine()->peakRight = 0.3f;
        lcd.displayParameterChanged ("Cutoff", "1.00 kHz");
        place (lcd, 217);
        lcdLabel.setText ("+12 cent", juce::dontSendNotification);
        place (lcdLabel, 120, 26);
        // Index -1 appends, so the tabs read TAB 1 to TAB 3 and index 1 below selects TAB 2.
        for (int i = 0; i < 3; ++i)
            tabs.addTab ("TAB " + juce::String (i + 1), juce::Colours::grey, -1);
        tabs.setCurrentTabIndex (1);
        place (tabs, 300, 24);

        nextX = 0;
        // Moves below the last row. The seven rows start at 8, 44, 76, 114, 144, 172 and 280, so
        // this gives 280 + 71 + 8 = 359 and a sheet 449 high. The 90 extra pixels hold the panels
        // that paint() draws from 449 - 86 = 363 on; a taller panel needs both numbers changed.
        nextY += rowHeight + gap;
        setSize (width, nextY + 90);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (findColour (KivColourIds::background2ColourId));
        helper.drawSectionPanel (g, "SECTION", getHeight() - 86, 240, 80, 240, juce::Colour (0xffefefef));
        // The second panel is moved right by shifting the origin; restoring the state keeps that
        // shift from later drawing.
        g.saveState();
        g.setOrigin (260, 0);
        helper.drawSectionPanel (g, "Left title", getHeight() - 86, 240, 80, 116, juce::Colour (0xffefefef));
        g.restoreState();
    }

    static constexpr int width = 760;

private:
    // Call it before the first place() of a row. The first call finds rowHeight 0 and leaves nextY
    // at the gap; later calls step past the row before, as from 8 to 8 + 28 + 8 = 44.
    void addRow (int height)
    {
        if (rowHeight > 0)
            nextY += rowHeight + gap;
        nextX = gap;
        rowHeight = height;
    }

    // A negative h means the height of the row. Nothing checks the right edge, so the caller keeps
    // the sum of the widths within the sheet.
    void place (juce::Component& c, int w, int h = -1)
    {
        addAndMakeVisible (c);
        c.setBounds (nextX, nextY, w, h < 0 ? rowHeight : h);
        nextX += w + gap;
    }

    static constexpr int gap = 8;
    int nextX = gap, nextY = gap, rowHeight = 0;

    KivGraphicHelper helper;
    KivButton kivButtonOff { "OFF", false }, kivButtonOn { "ON", false };
    KivTextButtonComponent textLit { "LIT", false }, textUnlit { "UNLIT", false }, textMomentary { "PANIC", true },
        textDisabled { "DISABLED", false };
    KivLedTextButtonComponent ledOff { "Loop" }, ledOn { "SYNC" }, ledDisabled { "On" };
    // Members are destroyed before the Component base, so the children leave their parent while it
    // still exists.
    juce::OwnedArray<KivArrowButtonComponent> arrows;
    juce::OwnedArray<KivIconButtonComponent> icons;
    KivComboBox comboSelected, comboEmpty, comboDisabled;
    KivComboBoxLabel comboLabel;
    KivIncDecComponent incDec;
    juce::OwnedArray<SimpleSlider> sliders;
    juce::OwnedArray<KivKnobComponent> knobs;
    KivLcdInfoLabelComponent lcd;
    KivLcdLabelComponent lcdLabel;
    juce::TabbedButtonBar tabs { juce::TabbedButtonBar::TabsAtTop };
};

/** The window's pixels as the X server holds them, or an invalid image. */
juce::Image grabWindow (Display* display, Window window, int w, int h)
{
    // Waits for this connection's requests alone. JUCE draws through a connection of its own, so
    // its pixels may still be on their way and the caller has to poll.
    XSync (display, False);
    // The window must be mapped and the rectangle on the screen, or X reports BadMatch and there
    // is no image.
    auto* ximage = XGetImage (display, window, 0, 0, (unsigned int) w, (unsigned int) h, AllPlanes, ZPixmap);

    if (ximage == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, w, h, false);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, which needs a
            // visual laid out that way: 0xc03838 gives 192, 56, 56.
            const auto p = XGetPixel (ximage, x, y);
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff),
                                                  (juce::uint8) (p & 0xff)));
        }

    // Frees the pixel data along with the structure; the JUCE image has its own copy by now.
    XDestroyImage (ximage);
    return image;
}

/** Pixels whose colours differ by more than 2 levels in a channel. The
    window's image and the headless one blend translucent edges (the LCD's
    shadow) in images of different kinds, which may round a level apart;
    a widget drawn wrong or out of place differs by far more. */
int countDifferentPixels (const juce::Image& a, const juce::Image& b)
{
    // The loops run over the size of a, so b should be at least as large. Alpha is not compared.
    int different = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            // 100 against 102 counts as equal, 100 against 103 as different; one such channel is
            // enough.
            const auto apart = [] (juce::uint8 u, juce::uint8 v) { return std::abs ((int) u - (int) v) > 2; };
            if (apart (p.getRed(), q.getRed()) || apart (p.getGreen(), q.getGreen()) || apart (p.getBlue(), q.getBlue()))
                ++different;
        }

    return different;
}
} // namespace

// The headless picture is taken before the sheet has a window and is then the expectation. The
// core is declared before the sheet, so it outlives it.
TEST (WidgetSheet, ShownInAnX11WindowItHasThePixelsPaintedHeadless)
{
    useDefaultScheme();
    KivCore core;
    WidgetSheet sheet (core);
    const auto expected = paint (sheet);
    // Saved ahead of the first assertion, so the picture exists even when no display starts.
    savePng (expected, "widget_sheet");

    ASSERT_TRUE (startedDisplay().isNotEmpty()) << "Xvfb did not start: scripts/setup.sh installs it";
    auto* display = XOpenDisplay (startedDisplay().toRawUTF8());
    ASSERT_NE (display, nullptr);

    // Keep the pointer off the window so that no widget shows hover.
    const auto root = DefaultRootWindow (display);
    // With None as source window the move is absolute on the root: on a 1024 by 768 screen to
    // 1023, 767. The sync below makes sure it is done before the window appears.
    XWarpPointer (display, None, root, 0, 0, 0, 0, DisplayWidth (display, 0) - 1, DisplayHeight (display, 0) - 1);
    XSync (display, False);

    // The top left corner keeps the window on the screen for XGetImage, and style 0 adds no title
    // bar or frame that would shift the pixels.
    sheet.setTopLeftPosition (0, 0);
    sheet.addToDesktop (0);
    sheet.setVisible (true);

    // On Linux JUCE hands out the X window id as a pointer, hence the cast by way of an integer of
    // pointer size.
    const auto window = (Window) (juce::pointer_sized_uint) sheet.getWindowHandle();
    ASSERT_NE (window, (Window) 0);

    juce::Image shown;
    // -1 stands for no image read yet, which keeps a failed grab apart from a perfect match at 0.
    int different = -1;
    // Painting happens in the message loop, so early grabs may be incomplete. The last grab and
    // count stay in the outer variables for the checks below.
    kivtest::runMessageLoopUntil ([&]
                                  {
                                      shown = grabWindow (display, window, sheet.getWidth(), sheet.getHeight());
                                      different = shown.isValid() ? countDifferentPixels (expected, shown) : -1;
                                      return different == 0;
                                  },
                                  60000);

    if (shown.isValid())
        savePng (shown, "widget_sheet_window");

    EXPECT_EQ (different, 0) << "pixels that differ between the window and the headless picture";
    // Two equally blank pictures would pass the comparison above, so this also asks for pixels of
    // another colour.
    EXPECT_NE (boundsOfPixelsNot (shown, juce::Colour (0xff3a3a3a), 0), juce::Rectangle<int>()) << "the window shows widgets";

    sheet.removeFromDesktop();
    XCloseDisplay (display);
}
