#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A knob of the MPE panel: a rotary slider 0 to 1 in steps of 0.01 with its
    caption below, a track and value arc, and a shaded body that casts a soft
    two-layer drop shadow. The mouse wheel turns it only while the pointer is
    over the knob itself.

    Thread contract: message thread.
*/
class KivMpeSliderComponent : public juce::Slider
{
public:
    explicit KivMpeSliderComponent (const juce::String& caption);
    ~KivMpeSliderComponent() override;

    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    const juce::String& getCaption() const { return caption; }

    /** The knob's dial radius for a size w x h. */
    static float dialRadius (int w, int h) { return 0.32f * (float) juce::jmin (w, h); }

private:
    juce::String caption;
    juce::DropShadow farShadow { juce::Colour (0x46000000), 16, { 0, 18 } };
    juce::DropShadow nearShadow { juce::Colour (0x46000000), 6, { 0, 6 } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMpeSliderComponent)
};
