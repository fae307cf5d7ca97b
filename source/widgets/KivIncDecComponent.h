#pragma once

#include "widgets/KivLookAndFeelSpecial.h"

/** A number box with two arrow buttons that carries its own look-and-feel;
    dragged values round to whole numbers. Range, interval and value are the
    owner's.

    Thread contract: message thread.
*/
class KivIncDecComponent : public juce::Slider
{
public:
    KivIncDecComponent();
    ~KivIncDecComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    double snapValue (double attemptedValue, juce::Slider::DragMode dragMode) override;

private:
    KivLookAndFeelSpecial lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivIncDecComponent)
};
