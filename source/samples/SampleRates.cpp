#include "samples/SampleRates.h"

#include <cmath>

namespace SampleRates
{
namespace
{
juce::String number (double rate)
{
    if (! std::isfinite (rate))
        return "NaN";
    // Rates read from headers are whole numbers; stored data may hold a fraction.
    const bool whole = rate == std::floor (rate) && std::abs (rate) < 1.0e18;
    return whole ? juce::String ((juce::int64) rate) : juce::String (rate, 3);
}
} // namespace

juce::String refusal (double rate)
{
    return "Sample rate " + number (rate) + " Hz is outside " + number (lowest) + " to " + number (highest) + " Hz";
}
} // namespace SampleRates
