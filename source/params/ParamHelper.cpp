/*
 * Turns the parameter positions fed to it into the units the engine works in. Each accepted
 * position is kept raw in fedValues, converted into values (or into a dedicated field such as
 * lfoRates) and copied to modulatedValues as the starting point for modulation. Positions whose
 * meaning depends on tempo or a sync switch are converted again from the raw copy, since a
 * converted value cannot be fed through its curve twice. Matrix slots multiply their amount by the
 * range of their target, so a change of target or source recomputes the amounts and requests a
 * refresh.
 */
#include "params/ParamHelper.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "params/EngineIndex.h"
#include "params/FastMath.h"

namespace
{
// Host indexes are fixed by the layout; the mirror and the engine share one table of them.
namespace index = EngineIndex;

// Keeps the sign, so cube(2x - 1) turns a knob into a bipolar curve that is flat around its
// centre: 0.75 gives 0.125 and 0.25 gives -0.125.
float cube (float x)
{
    return x * x * x;
}

//==============================================================================
// The note-division tables. Numbers and names are looked up separately so that
// the engine's conversions never touch a string; the names are shared constants,
// so handing one out copies a reference and allocates nothing.
constexpr int numLfoDivisions = 32;
constexpr int numDelayDivisions = 18;

// Dotted steps multiply the plain rate by 4/3 (the rate of a dotted note would
// be 2/3 of it); the instrument has always done so and stored presets sound so.
constexpr double dotted = 1.3333333333;

// Multiplied by tempo / 15, the number of sixteenths per second. The "1/4" entry, 0.25, gives 120
// / 15 * 0.25 = 2 Hz at 120 BPM.
const double lfoDivisionFactors[numLfoDivisions] = {
    1.0 / 256.0, 1.0 / 240.0, 1.0 / 224.0, 1.0 / 208.0, 1.0 / 192.0, 1.0 / 176.0, 1.0 / 160.0, 1.0 / 144.0,
    1.0 / 128.0, 1.0 / 112.0, 1.0 / 96.0,  1.0 / 80.0,  1.0 / 64.0,  1.0 / 48.0,  1.0 / 32.0,  1.0 / 32.0 * dotted,
    0.046875,    0.0625,      0.0625 * dotted, 0.09375, 0.125,       0.125 * dotted, 0.1875,   0.25,
    0.25 * dotted, 0.375,     0.5,         0.5 * dotted, 0.75,       1.0,         dotted,      1.5,
};

// Same order as lfoDivisionFactors: one step indexes both tables, so an entry moved in one has to
// move in the other. The position of a step is also what a stored knob value selects.
const juce::String lfoDivisionNames[numLfoDivisions] = {
    "16/1", "15/1", "14/1", "13/1", "12/1", "11/1", "10/1", "9/1",  "8/1", "7/1",  "6/1",  "5/1",  "4/1",  "3/1",  "2/1",   "2/1D",
    "2/1T", "1/1",  "1/1D", "1/1T", "1/2",  "1/2D", "1/2T", "1/4",  "1/4D", "1/4T", "1/8",  "1/8D", "1/8T", "1/16", "1/16D", "1/16T",
};

// The triplet factors are two thirds of the plain ones as single-precision
// products (one float step below the exact value), as stored presets expect.
const float delayDivisionFactors[numDelayDivisions] = {
    7.5f, 4.9999995f, 11.25f, 15.0f, 9.999999f,   22.5f, 30.0f,  19.999998f, 45.0f,
    60.0f, 39.999996f, 90.0f, 120.0f, 79.99999f, 180.0f, 240.0f, 360.0f,      159.99998f,
};

// Runs parallel to delayDivisionFactors. The last two entries stand dotted before triplet, unlike
// the groups before them, and the factors follow that order.
const juce::String delayDivisionNames[numDelayDivisions] = {
    "1/16", "1/16T", "1/16D", "1/8", "1/8T", "1/8D", "1/4", "1/4T", "1/4D",
    "1/2",  "1/2T",  "1/2D",  "1/1", "1/1T", "1/1D", "2/1", "2/1D", "2/1T",
};

/** The LFO step that value selects, or -1. */
int lfoDivisionIndex (float value)
{
    // Rounds to the nearest of 32 steps spread over 0 to 1: 0.75 gives floor(23.25 + 0.5) = 23,
    // the "1/4" entry.
    const double step = std::floor (31.0 * (double) value + 0.5);
    // Written as a negated range test so that NaN, which fails every comparison, is refused before
    // the conversion to int.
    if (! (step >= 0.0 && step < (double) numLfoDivisions))
        return -1;
    return (int) step;
}

/** The delay step that value selects, or -1. */
int delayDivisionIndex (float value)
{
    // Rounds down, unlike the LFO steps, so the last step is reached only at the top of the knob:
    // 0.5 gives floor(8.5) = 8, "1/4D", and 1.0 gives 17.
    const double step = std::floor (17.0 * (double) value);
    if (! (step >= 0.0 && step < (double) numDelayDivisions))
        return -1;
    return (int) step;
}

/** Synced LFO rate in Hz; value kept when it selects no step. */
float lfoSyncedRate (float value, float tempo)
{
    const int step = lfoDivisionIndex (value);
    if (step < 0)
        return value;
    return (float) ((double) tempo / 15.0 * lfoDivisionFactors[step]);
}

/** Delay factor q (fraction of two seconds × tempo); value kept when it selects no step. */
float delaySyncedFactor (float value)
{
    const int step = delayDivisionIndex (value);
    if (step < 0)
        return value;
    // Still to be divided by the tempo: the "1/4" factor of 30 at 120 BPM is 0.25 of two seconds,
    // which is half a second.
    return delayDivisionFactors[step];
}
} // namespace

