#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The program's own colour ids: the eight colours of the colour scheme, kept
    in the shared look-and-feel's colour table and looked up by every painter.
    There are no ids 94007 to 94009. */
namespace KivColourIds
{
constexpr int backgroundColourId = 94001;
constexpr int textColourId = 94002;
constexpr int borderColourId = 94003;
constexpr int sliderArcColourId = 94004;
constexpr int background2ColourId = 94005;
constexpr int waveformColourId = 94006;
constexpr int waveformBackgroundColourId = 94010;
constexpr int knobColourId = 94011;

constexpr int numSchemeColours = 8;

/** The ids in scheme order, the order of the settings keys and of the colour-scheme files. */
constexpr std::array<int, numSchemeColours> schemeOrder { backgroundColourId, textColourId, borderColourId,
                                                          sliderArcColourId, background2ColourId, waveformColourId,
                                                          waveformBackgroundColourId, knobColourId };

/** The default scheme, in scheme order. */
constexpr std::array<juce::uint32, numSchemeColours> defaultColours { 0xff191919, 0xffdadada, 0xffefefef, 0xffc03838,
                                                                      0xff3a3a3a, 0xfff6f6f6, 0xff272727, 0xff414141 };
} // namespace KivColourIds
