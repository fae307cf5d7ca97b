#pragma once

#include "widgets/KivKnobComponent.h"

/** The master panel's velocity-curve control: a knob (no matrix part) that
    draws the response curve of its value instead of a dial. 0.5 is the
    straight diagonal; above it the curve bows up, below it down.

    Thread contract: message thread.
*/
class KivVelocityKnobComponent : public KivKnobComponent
{
public:
    KivVelocityKnobComponent();
    ~KivVelocityKnobComponent() override;

    void paint (juce::Graphics& g) override;

    /** Height of the curve (0 to 0.5) at x in [0, 1] for the knob value v. */
    static float curve (float x, float v);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivVelocityKnobComponent)
};
