#pragma once

#include "widgets/KivLookAndFeelBase.h"

/** The inc/dec control's own look-and-feel: vertical arrow buttons that step
    once per press, and a bold, centred text box. Its table never holds the
    scheme, so the colours come from the shared instance when a part is made.

    Thread contract: message thread.
*/
class KivLookAndFeelSpecial : public KivLookAndFeelBase
{
public:
    KivLookAndFeelSpecial();
    ~KivLookAndFeelSpecial() override;

    juce::Button* createSliderButton (juce::Slider&, bool isIncrement) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivLookAndFeelSpecial)
};
