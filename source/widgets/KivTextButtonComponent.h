#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A flat box with centred text, lit by its toggle state. A momentary button
    is on while held and looks lit at rest (it dims while held).

    Thread contract: message thread.
*/
class KivTextButtonComponent : public juce::Button
{
public:
    enum ColourIds
    {
        backgroundColourId = 99,
        textColourId = 100
    };

    KivTextButtonComponent (const juce::String& text, bool momentary);
    ~KivTextButtonComponent() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

protected:
    bool momentary = false;
    bool mouseIsOver = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivTextButtonComponent)
};