//==============================================================================
void delaySyncDivision (juce::String& text, float& value)
{
    // value comes in as a knob position and goes out as the table's factor, so the result must not
    // be passed in again. A position that selects no step empties the text and leaves value alone.
    const int step = delayDivisionIndex (value);
    if (step < 0)
    {
        text = {};
        return;
    }

    text = delayDivisionNames[step];
    value = delayDivisionFactors[step];
}

// value comes in as a knob position and goes out in Hz: 0.75 at 120 BPM becomes "1/4" and 2 Hz.
// Without a step the text is emptied and value stays.
void lfoSyncDivision (juce::String& text, float& value, float tempo)
{
    const int step = lfoDivisionIndex (value);
    if (step < 0)
    {
        text = {};
        return;
    }

    text = lfoDivisionNames[step];
    value = lfoSyncedRate (value, tempo);
}

//==============================================================================
void ParamSmoother::prepare (double rate)
{
    // time counts samples at 44.1 kHz; scaling it keeps the duration equal at other rates. A time
    // of 100 at 88200 Hz gives x = 200, factor = 1 / 201 and inverse = 0.005. Both time and rate
    // must be above zero for inverse to be finite, and the smoother restarts from 0.
    const double scaled = (double) time * rate / 44100.0;
    x = (float) scaled;
    factor = (float) (1.0 / (1.0 + scaled));
    inverse = (float) (1.0 / scaled);
    value = 0.0f;
}

//==============================================================================
ParamHelper::ParamHelper (float rate)
{
    for (int slot = 0; slot < numMatrixSlots; ++slot)
    {
        values[(size_t) (index::matrixAmount0 + slot)] = 0.5f;
        // -1 means no target; the range checks before each use of modulationRanges skip such a
        // slot.
        matrixTargets[(size_t) slot] = (int16_t) -1;
        matrixSources[(size_t) slot] = (int16_t) 0;
        matrixAmounts[(size_t) slot] = 0.5f;
        matrixEffectiveAmounts[(size_t) slot] = 0.0f;
    }

    // The span of one unit of matrix amount at each target, in the target's own units.
    modulationRanges.fill (1.0f);
    for (int rateIndex : { index::lfoRate1, index::lfoRate2, index::lfoRate3 })
        modulationRanges[(size_t) rateIndex] = 200.0f;
    // Half of the 36100 span that parameterChanged gives this parameter.
    modulationRanges[(size_t) index::sampleSampleRate] = 18050.0f;
    for (int block = 0; block < 4; ++block)
    {
        const int start = index::layerBlock + index::layerStride * block;
        modulationRanges[(size_t) (start + index::layerTranspose)] = 24.0f;
        modulationRanges[(size_t) (start + index::layerTune)] = 24.0f;
    }
    modulationRanges[(size_t) index::eqFrequency] = 15000.0f;
    modulationRanges[(size_t) index::eqQ] = 2.0f;
    modulationRanges[(size_t) index::masterTune] = 12.0f;

    sampleRate = rate;
    for (auto& smoother : smoothers)
        smoother.prepare ((double) rate);
}

