#pragma once

#include "widgets/KivLookAndFeel.h"

/** The browser preview slider's look-and-feel: the slider's text box covers
    the whole slider, lets the mouse through to it, and is remembered in
    lastTextBox (not owned: the slider owns it).

    Thread contract: message thread.
*/
class FileBrowserSliderLookAndFeel : public KivLookAndFeel
{
public:
    FileBrowserSliderLookAndFeel();
    ~FileBrowserSliderLookAndFeel() override;

    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override;

    juce::Label* lastTextBox = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileBrowserSliderLookAndFeel)
};
