/*
 * Draws a button as a small square lamp with its text to the right. The toggle state picks the
 * lamp's colour, and being disabled makes lamp and text half transparent.
 */
#include "widgets/KivLedTextButtonComponent.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivLookAndFeel.h"

KivLedTextButtonComponent::KivLedTextButtonComponent (const juce::String& buttonText) : KivTextButtonComponent (buttonText, false)
{
}

void KivLedTextButtonComponent::paintButton (juce::Graphics& g, bool, bool)
{
    const auto h = getHeight();
    // At height 20 the lamp is 10 by 10 at y 5, and the text starts at x 18.
    const auto h2 = h / 2;
    const auto h4 = h / 4;
    const juce::uint8 alpha = isEnabled() ? 0xff : 0x80;

    auto led = getToggleState() ? findColour (KivColourIds::sliderArcColourId)
                                : findColour (KivColourIds::textColourId).interpolatedWith (findColour (KivColourIds::backgroundColourId), 0.5f);
    g.setColour (led.withAlpha (alpha));
    g.fillRoundedRectangle (juce::Rectangle<int> (0, h4, h2, h2).toFloat(), 2.0f);

    // The text takes its colours from the shared look-and-feel, not from this component as the
    // lamp does, and is black when there is none.
    auto* laf = KivLookAndFeel::getInstance();
    const auto textColour = laf != nullptr ? laf->findColour (KivColourIds::textColourId).interpolatedWith (laf->findColour (KivColourIds::backgroundColourId), 0.1f)
                                     : juce::Colour (0xff000000);
    g.setColour (textColour.withAlpha (alpha));
    g.setFont (KivGraphicHelper::getFont (13.0f, juce::Font::plain, KivGraphicHelper::defaultTypefaceName));

    if (getButtonText().isNotEmpty())
        g.drawFittedText (getButtonText(), h2 + 8, -1, getWidth() - h2 - 4, h, juce::Justification::centredLeft, 2, 0.0f);
}
