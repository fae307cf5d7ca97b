#pragma once

/** Positions in ParamHelper's tables of the values that the engine reads per
    sample.

    A table position is the parameter's host index, which is fixed for good
    (hosts store automation by it), so the engine can name them as constants and
    never look an identifier up while rendering. A test compares every constant
    with Params' index map.
*/
namespace EngineIndex
{
constexpr int volume = 1;
constexpr int portamentoMode = 2;
constexpr int portamentoIntensity = 3;
constexpr int filterCutoff = 7;
constexpr int filterResonance = 8;
constexpr int filterMode = 9;
constexpr int filterKeyboard = 10;
constexpr int filterEnvelope = 11;
constexpr int filterLayerA = 12; // + layer
constexpr int lfoPhase1 = 16; // + LFO
constexpr int globalVelocity = 19;
constexpr int portamentoTime = 20;

// The three LFOs, four parameters apart.
constexpr int lfoRate1 = 25;
constexpr int lfoTrigger1 = 27;
constexpr int lfoStride = 4;

// The three envelopes, five parameters apart: attack, hold, decay, sustain, release.
constexpr int ampEnvelopeBase = 37;
constexpr int filterEnvelopeBase = 42;
constexpr int modEnvelopeBase = 47;

constexpr int sampleHiss = 55;
constexpr int sampleSaturation = 56;

// The layers' blocks of 21, layer A first.
constexpr int layerBlock = 59;
constexpr int layerStride = 21;
constexpr int layerEnabled = 0;
constexpr int layerTranspose = 2;
constexpr int layerVolume = 3;
constexpr int layerPan = 4;
constexpr int layerStretch = 5;
constexpr int layerTune = 12;
constexpr int layerFineTune = 13;
constexpr int layerDelay = 20;

// Parameters kept in the spare places of the layer blocks.
constexpr int ampCrush = 65;
constexpr int filterCrush = 66;
constexpr int modCrush = 67;
constexpr int oneShot = 68;
constexpr int lfoUnipolar1 = 86; // + LFO

constexpr int masterTune = 164;
constexpr int matrixAmount0 = 170; // + slot
constexpr int velocityCurve = 182;

constexpr int numValues = 246;

constexpr int layerParameter (int layer, int offset) { return layerBlock + layerStride * layer + offset; }
} // namespace EngineIndex
