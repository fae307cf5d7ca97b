#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class Params;

/** The value-to-text rules of the host parameters, and the text-to-value rules
    that read back what a user types into a host's parameter field.

    Each value-to-text rule takes the value in the parameter's own range (0 to 1
    for every parameter that uses a rule other than twoDecimalsText) and the
    host's maximum text length, which no rule applies: only the framework's own
    default text (used by the chorus parameters, which have no rule) cuts to it.

    Each text-to-value rule (the functions named ...Value; plainNumberValue
    aside, which reads the number itself) inverts one text rule and returns the
    value in the parameter's own units, clamped to 0 to 1, never NaN. It reads
    the text as the display shows it, with or without the blank before the
    unit, units in any letter case and a leading "+"; a bare number means the
    unit the display uses ("3" on a decibel rule is +3 dB, "440" on a frequency
    rule is 440 Hz). A text stands for all the values the display rounds to it,
    and gives the one in their middle where that matters (a whole semitone, a
    bit depth, a sync step, "-0.00"), so every displayed text reads back as
    itself. Text that does not have this form falls back to the framework's
    own reading: its leading number taken as the value itself (0 when there is
    none), then clamped; so "0.5 foo" on a decibel rule is the value 0.5, not
    0.5 dB.

    Hosts ask for texts and values on any thread. The rules allocate their
    strings and take no lock; the ones made with a Params read one parameter
    value or one stored float of it each time they run.
*/
using ValueToTextFunction = std::function<juce::String (float value, int maximumStringLength)>;

/** A text-to-value rule: the value in the parameter's own units that a typed text names. */
using TextToValueFunction = std::function<float (const juce::String& text)>;

/** v with two decimals. Any thread. */
juce::String twoDecimalsText (float value, int maximumStringLength);

/** v × 100 with two decimals, " %". Any thread. */
juce::String percentText (float value, int maximumStringLength);

/** v × 200 − 100 with two decimals, " %". Any thread. */
juce::String bipolarPercentText (float value, int maximumStringLength);

/** v × 2 − 1 with two decimals. Any thread. */
juce::String bipolarText (float value, int maximumStringLength);

/** Whole semitones from -24 to 24, 0 at v = 0.5. Any thread. */
juce::String semitoneText (float value, int maximumStringLength);

/** The gain (2v)² in decibels with two decimals, "-INF dB" for silence. Any thread. */
juce::String gainDecibelText (float value, int maximumStringLength);

/** The filter cutoff 880 × 2^(11.666667 v − 4.75) in Hz or kHz. Any thread. */
juce::String cutoffFrequencyText (float value, int maximumStringLength);

/** The layer's start delay v² in seconds, " s". Any thread. */
juce::String sampleDelayText (float value, int maximumStringLength);

/** The EQ band's frequency 14960 v² + 40 in Hz or kHz. Any thread. */
juce::String eqFrequencyText (float value, int maximumStringLength);

/** The EQ band's gain 24 v − 12 with two decimals, " dB". Any thread. */
juce::String eqGainText (float value, int maximumStringLength);

/** The effect high-pass frequency 22050 v⁴ in Hz or kHz. Any thread. */
juce::String highPassFrequencyText (float value, int maximumStringLength);

/** The converter's bit depth, 4 to 16. Any thread. */
juce::String bitsText (float value, int maximumStringLength);

/** The converter's sample rate, 8000 to 44100. Any thread. */
juce::String sampleRateText (float value, int maximumStringLength);

/** The pitch-bend range in whole semitones, 0 to 24. Any thread. */
juce::String pitchBendRangeText (float value, int maximumStringLength);

/** The rule of LFO 1 to 3's rate: the sync step's name while the LFO's sync
    switch is on, otherwise 200 v³ Hz. The function keeps the Params pointer. */
ValueToTextFunction lfoRateText (Params* params, int lfoNumber);

/** The rule of the delay time: the sync step's name while "effectdelaysync" is
    on, otherwise 2 v³ seconds. The function keeps the Params pointer. */
