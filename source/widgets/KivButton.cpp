/*
 * Draws a flat text box and chooses between two mouse behaviours. When momentary, press and
 * release set the toggle state themselves, each sending a click, and bypass the framework's
 * handlers; otherwise those handlers do the toggling.
 */
#include "widgets/KivButton.h"

#include "widgets/KivGraphicHelper.h"

KivButton::KivButton (const juce::String& buttonText, bool isMomentary) : juce::Button ({})
{
    setButtonText (buttonText);
    text = buttonText;
    momentary = isMomentary;
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);
}

KivButton::~KivButton() = default;

void KivButton::setButtonColour (juce::Colour colour)
{
    buttonColour = colour;
}

void KivButton::mouseDown (const juce::MouseEvent& e)
{
    if (momentary)
    {
        setToggleState (true, juce::sendNotification);
        repaint();
        return;
    }

    juce::Button::mouseDown (e);
}

void KivButton::mouseUp (const juce::MouseEvent& e)
{
    if (momentary)
    {
        setToggleState (false, juce::sendNotification);
        repaint();
        return;
    }

    juce::Button::mouseUp (e);
}

void KivButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto on = getToggleState();
    // The fill leans to buttonColour when off (0.8) and to secondColour when on (0.3); the text
    // takes the opposite one, so it stays readable in both states.
    g.setColour (secondColour.interpolatedWith (buttonColour, on ? 0.3f : 0.8f));
    g.fillRect (0, 0, getWidth(), getHeight());

    g.setColour (on ? buttonColour : secondColour);
    g.setFont (KivGraphicHelper::getFont (fontHeight, juce::Font::plain, KivGraphicHelper::defaultTypefaceName));
    g.drawFittedText (text, 0, 0, getWidth(), getHeight(), juce::Justification::centred, 2, 0.0f);
}
