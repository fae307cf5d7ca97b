#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Drawing routines the widgets and panels share: the standard font, the
    control background colour, the titled section panel and the text setter
    that falls back to a font naming no typeface for non-Latin text.

    Panels hold one as a plain member so that drawSectionPanel looks colours up
    through a component; it is never shown.

    Thread contract: message thread.
*/
class KivGraphicHelper : public juce::Component
{
public:
    KivGraphicHelper() = default;
    ~KivGraphicHelper() override;

    /** The typeface name the callers pass for the program's own face. */
    static const juce::String defaultTypefaceName;

    /** A font of the given point size: its em is `height` pixels in the face the name resolves to. */
    static juce::Font getFont (float height, int styleFlags, const juce::String& typefaceName);

    /** Background interpolated 10 % toward text, read from the shared look-and-feel on every call. */
    static juce::Colour getControlBackgroundColour();

    /** Fills (0, y, width, height); with a title also the 28-pixel title strip and
        the title, centred when width equals centredTitleWidth. Leaves titleColour set. */
    void drawSectionPanel (juce::Graphics& g, const juce::String& title, int y, int width, int height,
                           int centredTitleWidth, juce::Colour titleColour);

    /** Draws an image that was drawn at the screen's pixel scale over
        (0, 0, width, height). Where it meets the screen pixel for pixel it is
        copied whole pixels, rather than resampled: the editor's scale puts
        components at fractions of a pixel, and resampling a cache of a
        large screen's wave or key grid at every paint costs tens of
        milliseconds. */
    static void drawScreenImage (juce::Graphics& g, const juce::Image& image, int width, int height);

    /** Sets the text; a code point outside Latin and the punctuation and currency
        block switches the whole text to a font naming no typeface. */
    static void setTextWithFallbackFont (juce::AttributedString& target, const juce::String& text, const juce::Font& font);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivGraphicHelper)
};
