#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The browser's flat text toggle ("PRESETS", "SAMPLES", "PREVIEW"): clicks
    toggle it, it never takes the keyboard focus, and it paints a lighter box
    while on and lighter still while hovered.

    Thread contract: message thread.
*/
class KivFileBrowserTextButton : public juce::ToggleButton
{
public:
    explicit KivFileBrowserTextButton (const juce::String& text);

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

    void setOnColour (juce::Colour c) { onColour = c; repaint(); }
    juce::Colour getOnColour() const { return onColour; }
    juce::Colour getNormalColour() const { return normalColour; }

    /** Each RGB channel c becomes int (255 - (255 - c) * factor); alpha kept. */
    static juce::Colour towardWhite (juce::Colour c, float factor);
    /** Each RGB channel c becomes int (c * factor); alpha kept. */
    static juce::Colour darkened (juce::Colour c, float factor);

private:
    juce::String text;
    bool hovered = false;
    juce::Colour normalColour, onColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivFileBrowserTextButton)
};
