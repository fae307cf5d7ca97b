/*
 * Paints the title as one line at the top left of a fixed 400 by 200 area, whatever the
 * component's size.
 */
#include "panels/KivInfoComponent.h"

#include "widgets/KivColourIds.h"

KivInfoComponent::KivInfoComponent (KivCore* kivCore) : core (kivCore)
{
    // Clicks pass through to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
}

KivInfoComponent::~KivInfoComponent() = default;

void KivInfoComponent::paint (juce::Graphics& g)
{
    // The text colour is moved a tenth of the way to the background, then its alpha is set to 128
    // of 255.
    const auto colour = findColour (KivColourIds::textColourId).interpolatedWith (findColour (KivColourIds::backgroundColourId), 0.1f);
    g.setColour (colour.withAlpha ((juce::uint8) 0x80));
    g.setFont (KivGraphicHelper::getFont (54.0f, juce::Font::plain, "Arial Black").withHorizontalScale (0.8f));
    g.drawFittedText ("KIV-SAMPLER", 0, 0, 400, 200, juce::Justification::topLeft, 1);
}
