/*
 * Builds a button face from one SVG text parsed into three drawables that lie on top of one
 * another as child components. The constructor recolours each copy; after that, hover and toggle
 * changes only switch their visibility through updateIcons(), which the mouse handlers and
 * buttonStateChanged() call. The drawables are never null once construction ends, so the other
 * methods use them unchecked.
 */
#include "widgets/KivIconButtonComponent.h"

#include "state/SafeXml.h"

KivIconButtonComponent::KivIconButtonComponent (const juce::String& svgText, juce::Colour on, juce::Colour off,
                                                bool isMomentary)
    : KivButton ({}, isMomentary)
{
    if (auto svg = SafeXml::parse (svgText))
    {
        offIcon = juce::Drawable::createFromSVG (*svg);
        onIcon = juce::Drawable::createFromSVG (*svg);
        hoverIcon = juce::Drawable::createFromSVG (*svg);
    }

    // A text that is no SVG still makes a working (blank) button.
    for (auto* icon : { &offIcon, &onIcon, &hoverIcon })
    {
        if (*icon == nullptr)
            *icon = std::make_unique<juce::DrawableComposite>();

        // Children added later lie on top, so the hover copy covers the off copy.
        addAndMakeVisible (icon->get());
    }

    const auto black = juce::Colour (0xff000000);
    hoverColour = on.brighter (0.4f);
    offIcon->replaceColour (black, off);
    onIcon->replaceColour (black, on);
    hoverIcon->replaceColour (black, hoverColour);

    offColour = off;
    onColour = on;
    buttonColour = juce::Colour (0x00ffffff);

    updateIcons();
}

KivIconButtonComponent::~KivIconButtonComponent()
{
    onIcon.reset();
    hoverIcon.reset();
    offIcon.reset();
}

void KivIconButtonComponent::updateIcons()
{
    offIcon->setVisible (false);
    onIcon->setVisible (false);
    hoverIcon->setVisible (false);

    const auto on = getToggleState();

    // A button that is on has no hover look; when it is off, the off image stays visible beneath
    // the hover image.
    if (mouseIsOver && isEnabled() && ! on)
        hoverIcon->setVisible (true);

    (on ? onIcon : offIcon)->setVisible (true);
    repaint();
}

void KivIconButtonComponent::mouseEnter (const juce::MouseEvent&)
{
    mouseIsOver = true;
    updateIcons();
}

void KivIconButtonComponent::mouseExit (const juce::MouseEvent&)
{
    mouseIsOver = false;
    updateIcons();
}

void KivIconButtonComponent::mouseDown (const juce::MouseEvent& e)
{
    // A press drops the hover look, and it stays away until the pointer enters again.
    mouseIsOver = false;
    updateIcons();
    KivButton::mouseDown (e);
}

void KivIconButtonComponent::mouseUp (const juce::MouseEvent& e)
{
    updateIcons();
    KivButton::mouseUp (e);
}

void KivIconButtonComponent::buttonStateChanged()
{
    updateIcons();
}

void KivIconButtonComponent::resized()
{
    for (auto* icon : { offIcon.get(), onIcon.get(), hoverIcon.get() })
    {
        icon->setBounds (0, 0, getWidth(), getHeight());

        if (getWidth() > 0 && getHeight() > 0)
            icon->setTransformToFit (getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
    }
}

void KivIconButtonComponent::paintButton (juce::Graphics& g, bool, bool)
{
    // The constructor's colour has zero alpha, so no background is drawn until buttonColour
    // changes.
    if (buttonColour.getAlpha() == 0)
        return;

    g.setColour (mouseIsOver && isEnabled() ? buttonColour.brighter (0.1f) : buttonColour);
    g.fillRect (getLocalBounds());
}

void KivIconButtonComponent::setIconColour (juce::Colour c)
{
    const auto newOn = c.darker (0.4f);
    const auto newHover = c.brighter (0.4f);

    // The old colours are what replaceColour() searches for, so the members may be overwritten
    // only after the replacements.
    offIcon->replaceColour (offColour, c);
    onIcon->replaceColour (onColour, newOn);
    hoverIcon->replaceColour (hoverColour, newHover);

    offColour = c;
    onColour = newOn;
    hoverColour = newHover;
    repaint();
}

void KivIconButtonComponent::setOnIconColour (juce::Colour c)
{
    onIcon->replaceColour (onColour, c);
    onColour = c;
    repaint();
}
