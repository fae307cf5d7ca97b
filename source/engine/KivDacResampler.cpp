#include "engine/KivDacResampler.h"

#include <algorithm>
#include <cmath>


#include "params/FastMath.h"
#include "engine/SincTapLanes.h"
#include "engine/KivResampler.h"
#include "engine/LayerSamplePlayer.h"
#include "engine/PlaybackIndex.h"
#include "engine/VoiceModulation.h"
#include "samples/MappedSample.h"
#include "samples/SampleRates.h"

namespace
{
namespace ix = PlaybackIndex;

constexpr float lowestStep = 0.006666667f;
constexpr float linearGain = 1.248f;

/** The rate a zone plays at: none (0) or not a number plays at 44.1 kHz;
    above the highest rate a sample may have (the loader refuses such a
    sample), at that rate. */
float playedRate (const MappedSample& zone)
{
    const float rate = zone.sampleRate;
    if (! (rate > 0.0f))
        return 44100.0f;
    return std::min (rate, (float) SampleRates::highest);
}

/** n / d as the float division gives it, from 1 / d worked out in double
    beforehand: the product n (1 / d) in double lies within 2^-52 of the
    quotient, and no quotient of two floats other than a float itself comes
    nearer than 2^-49 to a point halfway between two floats, so the product
    rounds to the quotient's float. */
float quotient (float n, double inverseOfD)
{
    return (float) ((double) n * inverseOfD);
}

float clampFloat (float x, float low, float high)
{
    if (std::isnan (x))
        return low;
    return x < low ? low : (x > high ? high : x);
}

/** The zeroth-order modified Bessel function, summed until a term falls below
    1e-6 of the sum. */
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k)
    {
        const double factor = x / (2.0 * k);
        term *= factor * factor;
        sum += term;
        if (term < 1e-6 * sum)
            break;
    }
    return sum;
}

/** fastSin (x) / x for x from 0 to 4 pi (the largest |x| of a tap: cutoff 0.5,
    four taps from the centre), sampled at 4096 intervals and read with linear
    interpolation: within about 1e-6 of the formula, without its eight sines
    and divisions per frame. fastSin is odd, so |x| serves both sides. Built
    while the program loads, never on the audio thread. */
struct SincTable
{
    static constexpr int intervals = 4096;
    static constexpr float range = 12.566371f; // 4 pi
    static constexpr float scale = (float) intervals / range;

    SincTable()
    {
        for (int i = 1; i <= intervals + 1; ++i)
        {
            const float x = (float) i * (range / (float) intervals);
            values[i] = fastSin (x) / x;
        }
        // The formula's limit at 0 (about 0.99878; the tap at exactly 0 is 1
        // and taken apart).
        values[0] = 2.0f * values[1] - values[2];
    }

    float values[intervals + 2] {};
};

const SincTable sincTable;

/** A Kaiser window (beta 10) over 256 points centred on point 128, its values
    held to 16-bit steps as the hardware's table was; zero from point 256 on.
    One for every converter (they read it side by side each sample), built
    while the program loads. */
struct KaiserWindow
{
    static constexpr int length = 256;

    KaiserWindow()
    {
        const double norm = besselI0 (10.0);
        for (int i = 0; i <= length; ++i)
        {
            const double r = (double) (i - 128) / 128.0;
            const double v = i == length ? 0.0 : besselI0 (10.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / norm;
            values[i] = (float) ((double) (int) (v * 65534.0 + 0.5) * 32769.0 * 4.656612873077393e-10);
        }
    }

    float values[320] {};
};

const KaiserWindow kaiserWindow;

/** The eight weights (sinc times window) of the "S 1000" frame per phase at
    the fixed cutoff, as lanes::s1000TableFrame reads them. Built while the
    program loads, after the window. */
struct S1000Weights
{
    S1000Weights() { lanes::buildS1000Weights (values, kaiserWindow.values, fixedOmega); }

    static constexpr float fixedOmega = 6.2831855f * 0.5f;
    alignas (64) float values[lanes::s1000WeightCount] {};
};

const S1000Weights s1000Weights;

/** The polyphase tables of the "S 1000" frame at a ladder of cutoffs, for
    the frames that follow the step (decimating, steps from 1 to 4): 129
    tables, omega from pi / 4 to pi in equal steps, each read with its
    neighbour and blended (lanes::s1000CutoffTableFrame). About 0.7 MB,
    shared by every converter, built while the program loads. */
struct S1000CutoffTables
{
    static constexpr int intervals = 128;
    static constexpr float lowestOmega = 0.78539819f; // pi / 4: a step of 4
    static constexpr float omegaInterval = (3.1415927f - lowestOmega) / (float) intervals;

