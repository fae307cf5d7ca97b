/*
 * Adds reverb to one stereo sample per call: the summed input passes the pre-delay and a
 * band-pass, then feeds all eight comb lines. Each output adds its four combs with alternating
 * signs, sends the sum through its diffusers in series and crossfades it with the dry sample.
 * prepare sets the lengths and the rate-dependent values and has to run before process does
 * anything. Each delay buffer is a ring whose write index survives the clearing calls.
 */
#include "engine/ReverbNetwork.h"

#include <algorithm>

#include "params/FastMath.h"

namespace
{
constexpr float gains[9] = { 0.6877567f, 0.6674518f, 0.6461941f, 0.6239944f, 0.6008734f,
                             0.5768625f, 0.5520061f, 0.5263613f, 0.5f };
constexpr float lengthsMs[9] = { 44.28245f, 47.82769f, 51.656765f, 55.79239f, 60.259113f,
                                 65.08344f, 70.294006f, 75.92172f, 82.0f };

// A NaN fails both comparisons and comes out as low, so a NaN setting acts as the lowest one.
float limit (float value, float low, float high)
{
    return value > high ? high : (value >= low ? value : low);
}
} // namespace

// An n below 2 gives 1, so a line has at least one sample even at a tiny rate.
int ReverbNetwork::nextPrime (int n)
{
    for (int m = std::max (n, 1);; ++m)
    {
        bool prime = true;
        for (int d = 2; d * d <= m; ++d)
        {
            if (m % d == 0)
            {
                prime = false;
                break;
            }
        }
        if (prime)
            return m;
    }
}

void ReverbNetwork::resize (std::vector<float>& buffer, int length)
{
    buffer.assign ((size_t) length, 0.0f); // within the capacity: no allocation
}

//==============================================================================
float ReverbNetwork::Modulator::drawStep()
{
    // The low 31 bits times 3.4924597e-10 span 0 to 0.75, so the step lies between 1 / period and
    // 4 / period. Crossing the 2 units from edge to edge then takes 2 down to 0.5 periods.
    state *= 16807u;
    return 1.0f / ((float) period * (0.25f + 3.4924597e-10f * (float) (state & 0x7FFFFFFFu)));
}

float ReverbNetwork::Modulator::tick()
{
    // A random walk between -1 and 1: each crossing takes between half the
    // period and twice the period.
    if (phase >= 1.0f)
        step = -drawStep();
    else if (phase <= -1.0f)
        step = drawStep();
    phase += step;
    return phase;
}

void ReverbNetwork::InputFilter::update (float value)
{
    // lastValue starts at -1, which no limited setting equals, so the first call after a reset
    // works out the coefficients.
    if (value == lastValue)
        return;
    lastValue = value;

    const float c = limit (value * rateFactor, 0.0f, 1.0f);
    f = c * c;
    const float t = 3.6f * f - 1.6f * f * f;
    // 1 + k equals 2p, so while t is above 0 each stage settles at the level of a steady input.
    // With c = 0.5: f = 0.25, t = 0.8, k = -0.2, p = 0.4.
    k = t - 1.0f;
    p = 0.5f * t;
}

float ReverbNetwork::InputFilter::process (float x)
{
    y1 = (previousInput + x) * p - k * y1;
    y2 = (previousY1 + y1) * p - k * y2;
    previousInput = x;
    previousY1 = y1;
    return y2;
}

//==============================================================================
void ReverbNetwork::prepare (float rate, uint32_t seed)
{
    rate = rate > 0.0f ? rate : 44100.0f;
    const auto whole = (float) (int) rate;

    resize (preDelay, nextPrime ((int) rate));
    // An index left from a longer buffer could lie past the end of this one.
    preDelayWrite = 0;

    for (int j = 0; j < 4; ++j)
    {
        const int longer = nextPrime ((int) (lengthsMs[j] * whole * 0.0010080001f));
        const int shorter = nextPrime ((int) (lengthsMs[j] * whole * 0.001f));
        const int lengths[2] = { j % 2 == 0 ? longer : shorter, j % 2 == 0 ? shorter : longer };

        for (int c = 0; c < 2; ++c)
        {
            auto& comb = combs[c][j];
            comb.dampingGain = gains[j];
            comb.length = lengths[c];
            resize (comb.buffer, comb.length);
            comb.writeIndex = 0;
            comb.previousInterpolated = 0.0f;
            comb.dampingState = 0.0f;

            auto& modulator = modulators[c][j];
            modulator.period = std::max (1, (int) ((86000.0f + 2150.0f * (float) j) * rate / 44100.0f));
            modulator.state = ParkMillerRandom::makeSeed (seed + (uint32_t) (c * 4 + j)) * 16807u;
            modulator.step = 1.0f / ((float) modulator.period
                                     * (0.25f + 3.4924597e-10f * (float) (modulator.state & 0x7FFFFFFFu)));
            // Past 1, so the first tick draws a step and the walk starts downward.
            modulator.phase = 1.001f;
        }
    }

    for (int k = 0; k < 4; ++k)
    {
        // A tenth of the table's milliseconds, plus 5 % on the left: about 6 to 8 ms.
        const float factors[2] = { 0.000105f, 0.0001f };
        for (int c = 0; c < 2; ++c)
        {
            auto& diffuser = diffusers[c][k];
            diffuser.length = nextPrime ((int) (lengthsMs[k + 4] * whole * factors[c]));
            resize (diffuser.buffer, diffuser.length);
            diffuser.index = 0;
        }
    }

    for (auto* filter : { &lowPass, &highPass })
    {
        *filter = InputFilter {};
        filter->rateFactor = std::min (44100.0f / rate, 1.0f);
    }
}

