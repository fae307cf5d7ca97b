#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class Params;

/** The value-to-text rules of the host parameters.

    Each rule takes the value in the parameter's own range (0 to 1 for every
    parameter that uses a rule other than twoDecimalsText) and the host's maximum
    text length, which no rule applies: only the framework's own default text
    (used by the chorus parameters, which have no rule) cuts to it.

    Hosts ask for texts on any thread. The rules allocate their strings and take
    no lock; the ones made with a Params read one parameter value or one stored
    float of it each time they run.
*/
using ValueToTextFunction = std::function<juce::String (float value, int maximumStringLength)>;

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