    S1000CutoffTables()
    {
        for (int j = 0; j <= intervals; ++j)
            lanes::buildS1000CutoffTable (values + j * lanes::s1000CutoffTableFloats, kaiserWindow.values,
                                          lowestOmega + (float) j * omegaInterval);
    }

    alignas (64) float values[(intervals + 1) * lanes::s1000CutoffTableFloats] {};
};

const S1000CutoffTables s1000CutoffTables;
} // namespace

KivDacResampler::KivDacResampler (const VoiceModulation* p, LayerSamplePlayer& layerPlayer, uint32_t seed)
    : params (p), player (layerPlayer), bound (layerPlayer), input (layerPlayer)
{
    jitterState = seed == 0u ? 16807u : seed * 16807u;
    s1000Request = { { 0.0f, 0.0f, sincTable.values, SincTable::scale, SincTable::intervals, false },
                     kaiserWindow.values,
                     historyS1000Left,
                     historyS1000Right,
                     s1000Weights.values };
    s1000FormulaFrame = lanes::s1000Frame();
    s1000TableFrame = lanes::s1000TableFrame();
    s1000CutoffTableFrame = lanes::s1000CutoffTableFrame();
}

void KivDacResampler::setSampleRate (float rate)
{
    hostRate = rate > 0.0f ? rate : 44100.0f;
    filter.setSampleRate (hostRate);
}

float KivDacResampler::value (int index) const
{
    return params->modulated (index);
}

void KivDacResampler::updateLevels()
{
    const float v = value (ix::sampleDacVolume);
    if (v != lastLevelValue)
    {
        lastLevelValue = v;
        const float v2 = v * v;
        level = clampFloat (0.999f * v2 * v2 * v2 + 0.001f, 0.001f, 1.0f);
        muLawInverse = 1.0 / (double) (32768.0f * level);
        emuInverse = 1.0 / (double) (8000.0f * level);
    }
    jitter = clampFloat (value (ix::sampleJitter), 0.0f, 1.0f);
    bias = clampFloat (value (ix::bias), 0.05f, 1.0f);
}

void KivDacResampler::updateRates()
{
    // "Clean" and "S 1000" run at the zone's own rate for the whole note, as
    // they start: the S 1000 played its samples at their recorded rate
    // through its interpolator and had no rate to choose, and the octave
    // that the note start chose from the zone's rate must keep matching the
    // step. Only "Variable", "AM6070" and "Emu II" follow "samplesamplerate";
    // "Linear" has no converter and reads at the zone's rate (its refills
    // never come here).
    const float zoneRate = playedRate (*zone);
    const bool ownRate = mode == 1 || mode == 4 || mode == 5;
    converterRate = ownRate ? zoneRate : clampFloat (value (ix::sampleSampleRate), 8000.0f, 44100.0f);
    hostPerConverter = hostRate / converterRate;
    converterPerHost = 1.0 / (double) hostPerConverter;
    inputStep = zoneRate / converterRate;
}

void KivDacResampler::startNote (MappedSample* newZone, float ratio, int newMode)
{
    zone = newZone;
    mode = newMode >= 0 && newMode <= 5 ? newMode : 0;
    refillCounter = 0;
    updateLevels();
    updateRates();

    startPitchRatio = ratio;
    const float h = ratio / hostPerConverter;
    decimating = h > 1.0f;
    step = std::max (h, lowestStep);
    stretchSpeed = 1.0f;

    // A step of 3 or more reads 2^octave player frames per converter frame
    // (at most 32) and divides the step by the same factor.
    int octave = 0;
    const int whole = truncateToInt (step);
    if (whole >= 3 && mode != 1)
    {
        int log2 = 0;
        while (log2 < 5 && (2 << log2) <= whole)
            ++log2;
        octave = log2;
    }

    player.startNote (zone, octave);
    input.startNote (zone, octave);
    designedInputOctaves = 0;
    playerStep = inputStep;
    linearBehind = 0.0f;
    linearDoublings = 0;
    linearPrevious[0] = linearPrevious[1] = linearCurrent[0] = linearCurrent[1] = 0.0f;
    bound.startNote (octave, player.getStretchMode() == LayerSamplePlayer::grain);

    queuedCount = queueRead = 0;
    phase = 0.0f;
    filter.reset();
    history.clear();
    for (int i = 0; i < 16; ++i)
        historyS1000Left[i] = historyS1000Right[i] = 0.0f;
    historyS1000Start = 0;
    s1000Request.historyLeft = historyS1000Left;
    s1000Request.historyRight = historyS1000Right;
    s1000Step = -1.0f;
    s1000FormulaFrame = lanes::s1000Frame();
    s1000TableFrame = lanes::s1000TableFrame();
    s1000CutoffTableFrame = lanes::s1000CutoffTableFrame();
    frameUnfinished = false;
    pitchRatio = startPitchRatio = ratio;
}

