/*
 * Renders components off screen, makes mouse events by hand and measures the pixels of the images
 * that result, so a test can check a look without a window. A picture usually goes from paint to
 * the pixel searches, or to savePng to be looked at later. The searches share colourDistance as
 * their one measure of likeness, so a tolerance means the same in each of them.
 */
#include "EditorTestSupport.h"

#include "common/PrivateXServer.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace editortest
{
namespace
{

} // namespace

juce::String startedDisplay()
{
    return juce::String (kivtest::privateXDisplay());
}

KivLookAndFeel& useDefaultScheme()
{
    KivLookAndFeel::installAsDefault();
    auto* laf = KivLookAndFeel::getInstance();
    KivColourScheme::apply (*laf, KivColourScheme::getDefaultColours());
    return *laf;
}

juce::Image paint (juce::Component& component, juce::Colour background)
{
    // The background's alpha picks the format: any alpha above zero gives an RGB image filled
    // first, zero an ARGB image that starts clear. A component without a size still gets an image
    // of one pixel.
    const auto opaque = ! background.isTransparent();
    juce::Image image (opaque ? juce::Image::RGB : juce::Image::ARGB, juce::jmax (1, component.getWidth()),
                       juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);

    if (opaque)
        g.fillAll (background);

    component.paintEntireComponent (g, true);
    return image;
}

juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, int clicks,
                          juce::ModifierKeys modifiers, std::optional<juce::Point<float>> downPosition)
{
    // One time serves as both event and press time, so the event never looks like a long hold.
    // Giving a downPosition, even one equal to position, marks the event as dragged.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, downPosition.value_or (position), now, clicks, downPosition.has_value());
}

juce::File outputFolder()
{
    juce::File folder (KIV_EDITOR_TEST_OUTPUT);
    folder.createDirectory();
    return folder;
}

juce::File savePng (const juce::Image& image, const juce::String& name)
{
    auto file = outputFolder().getChildFile (name + ".png");
    // FileOutputStream appends to a file that exists, so an earlier run's picture must go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

int colourDistance (juce::Colour a, juce::Colour b)
{
    // The largest channel difference counts, not the sum: (10, 20, 30) and (12, 15, 30) at equal
    // alpha are 5 apart.
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()), std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    // Parts of the area outside the image are dropped and count as no match.
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                ++count;

    return count;
}

bool regionContains (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    return countPixels (image, area, colour, tolerance) > 0;
}

juce::Rectangle<int> boundsOfPixelsNot (const juce::Image& image, juce::Colour background, int tolerance)
{
    // The edges start inside out, so the first differing pixel sets all four; right stays -1 when
    // there is none.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (colourDistance (image.getPixelAt (x, y), background) > tolerance)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    if (right < 0)
        return {};

    // Both edges are inclusive, hence the 1: columns 3 to 7 give a width of 5.
    return { left, top, right - left + 1, bottom - top + 1 };
}
} // namespace editortest
