/*
 * Paints a flat toggle whose box colour comes in two steps: the toggle state picks a base colour,
 * then hovering lightens it. The colour helpers are static because favourite tabs use
 * towardWhite() too.
 */
#include "browser/KivFileBrowserTextButton.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"

juce::Colour KivFileBrowserTextButton::towardWhite (juce::Colour c, float factor)
{
    // Factor 1 keeps the colour and 0 gives white; 55 at 0.5 becomes 255 - 200 * 0.5 = 155.
    // Factors outside 0 to 1 could leave the byte range.
    auto channel = [factor] (juce::uint8 v) { return (juce::uint8) (int) (255.0f - (255.0f - (float) v) * factor); };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
}

juce::Colour KivFileBrowserTextButton::darkened (juce::Colour c, float factor)
{
    auto channel = [factor] (juce::uint8 v) { return (juce::uint8) (int) ((float) v * factor); };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
}

KivFileBrowserTextButton::KivFileBrowserTextButton (const juce::String& t)
    : juce::ToggleButton (t), text (t)
{
    normalColour = KivGraphicHelper::getControlBackgroundColour();
    onColour = towardWhite (normalColour, 0.8f);
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    // The button is drawn from a cached image, so each change of look needs a repaint() to show.
    setBufferedToImage (true);
}

void KivFileBrowserTextButton::mouseEnter (const juce::MouseEvent& e)
{
    hovered = true;
    repaint();
    juce::ToggleButton::mouseEnter (e);
}

void KivFileBrowserTextButton::mouseExit (const juce::MouseEvent& e)
{
    hovered = false;
    repaint();
    juce::ToggleButton::mouseExit (e);
}

void KivFileBrowserTextButton::paintButton (juce::Graphics& g, bool, bool)
{
    const bool on = getToggleState();
    // A disabled button loses its lighter box but keeps the brighter text if it is on.
    auto fill = on && isEnabled() ? onColour : normalColour;
    if (hovered)
        fill = towardWhite (fill, 0.8333333f);
    g.fillAll (fill);

    const auto textColour = findColour (KivColourIds::textColourId);
    // When off, a text channel of 255 drops to 231.
    g.setColour (on ? textColour : darkened (textColour, 0.9090909f));
    g.setFont (KivGraphicHelper::getFont (13.0f, juce::Font::plain, KivGraphicHelper::defaultTypefaceName));
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centred, 2);
}
