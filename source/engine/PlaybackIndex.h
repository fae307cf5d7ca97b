#pragma once

#include "params/EngineIndex.h"

/** Positions in the parameter block's tables of the values that the sample players,
    the grains and the converter read per sample (besides those in
    EngineIndex). A test compares every constant with Params' index map.
*/
namespace PlaybackIndex
{
// Converter section.
constexpr int sampleJitter = 24;
constexpr int sampleBits = 52;
constexpr int sampleSampleRate = 53;
constexpr int sampleFilterOff = 54;
constexpr int sampleDacVolume = 57;
constexpr int bias = 165;
constexpr int sampleAdcQ = 180;
constexpr int sampleDacQ = 181;

// Offsets in a layer's block of 21 (EngineIndex::layerParameter).
constexpr int layerStretch = 5;
constexpr int layerLowPass = 10;
constexpr int layerHighPass = 11;
constexpr int layerStretchSize = 16;

// Four per-layer values each, layer A first.
constexpr int resonanceA = 107;
constexpr int grainPositionSpreadA = 198;
constexpr int grainPitchSpreadA = 202;
constexpr int grainDensityA = 206;
constexpr int grainStereoSpreadA = 210;
constexpr int grainWindowTypeA = 214;
constexpr int grainDirectionA = 218;
constexpr int grainRandomOctaveA = 222;
constexpr int modulationStretchA = 237;
constexpr int modulationStretchSizeA = 241;
} // namespace PlaybackIndex
