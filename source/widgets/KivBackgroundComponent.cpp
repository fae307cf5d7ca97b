/*
 * Fills the whole component as a section panel; the empty title leaves out the strip.
 */
#include "widgets/KivBackgroundComponent.h"

#include "widgets/KivColourIds.h"

void KivBackgroundComponent::paint (juce::Graphics& g)
{
    graphicHelper.drawSectionPanel (g, {}, 0, getWidth(), getHeight(), 1,
                                    graphicHelper.findColour (KivColourIds::borderColourId));
}