ParamHelper::~ParamHelper() = default;

//==============================================================================
void ParamHelper::parameterChanged (int k, float x)
{
    // A value that is not a number would poison the engine's tables (and the
    // conversions to whole numbers); it counts as no change.
    if (! std::isfinite (x))
        return;

    // k indexes the arrays below directly, so an index outside them is dropped before anything is
    // stored.
    if (k < 0 || k >= numValues)
        return;

    // The raw position is stored before any conversion, because updateDelayTime and
    // refreshTempoSyncedValues are fed from it later.
    fedValues[(size_t) k] = x;
    // A reference to the slot itself: helpers that write values[k] also change what the last line
    // of this method copies.
    auto& value = values[(size_t) k];

    switch (k)
    {
        case index::volume:
            // Unity lies at the middle of the knob: 0.5 gives 1 and 1.0 gives 4.
            value = 4.0f * x * x;
            break;

        case index::portamentoMode:
        case index::filterMode:
            value = (float) truncateToInt (x + 0.5f);
            break;

        case index::filterKeyboard:
        case index::masterTune:
            value = 2.0f * x - 1.0f;
            break;

        case index::filterEnvelope:
            value = cube (2.0f * x - 1.0f);
            break;

        case index::filterLayerA:
        case index::filterLayerA + 1:
        case index::filterLayerA + 2:
        case index::filterLayerA + 3:
        case index::layerBlock + index::layerEnabled:
        case index::layerBlock + index::layerStride + index::layerEnabled:
        case index::layerBlock + 2 * index::layerStride + index::layerEnabled:
        case index::layerBlock + 3 * index::layerStride + index::layerEnabled:
            // Stored first, because updateFilterLayerFlags reads the routing and enable switches
            // back from values.
            value = x;
            updateFilterLayerFlags();
            break;

        case index::lfoRate1:
        case index::lfoSync1:
            // The slot keeps the raw position; the rate in Hz goes to lfoRates. Moving either the
            // rate or the sync switch recomputes it, as both decide the result.
            value = x;
            updateLfo1Rate();
            break;

        case index::lfoRate2:
        case index::lfoSync2:
            value = x;
            updateLfo2Rate();
            break;

        case index::lfoRate3:
        case index::lfoSync3:
            value = x;
            updateLfo3Rate();
            break;

        case index::lfoWaveform1:
            // Rounded to a whole number and kept in lfoWaveforms; the parameter's slot in values
            // is not written.
            lfoWaveforms[0] = truncateToInt (x + 0.5f);
            break;
        case index::lfoWaveform2:
            lfoWaveforms[1] = truncateToInt (x + 0.5f);
            break;
        case index::lfoWaveform3:
            lfoWaveforms[2] = truncateToInt (x + 0.5f);
            break;

        // Attack, hold, decay and release of the three envelopes; the sustains are linear.
        case 37: case 38: case 39: case 41:
        // The gaps at 40, 45 and 50 are the sustains, which reach the default branch and stay
        // linear. The fourth power gives fine control at the short end: 0.5 becomes 0.0625.
        case 42: case 43: case 44: case 46:
        case 47: case 48: case 49: case 51:
        case index::effectHighPass:
            value = (x * x) * (x * x);
            break;

        case index::sampleBits:
            // The highest number that 4 to 16 bits can hold: x = 0 gives 15, 0.5 gives 2^10 - 1 =
            // 1023 and 1 gives 65535.
            value = (float) truncateToInt (std::pow (2.0, std::floor (12.0 * (double) x + 4.0)) - 1.0);
            break;

        case index::sampleSampleRate:
            value = std::floor (36100.0f * x + 8000.0f);
            break;

        case index::sampleHiss:
            value = 0.5f * x + 0.5f;
            break;

        case index::sampleSaturation:
        {
            // The 0.05 keeps the drive above zero for x from 0 to 1, and so the divisor of
            // saturationGain as well.
            const float drive = 2.0f * cube (x) + 0.05f;
            value = drive;

            // The reciprocal of the saturation curve a (a² + 3|a| + 6) / (|a|³ + 3a² + 6|a| + 12)
            // at the stage's drive a keeps the level steady as the drive rises.
            const float a = 2.0f * drive;
            const float m = std::abs (a);
            // At x = 0, a is 0.1 and the gain about 20; at x = 1, a is 4.1 and the gain about
            // 1.08.
            saturationGain = (m * m * m + 3.0f * a * a + 6.0f * m + 12.0f) / (a * (a * a + 3.0f * m + 6.0f));
            break;
        }

        case index::resamplerMode:
            break;

        case index::resonanceA:
        case index::resonanceA + 1:
        case index::resonanceA + 2:
        case index::resonanceA + 3:
            // log2 (1 + 499x) / log2 500: a resonance that opens quickly near zero.
            value = fastLog2 (499.0f * x + 1.0f) * 0.11153598f;
            break;

        case index::eqFrequency:
            // Squared so that the low frequencies get more of the knob: 0 gives 40, 0.5 gives 3780
            // and 1 gives 15000.
            value = 14960.0f * x * x + 40.0f;
            break;

        case index::eqAmount:
            value = x;
            break;

        case index::delaySync:
        {
            // Has to precede updateDelayTime, which reads the switch from values.
            value = x;
            // Switching sync changes what the delay-time knob means, so the time
            // follows at once rather than at the knob's next move.
            updateDelayTime (fedValues[(size_t) index::delayTime]);
            // The copy at the end of the method covers only the sync switch's own slot, so the
            // delay time's is made here.
            modulatedValues[(size_t) index::delayTime] = values[(size_t) index::delayTime].load();
            break;
        }

        case index::eqQ:
            // Runs backwards: x = 0 gives 2.0 and x = 1 gives 0.1.
            value = (float) (1.9 * (1.0 - (double) x) + 0.1);
            break;

        case index::sampleJitter:
        case index::reverbAmount:
        case index::reverbDelay:
        case index::reverbHigh:
        case index::delayLow:
        case index::delayHigh:
            value = x * x;
            break;

        case index::reverbSize:
            // (20 - 20^(1 - x)) / 19: 0 at x = 0, 1 at x = 1.
            value = 1.0526316f - 0.05263158f * std::exp (2.9957323f - 2.9957323f * x);
            break;

        case index::reverbLow:
            value = (float) (0.9 * (double) x * (double) x + 0.1);
            break;

        case index::delayTime:
            // Writes values[delayTime], the slot that value refers to, so the final copy picks up
            // the converted time.
            updateDelayTime (x);
            break;

        case index::delayDepth:
        {
            // At most nine tenths of the shortest delay time in updateDelayTime: at 48 kHz and x =
            // 1 it is 0.9 * 0.5 * 480 / 48000 = 0.0045, against a minimum of 0.005.
            const float rate = currentSampleRate();
            value = 0.9f * (0.5f * x * x) * std::floor (0.01f * rate + 0.5f) / rate;
            break;
        }

        case index::delayRate:
            value = (float) (24.99 * (double) x * (double) x + 0.01);
            break;

        case index::bias:
            value = 0.9f * x + 0.1f;
            break;

        case index::parameterSource0:
        case index::parameterSource0 + 1:
            // The first two of these sources run from 0 to 1, the next two from -1 to 1. The
            // result goes to the source table and not to the parameter's slot in values.
            modulationSourceValues[(size_t) (index::source::parameter1 + k - index::parameterSource0)] = x;
            break;

        case index::parameterSource0 + 2:
        case index::parameterSource0 + 3:
            modulationSourceValues[(size_t) (index::source::parameter1 + k - index::parameterSource0)] = 2.0f * x - 1.0f;
            break;

        default:
            // The four layers repeat the same layout, so the remainder by the stride gives the
            // offset within a layer. Its enable switches never get here, having cases of their own
            // above. What belongs to neither block is kept unconverted.
            if (k >= index::matrixAmount0 && k < index::matrixAmount0 + numMatrixSlots)
                setMatrixAmount (k - index::matrixAmount0, x);
            else if (k >= index::layerBlock && k < index::layerBlock + 4 * index::layerStride)
                convertLayerValue ((k - index::layerBlock) % index::layerStride, value, x);
            else
                value = x;
            break;
    }

    // Publishes the unmodulated value as the starting point, replacing whatever modulated value
    // stood there.
    modulatedValues[(size_t) k] = value.load();
}

