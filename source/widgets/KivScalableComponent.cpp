/*
 * Fills a 32-pixel strip across the top, at any width.
 */
#include "widgets/KivScalableComponent.h"

void KivScalableComponent::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff2d2c2c));
    g.fillRect (0, 0, getWidth(), 32);
}
