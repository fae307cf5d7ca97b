/*
 * Sets up a slider as a text box on the left with arrow buttons, and overrides its painting,
 * layout and rounding. The framework lays out first, then resized() gives the text box all but 44
 * pixels of the width.
 */
#include "widgets/KivIncDecComponent.h"

#include "widgets/KivGraphicHelper.h"

#include <cmath>

KivIncDecComponent::KivIncDecComponent()
{
    setSliderStyle (juce::Slider::IncDecButtons);
    setIncDecButtonsMode (juce::Slider::incDecButtonsDraggable_Vertical);
    setWantsKeyboardFocus (true);
    setLookAndFeel (&lookAndFeel);
}

KivIncDecComponent::~KivIncDecComponent()
{
    // The member look-and-feel is destroyed before the Slider base, which must not be left
    // pointing at it.
    setLookAndFeel (nullptr);
}

void KivIncDecComponent::paint (juce::Graphics& g)
{
    const auto c = KivGraphicHelper::getControlBackgroundColour();
    const auto f = 1.0f / 1.1f;
    // Each channel is divided by 1.1, so 110 becomes about 100; the result is opaque.
    g.setColour (juce::Colour ((juce::uint8) ((float) c.getRed() * f), (juce::uint8) ((float) c.getGreen() * f),
                               (juce::uint8) ((float) c.getBlue() * f), (juce::uint8) 0xff));
    g.fillAll();
}

void KivIncDecComponent::resized()
{
    juce::Slider::resized();

    // Setting the style rebuilds the text box and buttons and calls back here:
    // only a real change may set it, or layout would never settle.
    const auto width = getWidth() - 44;
    const auto height = getHeight();

    if (getTextBoxPosition() != juce::Slider::TextBoxLeft || isTextBoxEditable() == false
        || getTextBoxWidth() != width || getTextBoxHeight() != height)
    {
        setTextBoxStyle (juce::Slider::TextBoxLeft, false, width, height);
    }
}

double KivIncDecComponent::snapValue (double attemptedValue, juce::Slider::DragMode dragMode)
{
    // Halves round upwards: 2.5 gives 3 and -2.5 gives -2.
    if (dragMode == juce::Slider::absoluteDrag)
        return std::floor (attemptedValue + 0.5);

    return attemptedValue;
}
