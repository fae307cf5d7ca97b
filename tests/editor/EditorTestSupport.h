#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

#include "widgets/KivColourScheme.h"
#include "widgets/KivLookAndFeel.h"

namespace editortest
{
/** The X display the test program started for itself (":N"), or empty when Xvfb could not start. */
juce::String startedDisplay();

/** The shared look-and-feel installed as default with the default scheme applied. */
KivLookAndFeel& useDefaultScheme();

/** The component painted alone into an image, as the window's renderer does:
    opaque over the background colour, or with alpha when that is transparent. */
juce::Image paint (juce::Component& component, juce::Colour background = juce::Colour (0xff000000));

/** A mouse event on the component at the position (component coordinates). */
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, int clicks = 1,
                          juce::ModifierKeys modifiers = {}, std::optional<juce::Point<float>> downPosition = {});

/** Folder under the build tree where pictures are kept. */
juce::File outputFolder();

/** Writes the image as PNG into the output folder. */
juce::File savePng (const juce::Image& image, const juce::String& name);

/** Channel-wise distance of two colours (alpha included). */
int colourDistance (juce::Colour a, juce::Colour b);

/** Whether any pixel of the rectangle is within the tolerance of the colour. */
bool regionContains (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 1);

/** The number of pixels of the rectangle within the tolerance of the colour. */
int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 1);

/** The smallest rectangle holding every pixel that differs from the colour by more than the tolerance. */
juce::Rectangle<int> boundsOfPixelsNot (const juce::Image& image, juce::Colour background, int tolerance = 8);
} // namespace editortest
