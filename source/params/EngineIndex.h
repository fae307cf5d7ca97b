#pragma once

/** Positions in ParamHelper's tables of the values that the mirror converts
    specially and the engine reads per sample.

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
constexpr int numVoices = 4;
constexpr int polyMode = 5;
constexpr int filterCutoff = 7;
constexpr int filterResonance = 8;
constexpr int filterMode = 9;
constexpr int filterKeyboard = 10;
constexpr int filterEnvelope = 11;
constexpr int filterLayerA = 12; // + layer
constexpr int lfoPhase1 = 16; // + LFO
constexpr int globalVelocity = 19;
constexpr int portamentoTime = 20;
constexpr int sampleJitter = 24;

// The three LFOs, four parameters apart: rate, waveform, trigger, sync.
constexpr int lfoRate1 = 25;
constexpr int lfoWaveform1 = 26;
constexpr int lfoTrigger1 = 27;
constexpr int lfoSync1 = 28;
constexpr int lfoStride = 4;
constexpr int lfoRate2 = lfoRate1 + lfoStride, lfoWaveform2 = lfoWaveform1 + lfoStride, lfoSync2 = lfoSync1 + lfoStride;
constexpr int lfoRate3 = lfoRate2 + lfoStride, lfoWaveform3 = lfoWaveform2 + lfoStride, lfoSync3 = lfoSync2 + lfoStride;

// The three envelopes, five parameters apart: attack, hold, decay, sustain, release.
constexpr int ampEnvelopeBase = 37;
constexpr int filterEnvelopeBase = 42;
constexpr int modEnvelopeBase = 47;

// The converter section.
constexpr int sampleBits = 52;
constexpr int sampleSampleRate = 53;
constexpr int sampleHiss = 55;
constexpr int sampleSaturation = 56;
constexpr int resamplerMode = 58;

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
constexpr int layerStart = 14;
constexpr int layerEnd = 15;
constexpr int layerLoopStart = 17;
constexpr int layerLoopEnd = 18;
constexpr int layerDelay = 20;

// Parameters kept in the spare places of the layer blocks.
constexpr int ampCrush = 65;
constexpr int filterCrush = 66;
constexpr int modCrush = 67;
constexpr int oneShot = 68;
constexpr int lfoUnipolar1 = 86; // + LFO
constexpr int resonanceA = 107;   // + layer

// The global effects.
constexpr int eqEnabled = 143;
constexpr int eqFrequency = 144;
constexpr int eqAmount = 145;
constexpr int eqQ = 146;
constexpr int reverbOn = 147;
constexpr int reverbAmount = 148, reverbDelay = 149, reverbSize = 150, reverbLow = 151, reverbHigh = 152;
constexpr int delayOn = 153;
constexpr int delaySync = 154;
constexpr int delayAmount = 155;
constexpr int delayTime = 156;
constexpr int delayTimeSpread = 157, delaySpread = 158;
constexpr int delayDepth = 159, delayRate = 160, delayFeedback = 161, delayLow = 162, delayHigh = 163;

constexpr int masterTune = 164;
constexpr int bias = 165;
constexpr int parameterSource0 = 166; // "P1" to "P4"
constexpr int matrixAmount0 = 170;    // + slot
constexpr int velocityCurve = 182;
constexpr int effectHighPass = 183;
constexpr int chorusEnabled = 184, chorusOne = 185, chorusTwo = 186;
constexpr int pitchBendRange = 187;

constexpr int numValues = 246;

// The two parameters that hosts never see, after the host parameters.
constexpr int pitchWheel = 246;
constexpr int modulationWheel = 247;
constexpr int numParameters = 248;

constexpr int layerParameter (int layer, int offset) { return layerBlock + layerStride * layer + offset; }

// Sources of the modulation matrix, positions in ParamHelper::modulationSourceValues.
namespace source
{
constexpr int ampEnvelope = 0;
constexpr int filterEnvelope = 1;
constexpr int modEnvelope = 2;
constexpr int lfo1 = 3;
constexpr int velocity = 6;
constexpr int pitchWheel = 7;
constexpr int modWheel = 8;
constexpr int alternate = 9;
constexpr int random1 = 10;
constexpr int keyboard = 14;
constexpr int aftertouch = 15;
constexpr int one = 16;
constexpr int parameter1 = 17; // "P 1" to "P 4", set by the mirror from the four knobs
constexpr int mpe1 = 21;
constexpr int mpe2 = 22;
} // namespace source
} // namespace EngineIndex
