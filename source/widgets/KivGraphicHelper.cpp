/*
 * Holds the shared drawing code. Most routines are static and read the shared look-and-feel or
 * work from their arguments alone; drawSectionPanel is a member because its ground colour is
 * looked up through this component. Font heights pass through KivLookAndFeel's conversion in
 * getFont, so callers give points and not pixels.
 */
#include "widgets/KivGraphicHelper.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivLookAndFeel.h"

const juce::String KivGraphicHelper::defaultTypefaceName ("default");

KivGraphicHelper::~KivGraphicHelper() = default;

juce::Font KivGraphicHelper::getFont (float height, int styleFlags, const juce::String& typefaceName)
{
    const auto pixels = KivLookAndFeel::pixelHeightForPoints (height, typefaceName);

    // An empty name selects the constructor that names no typeface, leaving the choice to the
    // framework.
    if (typefaceName.isEmpty())
        return juce::Font (pixels, styleFlags);

    return juce::Font (typefaceName, pixels, styleFlags);
}

juce::Colour KivGraphicHelper::getControlBackgroundColour()
{
    auto* laf = KivLookAndFeel::getInstance();

    if (laf == nullptr)
        return juce::Colour (0xff000000);

    return laf->findColour (KivColourIds::backgroundColourId).interpolatedWith (laf->findColour (KivColourIds::textColourId), 0.1f);
}

void KivGraphicHelper::drawSectionPanel (juce::Graphics& g, const juce::String& title, int y, int width, int height,
                                         int centredTitleWidth, juce::Colour titleColour)
{
    const auto background = findColour (KivColourIds::backgroundColourId);
    g.setColour (background);
    // Square corners on whole pixels: a plain fill, not a path's.
    g.fillRect (0, y, width, height);

    if (title.isNotEmpty())
    {
        auto* laf = KivLookAndFeel::getInstance();
        const auto text = laf != nullptr ? laf->findColour (KivColourIds::textColourId) : juce::Colour (0xff000000);
        const auto back = laf != nullptr ? laf->findColour (KivColourIds::backgroundColourId) : juce::Colour (0xff000000);
        // The strip is only slightly off the ground: with background 25 and text 218 the inner
        // blend gives about 199, and a twentieth of the way there is about 34.
        g.setColour (background.interpolatedWith (text.interpolatedWith (back, 0.1f), 0.05f));
        g.fillRect (0, y, width, 28);
    }

    g.setColour (titleColour);

    if (title.isNotEmpty())
    {
        g.setFont (getFont (16.0f, juce::Font::bold, defaultTypefaceName));
        // Leaves 12 pixels free on each side; the clamp keeps the width from going negative in
        // panels narrower than 24.
        g.drawText (title, juce::Rectangle<float> (12.0f, (float) y, (float) juce::jmax (0, width - 24), 28.0f),
                    width == centredTitleWidth ? juce::Justification::centred : juce::Justification::centredLeft, false);
    }
}

void KivGraphicHelper::setTextWithFallbackFont (juce::AttributedString& target, const juce::String& text, const juce::Font& font)
{
    // The text goes in before the font, which is applied to a range of its characters.
    target.setText (text);

    bool needsFallback = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();

        // The first hit decides for the whole text: 0xe9 and 0x20ac keep the given font, while
        // 0x24f itself and 0x416 switch it.
        if (c >= 0x24f && ! (c >= 0x2000 && c <= 0x20cf))
        {
            needsFallback = true;
            break;
        }
    }

    const auto range = juce::Range<int> (0, text.length());

    if (needsFallback)
        target.setFont (range, juce::Font (font.getHeight(), font.getStyleFlags()));
    else
        target.setFont (range, font);

    target.setWordWrap (juce::AttributedString::none);
}

void KivGraphicHelper::drawScreenImage (juce::Graphics& g, const juce::Image& image, int width, int height)
{
    // An invalid image has a width and height of 0, which the scale below would divide by.
    if (! image.isValid())
        return;
    const juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // An image 300 pixels wide drawn over a width of 150 is scaled by 0.5, which a screen scale of
    // 2 cancels, so pixels map one to one.
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) width / (float) image.getWidth(),
                                                                 (float) height / (float) image.getHeight()),
                            false);
}
