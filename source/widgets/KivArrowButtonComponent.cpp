/*
 * Turns a mouse press into a short toggle pulse and paints the triangle. Both mouse handlers
 * replace the framework's without calling them, so clicks come from the toggle changes in
 * mouseDown and not from a release over the button. setup picks the direction and keeps the
 * framework from toggling the state itself.
 */
#include "widgets/KivArrowButtonComponent.h"

KivArrowButtonComponent::KivArrowButtonComponent (const juce::String& name) : juce::Button (name)
{
}

KivArrowButtonComponent::~KivArrowButtonComponent() = default;

void KivArrowButtonComponent::setup (bool shouldPointBack)
{
    pointsBack = shouldPointBack;
    setClickingTogglesState (false);
    setWantsKeyboardFocus (false);
}

void KivArrowButtonComponent::mouseDown (const juce::MouseEvent&)
{
    juce::Component::SafePointer<KivArrowButtonComponent> self (this);
    setToggleState (true, juce::sendNotification);

    // A listener may delete the button on the first click.
    if (self == nullptr)
        return;

    setToggleState (false, clickOncePerPress ? juce::dontSendNotification : juce::sendNotification);

    // The second notification may have deleted the button too, so the pointer is tested again.
    if (self != nullptr)
        repaint();
}

void KivArrowButtonComponent::mouseUp (const juce::MouseEvent&)
{
    repaint();
}

void KivArrowButtonComponent::paintButton (juce::Graphics& g, bool, bool)
{
    auto colour = findColour (arrowColourId).contrasting (getToggleState() ? 0.3f : 0.0f);
    colour = colour.withAlpha ((juce::uint8) (isEnabled() ? 0xff : 0x80));

    // The arrow assumes a square button: the width sets both axes.
    const auto w = (float) getWidth();
    juce::Path path;

    if (vertical)
    {
        if (pointsBack)
            path.addTriangle (w / 2.0f, 5.0f, 5.0f, w - 5.0f, w - 5.0f, w - 5.0f);
        else
            path.addTriangle (w / 2.0f, w - 5.0f, 5.0f, 5.0f, w - 5.0f, 5.0f);
    }
    else
    {
        if (pointsBack)
            path.addTriangle (5.0f, w / 2.0f, w - 5.0f, 5.0f, w - 5.0f, w - 5.0f);
        else
            path.addTriangle (w - 5.0f, w / 2.0f, 5.0f, 5.0f, 5.0f, w - 5.0f);
    }

    // Moves the triangle down: at a width of 20 it spans y 5 to 15 before and 7 to 17 after.
    path.applyTransform (juce::AffineTransform::translation (0.0f, 2.0f));
    g.setColour (colour);
    g.fillPath (path);
}
