#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A flat box with centred text in two colours; toggles when clicked, or, when
    momentary, is on exactly while the mouse is held on it.

    Thread contract: message thread.
*/
class KivButton : public juce::Button
{
public:
    KivButton (const juce::String& text, bool momentary);
    ~KivButton() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

    /** The box colour; nothing is repainted. */
    virtual void setButtonColour (juce::Colour colour);

protected:
    bool momentary = false;
    juce::String text;
    float fontHeight = 13.0f;
    juce::Colour buttonColour { 0xff1c1c1e };
    juce::Colour secondColour { 0xffa0a0a0 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivButton)
};
