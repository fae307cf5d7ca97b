#include "engine/DelayEngine.h"

#include <cmath>

#include "params/EngineIndex.h"
#include "params/ParamHelper.h"

namespace
{
float limit (float value, float low, float high)
{
    return value > high ? high : (value >= low ? value : low);
}
} // namespace

DelayEngine::DelayEngine (const ParamHelper& m) : mirror (m)
{
    // The lines keep the capacity of their largest size: built once for
    // 96 kHz, later rate changes up to there allocate nothing.
    prepare (96000.0f);
}

void DelayEngine::prepare (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    leftLine.prepare (sampleRate);
    rightLine.prepare (sampleRate);
    lastLow = lastHigh = -1.0f;

    timeCoefficient = 2000.0f * sampleRate / 44100.0f;
    timeReciprocal = 1.0f / (timeCoefficient + 1.0f);
    currentTime = 0.0f;
}

void DelayEngine::clear()
{
    leftLine.clear();
    rightLine.clear();
    currentTime = 0.0f;
    lfo = 0.0f;
}

void DelayEngine::process (float& left, float& right)
{
    const auto& values = mirror.values;
    const float wet = limit (values[(size_t) EngineIndex::delayAmount], 0.0f, 1.0f);
    if (wet == 0.0f)
        return;

    const float low = values[(size_t) EngineIndex::delayLow];
    if (low != lastLow)
    {
        lastLow = low;
        leftLine.setLowPass (low);
        rightLine.setLowPass (low);
    }

    const float high = values[(size_t) EngineIndex::delayHigh];
    if (high != lastHigh)
    {
        lastHigh = high;
        leftLine.setHighPass (high);
        rightLine.setHighPass (high);
    }

    // A triangle between -1 and 1; its period is 4 / rate seconds.
    if (lfo >= 1.0f)
        lfoDirection = -1.0f;
    else if (lfo <= -1.0f)
        lfoDirection = 1.0f;
    lfo += lfoDirection * values[(size_t) EngineIndex::delayRate] / sampleRate;

    // The right channel's LFO runs ahead by the spread, folded back into range.
    const float spread = values[(size_t) EngineIndex::delaySpread];
    float rightLfo;
    if (lfoDirection > 0.0f)
    {
        rightLfo = lfo + 2.0f * spread;
        if (rightLfo > 1.0f)
            rightLfo = 2.0f - rightLfo;
    }
    else
    {
        rightLfo = lfo - 2.0f * spread;
        if (rightLfo < -1.0f)
            rightLfo = -2.0f - rightLfo;
    }

    const float depth = limit (values[(size_t) EngineIndex::delayDepth], 0.0f, 1.0f);
    const float timeSpread = limit (values[(size_t) EngineIndex::delayTimeSpread], 0.0f, 1.0f);
    // Half the right channel's time at either end, the same in the middle.
    const float leftScale = timeSpread < 0.5f ? timeSpread + 0.5f : 1.5f - timeSpread;

    const float time = limit (values[(size_t) EngineIndex::delayTime], 0.0f, 1.0f);
    // (current × c + t) / (c + 1) in single precision stalls up to 2.6e-4 short
    // of t (a synced echo 10 samples early at 96 kHz): once a step no longer
    // moves the value, the glide ends on t itself.
    if (std::abs (time - currentTime) > 1e-7f)
    {
        const float next = currentTime + (time - currentTime) * timeReciprocal;
        currentTime = next != currentTime ? next : time;
    }

    const float feedback = limit (values[(size_t) EngineIndex::delayFeedback], 0.0f, 1.0f);
    const float leftTap = leftLine.process (left, currentTime, lfo * depth, leftScale, feedback);
    const float rightTap = rightLine.process (right, currentTime, rightLfo * depth, 1.0f, feedback);

    left = (1.0f - wet) * left + wet * leftTap;
    right = (1.0f - wet) * right + wet * rightTap;
}
