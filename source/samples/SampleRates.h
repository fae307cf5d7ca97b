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

/** The status text of a zone whose sample was refused for its rate: the
    rate and the range, e.g. "Sample rate 2000000000 Hz is outside 1000 to
    768000 Hz". */
juce::String refusal (double rate);
} // namespace SampleRates
