#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A filled triangle that fires on the press: its toggle state goes on and at
    once off again, each change a click, so a listener acting once per press
    tests the toggle state and a bound parameter pulses to 1 and back to 0.
    With clickOncePerPress the off change sends no click, for listeners that
    act on every click (the inc/dec control's stepping).

    Thread contract: message thread.
*/
class KivArrowButtonComponent : public juce::Button
{
public:
    enum ColourIds
    {
        arrowColourId = 103
    };

    explicit KivArrowButtonComponent (const juce::String& name);
    ~KivArrowButtonComponent() override;

    void setup (bool pointsBack);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

    bool pointsBack = false;
    bool vertical = false;
    bool clickOncePerPress = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivArrowButtonComponent)
};
