#include "processor/ParameterTexts.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>

#include "params/FastMath.h"
#include "params/NumberText.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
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

// The frequencies the texts show, in Hz, computed step for step as the texts
// compute them (the cutoff and high-pass texts keep their factor for the kHz
// form), so that a typed frequency is looked for on exactly the curve shown.
float cutoffDisplayHz (float value)
{
    return 880.0f * cutoffDisplayPow2 (value * 11.666667f - 4.75f);
}

float eqDisplayHz (float value)
{
    return 14960.0f * value * value + 40.0f;
}

float highPassDisplayHz (float value)
{
    return 22050.0f * (value * value * value * value);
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
    return "-" + juce::String ((juce::int64) 24 - step); // step may be the int range's lower end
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
    const float frequency = eqDisplayHz (value);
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

juce::String textSwitchOf (const juce::String& parameterID)
{
    if (parameterID == ParameterIds::effectdelaytime)
        return ParameterIds::effectdelaysync;
    if (parameterID == ParameterIds::lforate1)
        return lfoSyncIdentifier (1);
    if (parameterID == ParameterIds::lforate2)
        return lfoSyncIdentifier (2);
    if (parameterID == ParameterIds::lforate3)
        return lfoSyncIdentifier (3);
    return {};
}

ValueToTextFunction matrixAmountText (Params* params, int slot)
{
    const auto index = (size_t) juce::jlimit (0, Params::numMatrixSlots - 1, slot);

    return [params, index] (float, int) { return withDecimals (params->matrixDisplayAmounts[index].load(), 2); };
}

//==============================================================================
// Text to value.

namespace
{
struct Unit
{
    const char* name; // lower case
    double scale;     // to the unit a bare number means
};

/** A number and the unit written after it, as the display writes them. */
struct TypedNumber
{
    double number = 0.0;
    juce::String unit; // lower case, empty for a bare number
};

bool isAsciiDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

/** Reads "[+|-]digits[.digits]" or "[+|-]inf", then optional blanks and a unit
    made of letters or "%", and nothing else; blanks around the whole are
    ignored. No exponent and no thousands separators: the display writes
    neither. */
std::optional<TypedNumber> readTypedNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();

    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }

    TypedNumber result;
    const auto numberStart = p;

    if (juce::CharacterFunctions::toLowerCase (*p) == 'i'
        && juce::CharacterFunctions::toLowerCase (p[1]) == 'n'
        && juce::CharacterFunctions::toLowerCase (p[2]) == 'f')
    {
        p += 3;
        result.number = std::numeric_limits<double>::infinity();
    }
    else
    {
        int digits = 0;
        int decimals = 0;
        while (isAsciiDigit (*p))
        {
            ++p;
            ++digits;
        }
        if (*p == '.')
        {
            ++p;
            while (isAsciiDigit (*p))
            {
                ++p;
                ++digits;
                ++decimals;
            }
        }
        if (digits == 0)
            return std::nullopt;

        result.number = NumberText::readDouble (juce::String (numberStart, p));

        // The display writes a small negative number that rounds to zero as
        // "-0.00"; read it as the middle of those numbers so that it shows
        // "-0.00" again rather than "0.00".
        if (negative && result.number == 0.0 && decimals > 0)
            result.number = 0.25 * std::pow (10.0, -decimals);
    }

    if (negative)
        result.number = -result.number;

    result.unit = juce::String (p).trimStart().toLowerCase();
    for (auto c = result.unit.getCharPointer(); ! c.isEmpty(); ++c)
        if (! (juce::CharacterFunctions::isLetter (*c) || *c == '%'))
            return std::nullopt;

    return result;
}

/** The typed number in the unit a bare number means, when the text has the
    number-and-unit form with one of the units given. */
std::optional<double> readInUnits (const juce::String& text, std::initializer_list<Unit> units)
{
    const auto typed = readTypedNumber (text);
    if (! typed.has_value())
        return std::nullopt;

    if (typed->unit.isEmpty())
        return typed->number;

    for (const auto& unit : units)
        if (typed->unit == unit.name)
            return typed->number * unit.scale;

    return std::nullopt;
}

