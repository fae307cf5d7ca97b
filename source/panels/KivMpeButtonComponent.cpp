/*
 * Paints a flat button from two shared colours.
 */
#include "panels/KivMpeButtonComponent.h"

#include "widgets/KivGraphicHelper.h"
#include "widgets/MpeColours.h"

KivMpeButtonComponent::KivMpeButtonComponent (const juce::String& caption, bool isMomentary) : KivButton (caption, isMomentary) {}
KivMpeButtonComponent::~KivMpeButtonComponent() = default;

void KivMpeButtonComponent::paintButton (juce::Graphics& g, bool, bool)
{
    const bool on = getToggleState();
    // The fill lies 30 percent of the way from the light to the dark colour when on and 80 percent
    // when off; the caption takes the opposite colour to stay readable.
    g.fillAll (mpeLightColour.interpolatedWith (mpeDarkColour, on ? 0.3f : 0.8f));
    g.setColour (on ? mpeDarkColour : mpeLightColour);
    g.setFont (KivGraphicHelper::getFont (18.0f, juce::Font::plain, defaultTypefaceName));
    g.drawFittedText (getButtonText(), getLocalBounds(), juce::Justification::centred, 2);
}
