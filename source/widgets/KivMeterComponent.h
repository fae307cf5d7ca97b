#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The output level meter: one or two bars growing left to right.

    Thread contract: message thread.
*/
class KivMeterComponent : public juce::Component
{
public:
    KivMeterComponent (int margin, bool stereo);
    ~KivMeterComponent() override;

    /** Stores the levels, each limited to [0, 1]; anything not finite counts as 0. */
    void setLevels (float left, float right);

    /** 1 - (1 - p)^3 for a peak p, limited to [0, 1]; not finite gives 0. */
    static float levelForPeak (float peak);

    float getLevelLeft() const { return levelLeft; }
    float getLevelRight() const { return levelRight; }

    void paint (juce::Graphics& g) override;

private:
    int margin = 0;
    float levelLeft = 0.0f, levelRight = 0.0f;
    bool stereo = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMeterComponent)
};