/** The value clamped to the 0 to 1 range of the rules' parameters; NaN gives 0. */
float clampedValue (double value)
{
    if (std::isnan (value))
        return 0.0f;
    return (float) std::clamp (value, 0.0, 1.0);
}

/** What the framework does with text it cannot read: the leading number as the
    value itself (0 when there is none). */
float fallbackValue (const juce::String& text)
{
    return clampedValue (NumberText::readDouble (text));
}

/** For the rules whose display counts whole steps: the typed number rounded
    to a step within the display's range. */
double wholeStep (double number, double lowest, double highest)
{
    return std::round (std::clamp (number, lowest, highest));
}

/** The smallest value in 0 to 1 whose displayed number reaches the target
    (or passes it, when strictly). The displays are (close to) increasing in
    the value; a float bisection ends on two neighbouring floats. */
float firstValueReaching (float (*display) (float), double target, bool strictly)
{
    const auto reaches = [&] (float value) {
        const auto shown = (double) display (value);
        return strictly ? shown > target : shown >= target;
    };

    if (reaches (0.0f))
        return 0.0f;
    if (! reaches (1.0f))
        return 1.0f;

    float below = 0.0f;
    float above = 1.0f;
    for (;;)
    {
        const float middle = below + (above - below) * 0.5f;
        if (middle <= below || middle >= above)
            return above;
        (reaches (middle) ? above : below) = middle;
    }
}

/** The inverse of a frequency display, which switches from "Hz" to "kHz"
    above 1000 Hz. A typed frequency is looked for on the display's own curve,
    and kept on the side of 1000 Hz its unit names, so that "1.0 kHz" and
    "1000.0 Hz" each read back as typed. */
float frequencyValue (float (*displayHz) (float), const juce::String& text)
{
    const auto typed = readTypedNumber (text);
    if (! typed.has_value())
        return fallbackValue (text);

    const bool kilo = typed->unit == "khz" || typed->unit == "k";
    if (! kilo && typed->unit.isNotEmpty() && typed->unit != "hz")
        return fallbackValue (text);

    const double hz = typed->number * (kilo ? 1000.0 : 1.0);
    float value = firstValueReaching (displayHz, hz, false);

    if (kilo && hz >= 1000.0)
        value = std::max (value, firstValueReaching (displayHz, 1000.0, true));

    if (! kilo && hz <= 1000.0)
    {
        const float firstAbove = firstValueReaching (displayHz, 1000.0, true);
        if (firstAbove > 0.0f)
            value = std::min (value, std::nextafter (firstAbove, 0.0f));
    }

    return value;
}

/** The number of sync steps follows from the way a value selects one: the LFO
    rounds 31 v (32 steps), the delay floors 17 v (18 steps, the last at 1 only). */
constexpr int numLfoSteps = 32;
constexpr int numDelaySteps = 18;

/** A typed step name the way the names are written: no blanks, upper-case "D" and "T". */
juce::String normalisedStepName (const juce::String& text)
{
    return text.removeCharacters (" \t").toUpperCase();
}

std::optional<float> lfoStepValue (const juce::String& text)
{
    const auto typed = normalisedStepName (text);
    for (int step = 0; step < numLfoSteps; ++step)
    {
        const float value = (float) step / (float) (numLfoSteps - 1);
        juce::String name;
        float rate = value;
        lfoSyncDivision (name, rate, 120.0f);
        if (name.isNotEmpty() && name == typed)
            return value;
    }
    return std::nullopt;
}

std::optional<float> delayStepValue (const juce::String& text)
{
    const auto typed = normalisedStepName (text);
    for (int step = 0; step < numDelaySteps; ++step)
    {
        const float value = step == numDelaySteps - 1 ? 1.0f
                                                      : ((float) step + 0.5f) / (float) (numDelaySteps - 1);
        juce::String name;
        float factor = value;
        delaySyncDivision (name, factor);
        if (name.isNotEmpty() && name == typed)
            return value;
    }
    return std::nullopt;
}
} // namespace

float plainNumberValue (const juce::String& text)
{
    const double number = NumberText::readDouble (text);
    return std::isnan (number) ? 0.0f : (float) number;
}

float percentValue (const juce::String& text)
{
    if (const auto percent = readInUnits (text, { { "%", 1.0 } }))
        return clampedValue (*percent / 100.0);
    return fallbackValue (text);
}

