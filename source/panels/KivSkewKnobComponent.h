#pragma once

#include "panels/KivMpeSliderComponent.h"

/** The MPE panel's pressure-skew knob: an MPE knob with the pressure curve of
    its value drawn in a box over the dial (0.5 the straight diagonal, 0 bowed
    below it, 1 above).

    Thread contract: message thread.
*/
class KivSkewKnobComponent : public KivMpeSliderComponent
{
public:
    explicit KivSkewKnobComponent (const juce::String& caption);
    ~KivSkewKnobComponent() override;

    void paint (juce::Graphics& g) override;

    /** Height of the curve (0 to 0.5) at x in [0, 1] for the knob value c. */
    static float curve (float x, float c);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSkewKnobComponent)
};