void ParamHelper::convertLayerValue (int offset, RelaxedAtomic<float>& value, float x)
{
    switch (offset)
    {
        case index::layerTranspose:
            // Rounds 48x - 24 to the nearest whole step from -24 to 24: 0.5 gives floor(0.5) = 0
            // and 0.75 gives floor(12.5) = 12.
            value = std::floor (48.0f * x - 23.5f);
            break;

        case index::layerVolume:
            value = 4.0f * x * x;
            break;

        case index::layerTune:
            // Rounded before 24 is taken off, while the number is still positive, so that cutting
            // the fraction rounds to nearest: 0.25 gives 12 - 24 = -12.
            value = (float) ((double) truncateToInt (48.0f * x + 0.5f) - 24.0);
            break;

        case index::layerFineTune:
            value = 2.0f * x - 1.0f;
            break;

        case index::layerStart:
        case index::layerEnd:
        case index::layerLoopStart:
        case index::layerLoopEnd:
            // Zone positions live in the zones; only their modulation reaches the engine.
            value = 0.0f;
            break;

        case index::layerDelay:
            value = x * x;
            break;

        case index::layerPan:
        default:
            value = x;
            break;
    }
}

// The slot is not checked here; the caller keeps it within the matrix. The raw position stays in
// values, and the curve puts zero at the knob's centre.
void ParamHelper::setMatrixAmount (int slot, float x)
{
    const auto s = (size_t) slot;
    values[(size_t) (index::matrixAmount0 + slot)] = x;
    matrixAmounts[s] = cube (2.0f * x - 1.0f);

    const int target = matrixTargets[s];
    // A slot without a target has no range to scale by; its effective amount is worked out when
    // setMatrixTarget gives it one.
    if (target >= 0 && target < numValues)
        matrixEffectiveAmounts[s] = matrixAmounts[s] * modulationRanges[(size_t) target];
}