float bipolarPercentValue (const juce::String& text)
{
    if (const auto percent = readInUnits (text, { { "%", 1.0 } }))
        return clampedValue ((*percent + 100.0) / 200.0);
    return fallbackValue (text);
}

float bipolarValue (const juce::String& text)
{
    if (const auto number = readInUnits (text, {}))
        return clampedValue ((*number + 1.0) / 2.0);
    return fallbackValue (text);
}

float semitoneValue (const juce::String& text)
{
    if (const auto semitones = readInUnits (text, { { "st", 1.0 } }))
        return clampedValue ((wholeStep (*semitones, -24.0, 24.0) + 24.0) / 48.0);
    return fallbackValue (text);
}

float gainDecibelValue (const juce::String& text)
{
    const auto decibels = readInUnits (text, { { "db", 1.0 } });
    if (! decibels.has_value())
        return fallbackValue (text);

    // The display shows -100 dB and below as -INF, which is silence.
    if (*decibels <= -100.0)
        return 0.0f;

    // The display's level is 20 log10 ((2v)²).
    return clampedValue (0.5 * std::pow (10.0, *decibels / 40.0));
}

float cutoffFrequencyValue (const juce::String& text)
{
    return frequencyValue (cutoffDisplayHz, text);
}

float sampleDelayValue (const juce::String& text)
{
    if (const auto seconds = readInUnits (text, { { "s", 1.0 }, { "sec", 1.0 }, { "ms", 0.001 } }))
        return clampedValue (std::sqrt (std::max (0.0, *seconds)));
    return fallbackValue (text);
}

float eqFrequencyValue (const juce::String& text)
{
    return frequencyValue (eqDisplayHz, text);
}

float eqGainValue (const juce::String& text)
{
    if (const auto decibels = readInUnits (text, { { "db", 1.0 } }))
        return clampedValue ((*decibels + 12.0) / 24.0);
    return fallbackValue (text);
}

float highPassFrequencyValue (const juce::String& text)
{
    return frequencyValue (highPassDisplayHz, text);
}

float bitsValue (const juce::String& text)
{
    if (const auto bits = readInUnits (text, { { "bit", 1.0 }, { "bits", 1.0 } }))
        return clampedValue ((wholeStep (*bits, 4.0, 16.0) - 4.0 + 0.5) / 12.0);
    return fallbackValue (text);
}

float sampleRateValue (const juce::String& text)
{
    if (const auto rate = readInUnits (text, { { "hz", 1.0 }, { "khz", 1000.0 }, { "k", 1000.0 } }))
        return clampedValue ((wholeStep (*rate, 8000.0, 44100.0) - 8000.0 + 0.5) / 36100.0);
    return fallbackValue (text);
}

float pitchBendRangeValue (const juce::String& text)
{
    if (const auto semitones = readInUnits (text, { { "st", 1.0 } }))
        return clampedValue (wholeStep (*semitones, 0.0, 24.0) / 24.0);
    return fallbackValue (text);
}

TextToValueFunction lfoRateValue (Params* params, int lfoNumber)
{
    const juce::String syncIdentifier = lfoSyncIdentifier (lfoNumber);

    return [params, syncIdentifier] (const juce::String& text) {
        if (params->getParameterValue (syncIdentifier) > 0.5f)
            if (const auto stepValue = lfoStepValue (text))
                return *stepValue;

        if (const auto hz = readInUnits (text, { { "hz", 1.0 } }))
            return clampedValue (std::cbrt (std::max (0.0, *hz) / 200.0));
        return fallbackValue (text);
    };
}

TextToValueFunction delayTimeValue (Params* params)
{
    return [params] (const juce::String& text) {
        if (params->getParameterValue (ParameterIds::effectdelaysync) > 0.5f)
            if (const auto stepValue = delayStepValue (text))
                return *stepValue;

        if (const auto seconds = readInUnits (text, { { "sec", 1.0 }, { "s", 1.0 }, { "ms", 0.001 } }))
            return clampedValue (std::cbrt (std::max (0.0, *seconds) / 2.0));
        return fallbackValue (text);
    };
}