float KivDacResampler::nextJitter()
{
    jitterState *= 16807u;
    return (float) (int32_t) jitterState * 4.656612873e-10f;
}

float KivDacResampler::muLaw (int v) const
{
    // G.711 mu-law: a biased magnitude, its exponent from the highest of bits
    // 14 to 7, four bits of mantissa; decoded back to the linear value.
    const int m = std::min (std::abs (v), 32635) + 132;
    int exponent = 7;
    while (exponent > 0 && (m & (0x80 << exponent)) == 0)
        --exponent;
    const int mantissa = (m >> (exponent + 3)) & 15;
    return (float) ((((mantissa << 3) + 132) << exponent) - 132);
}

void KivDacResampler::prepareCode()
{
    // The word length, read once per refill (nothing on the audio thread
    // moves it within one).
    levelsDivisor = std::max (value (ix::sampleBits) * 0.5f, 1.0f);
}

KivDacResampler::Frame KivDacResampler::code (Frame frame)
{
    if (mode == 0 || mode == 5)
    {
        // Truncation toward zero to the levels of the word length, both
        // channels side by side (the value stays far inside the int range:
        // |x| below a few units; a lane outside it, or not a number, is 0).
        const Frame d (levelsDivisor);
        const Frame scaled = frame * d;
        const Frame truncated = xsimd::batch_cast<float> (xsimd::batch_cast<int32_t> (scaled));
        return xsimd::select (xsimd::abs (scaled) < Frame (2.0e9f), truncated / d, Frame (0.0f));
    }

    float left, right;
    converterlanes::split (frame, left, right);
    return converterlanes::frameOf (codeSample (left, 0), codeSample (right, 1));
}

float KivDacResampler::codeSample (float x, int channel)
{
    switch (mode)
    {
        case 2:
        {
            const int v = truncateToInt (x * 32768.0f * level);
            const float decoded = muLaw (v);
            return quotient (v < 0 ? -decoded : decoded, muLawInverse); // / (32768 level)
        }

        case 3:
        {
            int& previous = filter.emuPrevious[channel];
            const int q = truncateToInt (x * 8192.0f * level);
            const int d = truncateToInt ((double) (bias * 0.99999f) * ((double) q - (double) previous));
            if (d != 0)
            {
                const float decoded = muLaw (d);
                previous = truncateToInt ((double) previous + (d >= 1 ? decoded : -decoded));
            }
            // The coder's gain of 8192 / 8000 is part of the model's sound.
            float y = quotient ((float) previous, emuInverse); // / (8000 level)
            if (y > 0.0f)
                y *= 1.0f + 0.002f * pitchRatio;
            return y;
        }

        default:
            return x;
    }
}

void KivDacResampler::emit (Frame frame, float dacQ)
{
    if (! frameUnfinished && decimating)
        frame = filter.process (frame);

    while (phase <= 1.0f && queuedCount < queueCapacity)
    {
        Frame out = history.blend (phase, dacQ);
        if (! decimating)
            out = filter.process (out);
        out.store_unaligned (outputQueue + queuedCount);
        queuedCount += 2;
        phase += advance();
    }

    frameUnfinished = phase <= 1.0f;
    if (frameUnfinished)
    {
        pending = frame;
        return;
    }

    phase -= 1.0f;
    history.push (frame);
}

inline void KivDacResampler::pushS1000 (float left, float right)
{
    // The eight frames, newest first, start one place earlier in a ring
    // written twice over, so that they always lie side by side.
    historyS1000Start = (historyS1000Start + 7) & 7;
    historyS1000Left[historyS1000Start] = historyS1000Left[historyS1000Start + 8] = left;
    historyS1000Right[historyS1000Start] = historyS1000Right[historyS1000Start + 8] = right;
    s1000Request.historyLeft = historyS1000Left + historyS1000Start;
    s1000Request.historyRight = historyS1000Right + historyS1000Start;
}

