#pragma once

#include <juce_graphics/juce_graphics.h>

#include "common/XCapture.h"

namespace kivtest
{
/** The window's pixels as an opaque image, to keep as PNG beside the test output. */
inline juce::Image toImage (const WindowPixels& pixels)
{
    juce::Image image (juce::Image::RGB, juce::jmax (1, pixels.width), juce::jmax (1, pixels.height), true);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            image.setPixelAt (x, y, juce::Colour (pixels.at (x, y)));
    return image;
}
} // namespace kivtest
