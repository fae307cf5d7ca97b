#pragma once

#include "engine/KivGrainWindowLinear.h"
#include "widgets/KivKnobComponent.h"

/** The grain-window knob: instead of a dial it draws the grain window of its
    value (0 a rectangle, 0.5 a triangle, 1 a raised-cosine bell, mixtures
    between), computed by the same window generator the grains use. Labels,
    mouse handling and layout are the knob's.

    Thread contract: message thread.
*/
class KivGrainWindowKnobComponent : public KivKnobComponent
{
public:
    using KivKnobComponent::KivKnobComponent;
    ~KivGrainWindowKnobComponent() override;

    void paint (juce::Graphics& g) override;

private:
    KivGrainWindowLinear window; // drawing only; every paint sets all of it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivGrainWindowKnobComponent)
};
