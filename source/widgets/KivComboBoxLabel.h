#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Looks like a closed combo box (filled box, centred text, the down-arrow)
    without a list of its own: clicks reach the owner, which opens its menus.

    Thread contract: message thread.
*/
class KivComboBoxLabel : public juce::Component
{
public:
    KivComboBoxLabel();
    ~KivComboBoxLabel() override;

    void paint (juce::Graphics& g) override;

    juce::Colour colour { 0xff000000 };
    juce::String text { "default" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivComboBoxLabel)
};
