#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A label drawn in the LCD style (rounded dark panel, tinted face, LCD font,
    right-aligned text); everything but the painting is the framework label's.

    Thread contract: message thread.
*/
class KivLcdLabelComponent : public juce::Label
{
public:
    KivLcdLabelComponent();
    ~KivLcdLabelComponent() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivLcdLabelComponent)
};
