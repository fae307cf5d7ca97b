#pragma once

#include <juce_core/juce_core.h>

/** The sample rates the instrument plays: 1 kHz (the slowest speech and
    tracker recordings) to 768 kHz (four times 192 kHz, the rate of the
    fastest recorders and of DSD material converted to PCM). A header that
    declares a rate outside that range is damaged or hostile, never a
    recording: a voice reads about rate / host rate frames per output frame,
    so a rate of 2 GHz would stall the audio thread. Every reader of a rate
    (the sample decoder, stored sample data, the SoundFont 2 reader) refuses
    such a sample here.

    Any thread.
*/
namespace SampleRates
{
constexpr double lowest = 1000.0;
constexpr double highest = 768000.0;

/** Whether a sample of this rate is played (not a number is not). */
inline bool accepts (double rate) noexcept
{
    return rate >= lowest && rate <= highest;
}

/** A rate as a refusal names it: a whole number in full (4294967295, not
    the 4294967296 that a float holds for it), else with three decimals;
    "NaN" for what is not a finite number. */
juce::String toText (double rate);

/** The status text of a zone whose sample was refused for its rate, naming
    the rate as given (a header's own number, written out by its reader):
    "Sample rate <rate> Hz is outside 1000 to 768000 Hz". */
juce::String refusal (const juce::String& rate);

/** The same for a rate held as a number, e.g. "Sample rate 2000000000 Hz is
    outside 1000 to 768000 Hz". */
inline juce::String refusal (double rate)
{
    return refusal (toText (rate));
}
} // namespace SampleRates