ValueToTextFunction delayTimeText (Params* params);

/** The switch whose setting a parameter's text rule reads ("lfosync1" for
    "lforate1", "effectdelaysync" for "effectdelaytime"), or "" when the text
    depends on the value alone: a control showing the text shows it anew when
    that switch changes. Any thread. */
juce::String textSwitchOf (const juce::String& parameterID);

/** The rule of matrix slot 0 to 9's amount: the slot's stored display amount
    with two decimals, whatever value it is asked to format. The function keeps
    the Params pointer. */
ValueToTextFunction matrixAmountText (Params* params, int slot);

/** No rule of our own: the framework's default text (seven decimals, cut to
    the host's maximum length) applies. */
inline ValueToTextFunction frameworkDefaultText()
{
    return {};
}

//==============================================================================
// Text to value. Every rule below: any thread.

/** The number itself, for twoDecimalsText, frameworkDefaultText and
    matrixAmountText (whose display is a stored amount, not the value, so no
    inverse exists): the framework's reading of the leading number, except that
    "nan" gives 0 instead of a NaN value. Any thread. */
float plainNumberValue (const juce::String& text);

/** "25.00 %", "25 %", "25" → 0.25. Any thread. */
float percentValue (const juce::String& text);

/** "-50.00 %", "-50" → 0.25. Any thread. */
float bipolarPercentValue (const juce::String& text);

/** "-0.50" → 0.25. Any thread. */
float bipolarValue (const juce::String& text);

/** Whole semitones, "-12" or "-12 st" → 0.25; fractions round to the nearest step. Any thread. */
float semitoneValue (const juce::String& text);

/** "+3.00 dB", "3dB", "3" → the value whose gain is +3 dB; "-INF dB", "-inf" and
    levels at or below -100 dB → 0. Any thread. */
float gainDecibelValue (const juce::String& text);

/** "1.9 kHz", "1.9k", "1900 Hz", "1900" → the value whose displayed cutoff is
    1900 Hz (through the display's own fast power of two). Any thread. */
float cutoffFrequencyValue (const juce::String& text);

/** "0.25 s", "0.25 sec", "250 ms", "0.25" → 0.5. Any thread. */
float sampleDelayValue (const juce::String& text);

/** "3.8 kHz", "3800 Hz", "3800" → the value whose EQ frequency is 3800 Hz. Any thread. */
float eqFrequencyValue (const juce::String& text);

/** "-6.00 dB", "-6" → 0.25. Any thread. */
float eqGainValue (const juce::String& text);

/** "1.0 kHz", "1000 Hz", "1000" → the value whose high-pass frequency is 1000 Hz. Any thread. */
float highPassFrequencyValue (const juce::String& text);

/** "10", "10 bits" → the value showing 10. Any thread. */
float bitsValue (const juce::String& text);

/** "22050", "22050 Hz", "22.05 kHz" → the value showing 22050. Any thread. */
float sampleRateValue (const juce::String& text);

/** "12", "12 st" → 0.5. Any thread. */
float pitchBendRangeValue (const juce::String& text);

/** The inverse of lfoRateText for LFO n: "11.44 Hz", "11.44" → the value of
    200 v³ = 11.44 whatever the sync switch; while the switch is on, a step name
    ("1/4", "1/8t", "2/1D") → the value the step's rounding is centred on, k/31
    for step k (so the first and last steps give 0 and 1). Off, a step name is
    not read as one ("1/4" falls back to 1). The function keeps the Params
    pointer. */
TextToValueFunction lfoRateValue (Params* params, int lfoNumber);

/** The inverse of delayTimeText: "0.25 sec", "0.25 s", "250 ms", "0.25" → the
    value of 2 v³ = 0.25 whatever the sync switch; while "effectdelaysync" is
    on, a step name → the middle of the values selecting it, (k + 0.5)/17 for
    step k, and 1 for the last step, which only 1 selects. The function keeps
    the Params pointer. */
TextToValueFunction delayTimeValue (Params* params);