inline void KivDacResampler::emitS1000 (float gain, lanes::S1000FrameFunction frame)
{
    while (phase <= 1.0f && queuedCount < queueCapacity)
    {
        // The eight taps: a windowed sinc whose window is held to steps of
        // 1/32 of a frame, as the hardware's table was.
        float outLeft, outRight;
        s1000Request.taps.phase = phase;
        frame (outLeft, outRight, s1000Request);
        outputQueue[queuedCount] = outLeft * gain;
        outputQueue[queuedCount + 1] = outRight * gain;
        queuedCount += 2;
        phase += advance();
    }

    frameUnfinished = phase <= 1.0f;
    if (! frameUnfinished)
        phase -= 1.0f;
}

inline float KivDacResampler::beginRefill (float ratio, float speed)
{
    queuedCount = queueRead = 0;
    const float adcQ = clampFloat (value (ix::sampleAdcQ), 0.0f, 1.0f);

    if (refillCounter % 32 == 0)
    {
        updateLevels();
        updateRates();
    }

    refillCounter = (refillCounter + 1) & 0x3FFFFFFF;
    pitchRatio = ratio;
    // ratio / hostPerConverter and the step / 2^octave without dividing (the
    // second exact). The octave is the note's unless the layer's reads ask
    // for another (LayerReadBound).
    const float h = quotient (ratio, converterPerHost);
    stretchSpeed = speed;
    const float atOctaveZero = std::max (h, lowestStep);
    bound.follow (atOctaveZero, inputStep);
    step = atOctaveZero * bound.getConverterInverse();
    // Octaves beyond those the converter's step can take (it keeps at least
    // one frame per output frame, and so its band) divide the input stage's
    // step: the player's frames, each 2^octave frames of the zone, are
    // brought to the converter's rate as a zone of a lower rate would be.
    // The input filter follows that step.
    const int inputOctaves = bound.getInputOctaves();
    playerStep = inputStep * bound.getInputInverse();
    if (inputOctaves != designedInputOctaves)
    {
        designedInputOctaves = inputOctaves;
        input.redesign();
    }
    // The note's octave leaves a step above 1 wherever h is: the
    // reconstruction filter goes before the rate change then. An octave the
    // bound moved to may leave the converter one frame per output frame
    // exactly: the filter follows the output then, as at a low pitch, its
    // cutoff at the converter's own Nyquist frequency.
    decimating = h > 1.0f && (step > 1.0f || bound.isAtNoteOctave());
    return adcQ;
}

void KivDacResampler::refillS1000 (float ratio, float speed)
{
    // No input filter and no reconstruction filter ("DAC Q").
    const float adcQ = beginRefill (ratio, speed);
    const bool exact = params->getBlock().perSampleCoefficients.load();
    prepareCode();

    // The sinc's cutoff and gain follow the step, which holds for the whole
    // refill (worked out again only when it moved). exact: the sinc formula
    // itself, the reference the tables are measured against.
    if (step != s1000Step)
    {
        s1000Step = step;
        const float cutoff = step <= 1.0f ? 0.5f : 0.5f / step;
        s1000Gain = step <= 1.0f ? 1.3f : 1.3f * (0.9f / step + 0.1f);
        const float omega = 6.2831855f * cutoff;
        s1000Request.taps.omega = omega;

        // At the fixed cutoff (not decimating) the weights per phase come
        // from their table; a cutoff that follows the step, from the two
        // tables of the ladder around it (beyond the ladder, the formula).
        s1000Request.weights = s1000Weights.values;
        s1000CutoffLadder = false;
        if (step > 1.0f)
        {
            const float position = (omega - S1000CutoffTables::lowestOmega) / S1000CutoffTables::omegaInterval;
            if (position >= 0.0f && position < (float) S1000CutoffTables::intervals)
            {
                const int below = (int) position;
                s1000Request.weights = s1000CutoffTables.values + below * lanes::s1000CutoffTableFloats;
                s1000Request.nextWeights = s1000Request.weights + lanes::s1000CutoffTableFloats;
                s1000Request.cutoffFraction = position - (float) below;
                s1000CutoffLadder = true;
            }
        }
    }
    s1000Request.taps.exact = exact;

    const auto frameFunction = exact ? s1000FormulaFrame
                             : s1000CutoffLadder ? s1000CutoffTableFrame
                             : step > 1.0f ? s1000FormulaFrame
                                           : s1000TableFrame;
    const float gain = s1000Gain;
    while (queuedCount == 0)
    {
        if (! frameUnfinished)
        {
            float left, right;
            converterlanes::split (code (input.nextUnfiltered (stretchSpeed, playerStep, adcQ)), left, right);
            pushS1000 (left, right);
        }
        emitS1000 (gain, frameFunction);
    }
}

