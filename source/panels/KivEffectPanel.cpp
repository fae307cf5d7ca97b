/*
 * Implements the drawing, reset and dimming helpers that the effect pages call, without keeping
 * any state.
 */
#include "panels/KivEffectPanel.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"

namespace effectpanel
{
void paintPage (juce::Component& page, KivGraphicHelper& helper, juce::Graphics& g)
{
    helper.drawSectionPanel (g, {}, 2, page.getWidth(), page.getHeight() - 2, 116, page.findColour (KivColourIds::borderColourId));
}

void resetToMiddle (juce::Slider& knob)
{
    // The middle is converted through the slider's own mapping, so a skewed knob returns to half
    // its travel and not half its value range. It is worked out once, with the range the slider
    // has at this call.
    knob.setDoubleClickReturnValue (true, knob.proportionOfLengthToValue (0.5), juce::ModifierKeys::altModifier);
}

void dim (std::initializer_list<juce::Component*> controls, bool on)
{
    const float alpha = on ? 1.0f : 0.2f;
    for (auto* c : controls)
        if (c->getAlpha() != alpha)
            c->setAlpha (alpha);
}
} // namespace effectpanel