//==============================================================================
void ParamHelper::updateModulationAmounts()
{
    for (size_t slot = 0; slot < (size_t) numMatrixSlots; ++slot)
    {
        const int target = matrixTargets[slot];
        if (target >= 0 && target < numValues)
            matrixEffectiveAmounts[slot] = matrixAmounts[slot] * modulationRanges[(size_t) target];
    }
}

// Puts every parameter back to its unmodulated value and clears the offsets, so that one which a
// slot no longer targets does not keep its last modulation. The refresh is requested last, once
// the amounts match the new slots.
void ParamHelper::applyMatrixSlotEdit()
{
    for (size_t k = 0; k < (size_t) numValues; ++k)
    {
        modulatedValues[k] = values[k].load();
        modulationOffsets[k] = 0.0f;
    }

    updateModulationAmounts();
    matrixRefreshRequest = true;
}

void ParamHelper::setMatrixTarget (int slot, int target)
{
    if (slot < 0 || slot >= numMatrixSlots)
        return;

    // Anything below -1 becomes -1, no target; anything too high becomes the last value index.
    matrixTargets[(size_t) slot] = (int16_t) juce::jlimit (-1, numValues - 1, target);
    applyMatrixSlotEdit();
}

void ParamHelper::setMatrixSource (int slot, int source)
{
    if (slot < 0 || slot >= numMatrixSlots)
        return;

    matrixSources[(size_t) slot] = (int16_t) juce::jlimit (0, numModulationSources - 1, source);
    applyMatrixSlotEdit();
}

//==============================================================================
void ParamHelper::updateLfo1Rate()
{
    updateLfoRate (0, index::lfoRate1, index::lfoSync1);
}

void ParamHelper::updateLfo2Rate()
{
    updateLfoRate (1, index::lfoRate2, index::lfoSync2);
}

void ParamHelper::updateLfo3Rate()
{
    updateLfoRate (2, index::lfoRate3, index::lfoSync3);
}

void ParamHelper::updateLfoRate (int lfo, int rateIndex, int syncIndex)
{
    // Still the raw knob position, as parameterChanged stores it. Free running, 0.5 gives 200 *
    // 0.125 = 25 Hz; synced, the position selects a step of the division table.
    const float x = values[(size_t) rateIndex];

    if (values[(size_t) syncIndex] <= 0.5f)
        lfoRates[(size_t) lfo] = 200.0f * cube (x);
    else
        lfoRates[(size_t) lfo] = lfoSyncedRate (x, tempo);
}

