#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's combo box: draws itself flat (box, centred bold text, small
    down-arrow) from the shared look-and-feel's scheme colours, and ignores the
    keyboard; the popup opens only from the mouse.

    Thread contract: message thread.
*/
class KivComboBox : public juce::ComboBox
{
public:
    KivComboBox();
    ~KivComboBox() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress&) override { return false; }

    /** Fills the down-arrow of a box of that size in the current colour. */
    static void drawArrow (juce::Graphics& g, int width, int height);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivComboBox)
};
