#pragma once

#include <juce_graphics/juce_graphics.h>

/** Colours and typeface name of the MPE controls. Constants: any thread. */
inline const juce::String defaultTypefaceName { "default" };
inline const juce::Colour mpeDarkColour { 0xff333333 };
inline const juce::Colour mpeLightColour { 0xffcccccc };
inline const juce::Colour mpeValueArcColour { 0xffcccccc };
