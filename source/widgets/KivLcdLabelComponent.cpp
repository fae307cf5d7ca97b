/*
 * Paints a label's text on a tinted panel, in the font that KivLcdInfoLabelComponent supplies, so
 * a change to that font alters both displays. Colours are looked up at each paint.
 */
#include "widgets/KivLcdLabelComponent.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivLcdInfoLabelComponent.h"

KivLcdLabelComponent::KivLcdLabelComponent() : juce::Label ({}, {})
{
}

KivLcdLabelComponent::~KivLcdLabelComponent() = default;

void KivLcdLabelComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.setColour (findColour (KivColourIds::background2ColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 4.5f);

    g.setColour (findColour (KivColourIds::sliderArcColourId).withAlpha ((juce::uint8) 0x33));
    g.fillRoundedRectangle (1.0f, 1.0f, (float) (w - 2), (float) (h - 2), 3.5f);

    g.setFont (KivLcdInfoLabelComponent::getLcdFont());
    g.setColour (findColour (KivColourIds::textColourId));

    // The text keeps 10 pixels free on either side; at width 20 or less none is drawn.
    if (w - 20 > 0)
        g.drawFittedText (getText(), 10, 0, w - 20, h, juce::Justification::centredRight, 0, 0.0f);
}
