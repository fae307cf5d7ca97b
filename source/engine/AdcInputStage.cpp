#include "engine/AdcInputStage.h"

#include <cmath>

#include "engine/KivResampler.h"
#include "engine/LayerSamplePlayer.h"
#include "samples/MappedSample.h"

namespace
{
// The Chebyshev design constants for v = 0.66 (0.09 dB of ripple).
constexpr float sinhV = 0.7089705f;
constexpr float sinhVSquaredPlusOne = 1.5026392f;
constexpr float smallestStep = 1.0e-3f;
} // namespace

float AdcInputStage::Section::tick (float x, int channel)
{
    float* z = state[channel];
    const float y = b0 * x + z[0];
    z[0] = b1 * x - a1 * y + z[1];
    z[1] = b2 * x - a2 * y;
    return y;
}

AdcInputStage::AdcInputStage (LayerSamplePlayer& p) : player (p)
{
}

void AdcInputStage::startNote (MappedSample* newZone, int newOctave)
{
    zone = newZone;
    octave = newOctave;
    for (int i = 0; i < 5; ++i)
        historyLeft[i] = historyRight[i] = 0.0f;
    phase = 0.0f;
    queuedCount = queueRead = 0;
    for (auto& section : sections)
        section.state[0][0] = section.state[0][1] = section.state[1][0] = section.state[1][1] = 0.0f;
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
        auto& section = sections[s];
        section.b0 = mg2 * a0;
        section.b1 = 2.0f * mg2 * a0;
        section.b2 = mg2 * a0;
        section.a1 = (2.0f * mg2 - 2.0f) * a0;
        section.a2 = (1.0f - b * g + mg2) * a0;
    }
}

inline void AdcInputStage::filter (float& left, float& right)
{
    left = sections[1].tick (sections[0].tick (left, 0), 0);
    right = sections[1].tick (sections[0].tick (right, 1), 1);
}

void AdcInputStage::processOneToOne (float& left, float& right, float stretchSpeed, float a, float adcQ, bool filterAllowed)
{
    // A step of one or more gives at most one frame per player frame: the
    // frame goes out at once, without the queue, by the very steps of the
    // queued path below (the player frame read first, pushed after the
    // frame that it follows).
    if (filterDirty)
    {
        filterDirty = false;
        design (a, adcQ);
    }

    const bool pre = a > 1.0f && filterAllowed;
    const bool post = a <= 1.0f && filterAllowed;
    const float grainSize = zone != nullptr ? zone->stretchgrainsize : 0.5f;

    for (;;)
    {
        float l = 0.0f, r = 0.0f;
        player.process (l, r, stretchSpeed, grainSize, 1.0f);
        if (pre)
            filter (l, r);

        const bool emitting = phase < 1.0f;
        float outLeft = 0.0f, outRight = 0.0f;
        if (emitting)
        {
            outLeft = historyLeft[2] * (1.0f - adcQ) + KivResampler::interpolate (historyLeft, phase) * adcQ;
            outRight = historyRight[2] * (1.0f - adcQ) + KivResampler::interpolate (historyRight, phase) * adcQ;
            if (post)
                filter (outLeft, outRight);
            phase += a;
        }

        phase -= 1.0f;
        KivResampler::push (historyLeft, l);
        KivResampler::push (historyRight, r);

        if (emitting)
        {
            left += outLeft;
            right += outRight;
            return;
        }
    }
}

void AdcInputStage::process (float& left, float& right, float stretchSpeed, float a, float adcQ, bool filterAllowed)
{
    if (! (a >= smallestStep))
        a = smallestStep;

    if (queuedCount <= 0 && ! frameUnfinished && a >= 1.0f)
    {
        processOneToOne (left, right, stretchSpeed, a, adcQ, filterAllowed);
        return;
    }

    if (queuedCount <= 0)
    {
        if (filterDirty)
        {
            filterDirty = false;
            design (a, adcQ);
        }

        const bool pre = a > 1.0f && filterAllowed;
        const bool post = a <= 1.0f && filterAllowed;
        const float grainSize = zone != nullptr ? zone->stretchgrainsize : 0.5f;
        queuedCount = queueRead = 0;

        while (queuedCount == 0)
        {
            float l = pendingLeft, r = pendingRight;
            if (! frameUnfinished)
            {
                l = r = 0.0f;
                player.process (l, r, stretchSpeed, grainSize, 1.0f);
                if (pre)
                    filter (l, r);
            }

            // A zone at a far lower rate than the converter gives more frames
            // per player frame than the queue holds: the rest follows later.
            while (phase < 1.0f && queuedCount < queueCapacity)
            {
                float outLeft = historyLeft[2] * (1.0f - adcQ) + KivResampler::interpolate (historyLeft, phase) * adcQ;
                float outRight = historyRight[2] * (1.0f - adcQ) + KivResampler::interpolate (historyRight, phase) * adcQ;
                if (post)
                    filter (outLeft, outRight);
                outputQueue[queuedCount] = outLeft;
                outputQueue[queuedCount + 1] = outRight;
                queuedCount += 2;
                phase += a;
            }

            frameUnfinished = phase < 1.0f;
            if (frameUnfinished)
            {
                pendingLeft = l;
                pendingRight = r;
                break;
            }

            phase -= 1.0f;
            KivResampler::push (historyLeft, l);
            KivResampler::push (historyRight, r);
        }
    }

    left += outputQueue[queueRead];
    right += outputQueue[queueRead + 1];
    queueRead += 2;
    queuedCount -= 2;
}
