#include "engine/AdcInputStage.h"

#include <cmath>
#include <cstring>

#include "engine/LayerSamplePlayer.h"
#include "samples/MappedSample.h"

namespace
{
// The Chebyshev design constants for v = 0.66 (0.09 dB of ripple).
constexpr float sinhV = 0.7089705f;
constexpr float sinhVSquaredPlusOne = 1.5026392f;
} // namespace

AdcInputStage::AdcInputStage (LayerSamplePlayer& p) : player (p)
{
}

void AdcInputStage::startNote (MappedSample* newZone, int newOctave)
{
    zone = newZone;
    octave = newOctave;
    history.clear();
    phase = 0.0f;
    queuedCount = queueRead = 0;
    for (auto& section : sections)
        section.clear();
    filterDirty = true;
    frameUnfinished = false;
}

void AdcInputStage::design (float a, float adcQ)
{
    lastAdcQ = adcQ;
    const float f = a >= 1.0f ? 0.75f / a : a;
    const float openness = 1.0f - adcQ;
    float w = openness * openness * openness * openness + (f < 0.0001f ? 0.000085f : 0.85f * f);
    w = w < 0.999f ? w : 0.999f;
    if (! (w > 0.0f))
        w = 0.999f;
    const float g = std::tan (w * 1.5707964f);

    // m / (s² + 2 sinh v sin θ s + m), m = sinh² v + cos² θ, through the
    // bilinear transform s = (1/g)(1 - z⁻¹)/(1 + z⁻¹): unity gain at DC.
    const float thetas[2] = { 0.39269908f, 1.1780972f };
    for (int s = 0; s < 2; ++s)
    {
        const float cosine = std::cos (thetas[s]);
        const float m = sinhVSquaredPlusOne - 1.0f + cosine * cosine;
        const float b = 2.0f * sinhV * std::sin (thetas[s]);
        const float mg2 = m * g * g;
        const float a0 = 1.0f / (1.0f + b * g + mg2);
        sections[s].setCoefficients (mg2 * a0, 2.0f * mg2 * a0, mg2 * a0, (2.0f * mg2 - 2.0f) * a0, (1.0f - b * g + mg2) * a0);
    }
}

AdcInputStage::Frame AdcInputStage::nextQueued (float stretchSpeed, float a, float adcQ, bool filterAllowed)
{
    if (queuedCount <= 0)
    {
        const auto [pre, post, grainSize] = prepare (a, adcQ, filterAllowed);
        queuedCount = queueRead = 0;

        while (queuedCount == 0)
        {
            Frame in = pending;
            if (! frameUnfinished)
            {
                in = readPlayer (stretchSpeed, grainSize);
                if (pre)
                    in = filter (in);
            }

            // A zone at a far lower rate than the converter gives more frames
            // per player frame than the queue holds: the rest follows later.
            while (phase < 1.0f && queuedCount < queueCapacity)
            {
                Frame out = history.blend (phase, adcQ);
                if (post)
                    out = filter (out);
                out.store_unaligned (outputQueue + queuedCount);
                queuedCount += 2;
                phase += a;
            }

            frameUnfinished = phase < 1.0f;
            if (frameUnfinished)
            {
                pending = in;
                break;
            }

            phase -= 1.0f;
            history.push (in);
        }
    }

    const Frame out = converterlanes::frameOf (outputQueue[queueRead], outputQueue[queueRead + 1]);
    queueRead += 2;
    queuedCount -= 2;
    return Frame (0.0f) + out;
}
