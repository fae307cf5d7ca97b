#include "processor/ParameterTexts.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "processor/ParamHelper.h"
#include "processor/ParameterIds.h"
#include "processor/Params.h"

// Every rule computes in single precision and widens the result to double only
// for the formatting, so the texts match the values the instrument has always
// shown (down to the rounding of the last decimal).

namespace
{
juce::String withDecimals (float number, int decimals)
{
    return juce::String ((double) number, decimals, false);
}

/** trunc to int without the undefined behaviour of an out-of-range conversion. */
int truncateToInt (float number)
{
    if (std::isnan (number))
        return 0;
    if (number >= 2147483647.0f)
        return std::numeric_limits<int>::max();
    if (number <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    return (int) number;
}

/** The fastpow2 of the fastapprox collection as the cutoff display has always
    computed it: its offset constant is one float step above the engine's
    fastPow2, so the displayed frequencies can differ from the engine's in the
    last place. Kept so that the texts do not change. */
float cutoffDisplayPow2 (float x)
{
    const float offset = x < 0.0f ? 1.0f : 0.0f;
    const float p = x < -126.0f ? -126.0f : x;
    const float z = p - std::trunc (p) + offset;
    const float scaled = (p + 121.27406f + 27.728024f / (4.8425255f - z) - 1.4901291f * z) * 8388608.0f;

    if (! (scaled < 2139095040.0f))
        return std::isnan (x) ? x : std::numeric_limits<float>::infinity();

    const auto bits = (uint32_t) truncateToInt (scaled);
    float result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

/** The single-precision number one step above the float nearest to 22.05. */
float highPassKiloScale()
{
    const uint32_t bits = 0x41B06667u;
    float result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

const juce::String& lfoSyncIdentifier (int lfoNumber)
{
    switch (lfoNumber)
    {
        case 2:
            return ParameterIds::lfosync2;
        case 3:
            return ParameterIds::lfosync3;
        default:
            return ParameterIds::lfosync1;
    }
}
} // namespace

juce::String twoDecimalsText (float value, int)
{
    return withDecimals (value, 2);
}

juce::String percentText (float value, int)
{
    return withDecimals (value * 100.0f, 2) + " %";
}

juce::String bipolarPercentText (float value, int)
{
    return withDecimals (value * 200.0f - 100.0f, 2) + " %";
}

juce::String bipolarText (float value, int)
{
    return withDecimals (value * 2.0f - 1.0f, 2);
}

juce::String semitoneText (float value, int)
{
    const int step = truncateToInt (48.0f * value + 0.5f);
    if (step >= 24)
        return juce::String (step - 24);
    return "-" + juce::String (24 - step);
}

juce::String gainDecibelText (float value, int)
{
    const float gain = (2.0f * value) * (2.0f * value);
    const float level = juce::Decibels::gainToDecibels (gain, -100.0f);
    return juce::Decibels::toString (level, 2, -100.0f);
}

juce::String cutoffFrequencyText (float value, int)
{
    const float x = value * 11.666667f - 4.75f;
    const float c = cutoffDisplayPow2 (x);
    const float frequency = 880.0f * c;
    if (frequency > 1000.0f)
        return withDecimals (c * 0.88000005f, 1) + " kHz";
    return withDecimals (frequency, 1) + " Hz";
}

juce::String sampleDelayText (float value, int)
{
    return withDecimals (value * value, 2) + " s";
}

juce::String eqFrequencyText (float value, int)
{
    const float frequency = 14960.0f * value * value + 40.0f;
    if (frequency > 1000.0f)
        return withDecimals (frequency * 0.001f, 1) + " kHz";
    return withDecimals (frequency, 1) + " Hz";
}

juce::String eqGainText (float value, int)
{
    return withDecimals (24.0f * value - 12.0f, 2) + " dB";
}

juce::String highPassFrequencyText (float value, int)
{
    const float a = value * value * value * value;
    const float frequency = 22050.0f * a;
    if (frequency > 1000.0f)
        return withDecimals (a * highPassKiloScale(), 1) + " kHz";
    return withDecimals (frequency, 1) + " Hz";
}

juce::String bitsText (float value, int)
{
    return juce::String (truncateToInt (12.0f * value + 4.0f));
}

juce::String sampleRateText (float value, int)
{
    return juce::String (truncateToInt (36100.0f * value + 8000.0f));
}

juce::String pitchBendRangeText (float value, int)
{
    return juce::String (truncateToInt (std::floor (24.0f * value + 0.5f)));
}

ValueToTextFunction lfoRateText (Params* params, int lfoNumber)
{
    const juce::String syncIdentifier = lfoSyncIdentifier (lfoNumber);

    return [params, syncIdentifier] (float value, int) {
        if (params->getParameterValue (syncIdentifier) > 0.5f)
        {
            // Only the name is shown, and the name does not depend on the tempo.
            juce::String name;
            float rate = value;
            lfoSyncDivision (name, rate, 120.0f);
            return name;
        }

        return withDecimals (200.0f * (value * value * value), 2) + " Hz";
    };
}

ValueToTextFunction delayTimeText (Params* params)
{
    return [params] (float value, int) {
        if (params->getParameterValue (ParameterIds::effectdelaysync) > 0.5f)
        {
            juce::String name;
            float factor = value;
            delaySyncDivision (name, factor);
            return name;
        }

        return withDecimals (2.0f * (value * value * value), 2) + " sec";
    };
}

ValueToTextFunction matrixAmountText (Params* params, int slot)
{
    const auto index = (size_t) juce::jlimit (0, Params::numMatrixSlots - 1, slot);

    return [params, index] (float, int) { return withDecimals (params->matrixDisplayAmounts[index].load(), 2); };
}
