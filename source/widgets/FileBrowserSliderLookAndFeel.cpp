/*
 * Builds the slider's text box from the base class's label, slightly darkened and transparent to
 * the mouse, and lays it over the whole slider. Each new text box replaces the pointer in
 * lastTextBox, so a pointer copied earlier may refer to a deleted label.
 */
#include "widgets/FileBrowserSliderLookAndFeel.h"

#include "widgets/KivColourIds.h"

FileBrowserSliderLookAndFeel::FileBrowserSliderLookAndFeel() = default;
FileBrowserSliderLookAndFeel::~FileBrowserSliderLookAndFeel() = default;

juce::Label* FileBrowserSliderLookAndFeel::createSliderTextBox (juce::Slider&)
{
    auto* label = KivLookAndFeel::createSliderTextBox();
    lastTextBox = label;

    auto* shared = KivLookAndFeel::getInstance();
    // Black stands in when there is no shared look-and-feel.
    const auto text = shared != nullptr ? shared->findColour (KivColourIds::textColourId) : juce::Colour (0xff000000);
    label->setColour (juce::Label::textColourId, text.darker (0.1f));

    // Drags on the text reach the slider underneath; the text editor still takes clicks.
    label->setInterceptsMouseClicks (false, true);
    return label;
}

juce::Slider::SliderLayout FileBrowserSliderLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    juce::Slider::SliderLayout layout;
    layout.sliderBounds = slider.getLocalBounds();
    layout.textBoxBounds = slider.getLocalBounds();
    return layout;
}