void KivDacResampler::refillLinearStretch (float c, float speed, float noteStep)
{
    // "CYCLIC" and "INTELL" cut their cycles and segments from frames read
    // at the note's step, and the pitch is moved after them, by a linear
    // interpolation of their frames at c, as behind a converter: a cycle
    // read before a bend plays at the bent pitch. At c = 1 each output frame
    // is the one frame the player gives, as it gives it. Above
    // mostFramesPerOutputFrame frames per output frame the player reads at
    // as many octaves above the note's step as keep the frames within it,
    // and back towards the note's step once they have fallen to a quarter
    // of it, as the read bound moves a converter's octave (a pitch that
    // hovers at the bound does not change the step at every refill). The
    // cycles and segments the player holds were read at the old step: at
    // each change it fills them again from the head, as where the octave
    // moves.
    constexpr float most = LayerReadBound::mostFramesPerOutputFrame;
    const auto advanceAt = [c] (int d) { return c * (1.0f / (float) (1 << d)); }; // exact
    const int doublings = LayerReadBound::settledOctave (
        linearDoublings, 0, [&] (int d) { return advanceAt (d) > most; }, [&] (int d) { return advanceAt (d) * 4.0f <= most; });
    if (doublings != linearDoublings)
    {
        linearDoublings = doublings;
        player.restartStretch();
    }
    const float advance = advanceAt (doublings);
    noteStep *= (float) (1 << doublings);
    linearBehind -= advance;
    while (linearBehind < 0.0f)
    {
        linearPrevious[0] = linearCurrent[0];
        linearPrevious[1] = linearCurrent[1];
        float left = 1e-9f, right = 1e-9f;
        player.process (left, right, speed, zone->stretchgrainsize, noteStep);
        linearCurrent[0] = left;
        linearCurrent[1] = right;
        linearBehind += 1.0f;
    }
    float left = linearCurrent[0], right = linearCurrent[1];
    if (linearBehind != 0.0f)
    {
        left -= (left - linearPrevious[0]) * linearBehind;
        right -= (right - linearPrevious[1]) * linearBehind;
    }
    outputQueue[0] = left * linearGain;
    outputQueue[1] = right * linearGain;
    queuedCount = 2;
}

void KivDacResampler::refill (float ratio, float speed)
{
    if (mode == 5)
    {
        refillS1000 (ratio, speed);
        return;
    }

    if (mode == 1)
    {
        queuedCount = queueRead = 0;
        bound.followLinear();
        const float c = std::max (0.01f, ratio / startPitchRatio);
        step = c;
        decimating = c > 1.0f;
        const float zoneRate = playedRate (*zone);
        const int stretchMode = player.getStretchMode();
        if (stretchMode == LayerSamplePlayer::cyclic || stretchMode == LayerSamplePlayer::intelligent)
        {
            refillLinearStretch (c, speed, zoneRate * startPitchRatio / hostRate);
            return;
        }
        float left = 1e-9f, right = 1e-9f;
        player.process (left, right, speed, zone->stretchgrainsize, c * zoneRate * startPitchRatio / hostRate);
        outputQueue[0] = left * linearGain;
        outputQueue[1] = right * linearGain;
        queuedCount = 2;
        return;
    }

    // The input filter's switch holds the step of the last refill.
    const auto& block = params->getBlock();
    const bool filterAllowed = block.values[(size_t) ix::sampleFilterOff] <= 0.5f && step <= 1.6f;
    const float adcQ = beginRefill (ratio, speed);
    const bool exact = block.perSampleCoefficients.load();

    const float dacQ = clampFloat (value (ix::sampleDacQ), 0.0f, 1.0f);
    filter.update (step, dacQ, exact);

    const bool inputFilter = filterAllowed && mode != 4;
    if (mode == 0)
        prepareCode();

    while (queuedCount == 0)
    {
        Frame frame = pending;
        if (! frameUnfinished)
        {
            frame = input.next (stretchSpeed, playerStep, adcQ, inputFilter);
            if (mode != 4)
                frame = code (frame);
        }
        emit (frame, dacQ);
    }
}