void ParamHelper::updateDelayTime (float x)
{
    // The shortest delay is 10 ms (the line's own latency), as a fraction of
    // the two seconds that a delay time of 1 stands for.
    const double rate = (double) currentSampleRate();
    // Rounded to whole samples: at 44.1 kHz 441 samples, or 441 * 0.5 / 44100 = 0.005 of the
    // two-second unit.
    const auto minimum = (float) (std::floor (0.01 * rate + 0.5) * 0.5 / rate);

    float a;
    if (values[(size_t) index::delaySync] <= 0.5f)
    {
        // The minimum is added as an offset, so the bottom of the knob gives the shortest delay: 0
        // gives 0.005, and 0.5 gives 0.125 + 0.005 = 0.13, or 0.26 seconds.
        const float y = cube (x) + minimum;
        a = y > 1.0f ? 1.0f : std::max (minimum, y);
    }
    else
    {
        a = delaySyncedFactor (x) / tempo;
    }

    // Slow tempos can ask for more than the two seconds that 1 stands for: "2/1" at 60 BPM is 240
    // / 60 = 4 and is held at 1.
    values[(size_t) index::delayTime] = a > 1.0f ? 1.0f : std::max (minimum, a);
}

// Uses the tempo as it now stands, so tempo must be set before the call. It starts from the fed
// positions because values[delayTime] is already converted and would be cubed a second time. Each
// result is copied to modulatedValues, as parameterChanged would do.
void ParamHelper::refreshTempoSyncedValues()
{
    const auto currentValue = [this] (int k) { return fedValues[(size_t) k].load(); };

    updateDelayTime (currentValue (index::delayTime));
    modulatedValues[(size_t) index::delayTime] = values[(size_t) index::delayTime].load();

    // The raw position goes back into the slot first, because updateLfo1Rate reads it from there.
    values[(size_t) index::lfoRate1] = currentValue (index::lfoRate1);
    updateLfo1Rate();
    modulatedValues[(size_t) index::lfoRate1] = values[(size_t) index::lfoRate1].load();

    values[(size_t) index::lfoRate2] = currentValue (index::lfoRate2);
    updateLfo2Rate();
    modulatedValues[(size_t) index::lfoRate2] = values[(size_t) index::lfoRate2].load();

    values[(size_t) index::lfoRate3] = currentValue (index::lfoRate3);
    updateLfo3Rate();
    modulatedValues[(size_t) index::lfoRate3] = values[(size_t) index::lfoRate3].load();
}

//==============================================================================
void ParamHelper::updateFilterLayerFlags()
{
    bool any = false;
    bool all = true;

    for (int block = 0; block < 4; ++block)
    {
        const bool routed = values[(size_t) (index::filterLayerA + block)] > 0.5f;
        const bool enabled = values[(size_t) (index::layerBlock + index::layerStride * block + index::layerEnabled)] > 0.5f;
        // A layer counts only when it is both routed to the filter and enabled. With two of four
        // on, both flags are true; with all four on, only filterLayerAny is; with none, only
        // filterLayerNotAll.
        const bool on = routed && enabled;
        any = any || on;
        all = all && on;
    }

    filterLayerAny = any;
    filterLayerNotAll = ! all;
}

float ParamHelper::currentSampleRate() const
{
    // Read once, so that the test and the result use the same number. Callers divide by it, hence
    // 44100 in place of a rate that is not positive.
    const float rate = sampleRate;
    return rate > 0.0f ? rate : 44100.0f;
}

//==============================================================================
int ParamHelper::layerTranspose (int layer) const
{
    // Reads the converted, unmodulated value, which is already whole. A layer outside 0 to 3 is
    // answered with the nearest one.
    return truncateToInt (values[(size_t) EngineIndex::layerParameter (std::clamp (layer, 0, 3), EngineIndex::layerTranspose)].load());
}

void ParamHelper::setLastTouched (int k)
{
    // An index outside the parameters leaves the previous one in place.
    if (k >= 0 && k < numParameters)
        lastTouchedIndex = k;
}
