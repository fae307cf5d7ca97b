/*
 * Draws a flat text button and runs its toggle state in two ways. A latching button leaves presses
 * to juce::Button, which flips the state on a click; a momentary one bypasses that handling and
 * sets the state itself, on at press and off at release. Hover is kept in a flag of its own, which
 * paintButton() reads in place of its arguments.
 */
#include "widgets/KivTextButtonComponent.h"

#include "widgets/KivGraphicHelper.h"

KivTextButtonComponent::KivTextButtonComponent (const juce::String& buttonText, bool isMomentary) : juce::Button ("default")
{
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);
    momentary = isMomentary;
    setButtonText (buttonText);
}

KivTextButtonComponent::~KivTextButtonComponent() = default;

void KivTextButtonComponent::mouseEnter (const juce::MouseEvent&)
{
    mouseIsOver = true;
    repaint();
}

void KivTextButtonComponent::mouseExit (const juce::MouseEvent&)
{
    mouseIsOver = false;
    repaint();
}

void KivTextButtonComponent::mouseDown (const juce::MouseEvent& e)
{
    if (momentary)
    {
        // Listeners hear the press here and the release in mouseUp(), so a handler tells the two
        // apart by the toggle state.
        setToggleState (true, juce::sendNotification);
        repaint();
        return;
    }

    juce::Button::mouseDown (e);
}

void KivTextButtonComponent::mouseUp (const juce::MouseEvent& e)
{
    if (momentary)
    {
        setToggleState (false, juce::sendNotification);
        repaint();
        return;
    }

    juce::Button::mouseUp (e);
}

void KivTextButtonComponent::paintButton (juce::Graphics& g, bool, bool)
{
    auto fill = findColour (backgroundColourId).interpolatedWith (findColour (textColourId), 0.3f);

    if (mouseIsOver)
        fill = fill.brighter (0.1f);

    // Latching: on gives true != false, lit. Momentary: at rest false != true, lit; held true !=
    // true, dimmed.
    const auto lit = getToggleState() != momentary;
    const auto alpha = isEnabled() && lit ? 1.0f : 0.5f;

    g.setColour (fill.withAlpha (alpha));
    g.fillRect (getLocalBounds());

    g.setColour (findColour (textColourId).withAlpha (alpha));
    g.setFont (KivGraphicHelper::getFont (13.0f, juce::Font::plain, KivGraphicHelper::defaultTypefaceName));
    g.drawFittedText (getButtonText(), 0, 0, getWidth(), getHeight(), juce::Justification::centred, 2, 0.0f);
}