int ReverbNetwork::getMemoryLength() const
{
    int longest = 0;
    for (int c = 0; c < 2; ++c)
    {
        int comb = 0, diffusion = 0;
        for (const auto& line : combs[c])
            comb = std::max (comb, line.length);
        for (const auto& diffuser : diffusers[c])
            diffusion += diffuser.length;
        longest = std::max (longest, comb + diffusion);
    }
    return (int) preDelay.size() + longest;
}

void ReverbNetwork::clearLines()
{
    for (auto& channel : combs)
        for (auto& comb : channel)
        {
            std::fill (comb.buffer.begin(), comb.buffer.end(), 0.0f);
            comb.previousInterpolated = 0.0f;
            comb.dampingState = 0.0f;
        }
    for (auto& channel : diffusers)
        for (auto& diffuser : channel)
            std::fill (diffuser.buffer.begin(), diffuser.buffer.end(), 0.0f);
}

void ReverbNetwork::clearAll()
{
    clearLines();
    std::fill (preDelay.begin(), preDelay.end(), 0.0f);
    for (auto* filter : { &lowPass, &highPass })
    {
        // Kept over the reset, which would put it back to 1.
        const float factor = filter->rateFactor;
        *filter = InputFilter {};
        filter->rateFactor = factor;
    }
}

void ReverbNetwork::process (float& left, float& right, const Settings& settings)
{
    const float amount = limit (settings.amount, 0.0f, 1.0f);
    // Nothing advances here: at amount 0 the lines keep their old tail, which sounds again later
    // unless they are cleared.
    if (amount == 0.0f || preDelay.empty())
        return;

    const float delay = limit (settings.delay, 0.0f, 1.0f);
    const float size = limit (settings.size, 0.0f, 1.0f);

    // Pre-delay: read n samples back, then write.
    const auto length = (int) preDelay.size();
    // n runs from 1 to length - 1, so the read never lands on the slot about to be written.
    const int n = (int) (delay * (float) (length - 2) + 1.0f);
    int read = preDelayWrite - n;
    if (read < 0)
        read += length;
    const float delayed = preDelay[(size_t) read];
    preDelay[(size_t) preDelayWrite] = (left + right) * 0.25f;
    if (++preDelayWrite >= length)
        preDelayWrite = 0;

    lowPass.update (limit (settings.low, 0.0f, 0.99f));
    highPass.update (limit (settings.high, 0.0f, 0.99f));
    const float a = lowPass.process (delayed);
    const float input = a - highPass.process (a);

    const float feedback = 0.98f * size;
    float sums[2] = { 0.0f, 0.0f };

    for (int j = 0; j < 4; ++j)
    {
        const float sign = j % 2 == 0 ? 1.0f : -1.0f;
        for (int c = 0; c < 2; ++c)
        {
            auto& comb = combs[c][j];
            const float v = modulators[c][j].tick();

            // The read position wanders by ±0.7 % of the line; the size moves it out to the line's end.
            const float q = (v * 0.007f + 0.007f + feedback) * (float) (comb.length - 2);
            // q reaches at most about 0.994 of length - 2, so whole stays below the length and one
            // wrap is enough. For q = 10.3, whole = 11 and h = 0.7.
            const int whole = (int) (q + 1.0f);
            int i = comb.writeIndex - whole;
            if (i < 0)
                i += comb.length;
            const int second = i > 0 ? i - 1 : comb.length - 1;
            const float h = (float) whole - q;

            // All-pass interpolation: feeding back the previous output keeps a fractional delay
            // from dulling the highs as a linear blend would.
            const float y = comb.buffer[(size_t) second] + h * (comb.buffer[(size_t) i] - comb.previousInterpolated);
            comb.previousInterpolated = y;

            comb.dampingState = y + comb.dampingGain * 0.05f * (comb.dampingState - y);
            comb.buffer[(size_t) comb.writeIndex] = comb.dampingState * feedback + input;
            if (++comb.writeIndex >= comb.length)
                comb.writeIndex = 0;

            sums[c] += y * sign;
        }
    }

    for (int c = 0; c < 2; ++c)
        for (auto& diffuser : diffusers[c])
            sums[c] = diffuser.process (sums[c]);

    left = (1.0f - amount) * left + amount * sums[0];
    right = (1.0f - amount) * right + amount * sums[1];
}
