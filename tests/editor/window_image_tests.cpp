// The image a closed window leaves for the next window of its size, on real
// X11 windows of the test's own Xvfb, read back from the server: a window
// never paints into pixels that something else still holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "EditorTestSupport.h"
#include "common/TestHelpers.h"
#include "common/XCapture.h"

namespace
{
/** A look that keeps the image it last drew a window into, as a look that
    fades a closed window out from its last picture would. */
struct HoldingLook : public juce::LookAndFeel_V4
{
    std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image& image,
                                                                         juce::Point<int> origin,
                                                                         const juce::RectangleList<int>& area) override
    {
        held = image;
        return LookAndFeel_V4::createGraphicsContext (image, origin, area);
    }

    juce::Image held;
};

/** A top-level window of one colour, all of the same size. */
struct ColourWindow : public juce::Component
{
    /** Side by side at the screen's top, so that the server holds every pixel of each. */
    ColourWindow (juce::Colour c, int place) : colour (c)
    {
        setOpaque (true);
        setBounds (place * 440, 0, 420, 300);
    }

    void paint (juce::Graphics& g) override { g.fillAll (colour); }

    void show()
    {
        addToDesktop (0);
        setVisible (true);
    }

    /** Whether the server shows every pixel of the window in its colour. */
    bool showsOwnColour() const
    {
        const auto pixels = kivtest::grabWindowPixels ((unsigned long) (juce::pointer_sized_uint) getWindowHandle());
        return pixels.width == getWidth() && pixels.height == getHeight()
               && std::all_of (pixels.argb.begin(), pixels.argb.end(),
                               [this] (std::uint32_t p) { return p == colour.getARGB(); });
    }

    const juce::Colour colour;
};

bool allOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    return editortest::countPixels (image, area, colour, 0) == area.getWidth() * area.getHeight();
}
} // namespace

// Two windows open at once, the first closed while its last picture is still
// held, a third opened: each window shows its own colour, and the held
// picture is still the first window's, not painted over by the third.
TEST (WindowImage, AWindowOpenedAfterAnotherClosedPaintsOnlyIntoPixelsNoOneHolds)
{
    if (editortest::startedDisplay().isEmpty())
        GTEST_SKIP() << "no Xvfb: scripts/setup.sh installs it";

    HoldingLook look;
    auto first = std::make_unique<ColourWindow> (juce::Colours::red, 0);
    first->setLookAndFeel (&look);
    ColourWindow second (juce::Colours::blue, 1), third (juce::Colours::lime, 2);
    first->show();
    second.show();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return first->showsOwnColour() && second.showsOwnColour(); },
                                               60000))
        << "the first two windows never showed their colours";
    ASSERT_TRUE (look.held.isValid());
    const auto area = first->getLocalBounds();
    ASSERT_TRUE (allOf (look.held, area, juce::Colours::red)) << "the held picture is the first window's";

    // Painted once more just before it closes, the window still has its
    // image (the framework lets an image go after 3 s without a paint).
    first->repaint();
    first->getPeer()->performAnyPendingRepaintsNow();
    first->removeFromDesktop();
    first->setLookAndFeel (nullptr);
    first.reset();
    third.show();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return third.showsOwnColour(); }, 60000))
        << "the third window never showed its colour";
    EXPECT_TRUE (second.showsOwnColour()) << "the second window shows its own colour";
    EXPECT_TRUE (allOf (look.held, area, juce::Colours::red))
        << "the third window painted into the picture the look still holds: it shows "
        << look.held.getPixelAt (area.getCentreX(), area.getCentreY()).toString();
    third.removeFromDesktop();
    second.removeFromDesktop();
}
