#include "samples/SampleRates.h"

#include <cmath>

namespace SampleRates
{
juce::String toText (double rate)
{
    if (! std::isfinite (rate))
        return "NaN";
    // Rates read from headers are whole numbers; stored data may hold a fraction.
    const bool whole = rate == std::floor (rate) && std::abs (rate) < 1.0e18;
    return whole ? juce::String ((juce::int64) rate) : juce::String (rate, 3);
}

juce::String refusal (const juce::String& rate)
{
    return "Sample rate " + rate + " Hz is outside " + toText (lowest) + " to " + toText (highest) + " Hz";
}
} // namespace SampleRates
