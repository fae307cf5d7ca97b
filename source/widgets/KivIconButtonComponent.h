#pragma once

#include "widgets/KivButton.h"

/** An SVG icon in three recoloured copies (off, on, and hover above off),
    with an optional background. The icon's opaque black is what takes the
    colours; each colour member holds the colour its image shows now, because a
    recolouring looks for it.

    Thread contract: message thread.
*/
class KivIconButtonComponent : public KivButton
{
public:
    KivIconButtonComponent (const juce::String& svgText, juce::Colour onColour, juce::Colour offColour, bool momentary);
    ~KivIconButtonComponent() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void enablementChanged() override {}
    void resized() override;
    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;
    void buttonStateChanged() override;

    /** Off image c, on image c darker by 0.4, hover image c brighter by 0.4. */
    void setIconColour (juce::Colour c);

    /** Recolours the on image alone, from the colour it shows now. */
    void setOnIconColour (juce::Colour c);

    /** Shows the images that match hover and toggle state, then repaints. */
    void updateIcons();

    juce::Colour getOffColour() const { return offColour; }
    juce::Colour getOnColour() const { return onColour; }
    juce::Colour getHoverColour() const { return hoverColour; }

private:
    std::unique_ptr<juce::Drawable> offIcon, hoverIcon, onIcon;
    juce::Colour hoverColour, onColour;
    bool mouseIsOver = false;
    juce::Colour offColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivIconButtonComponent)
};
