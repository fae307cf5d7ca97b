/*
 * Sets the ladder's state storage and rate-derived values, clearing the stages after either
 * change.
 */
#include "engine/VoiceLadderFilter.h"

void VoiceLadderFilter::bindState (float* base, int newStride)
{
    state = base;
    stride = newStride;
    reset();
}

void VoiceLadderFilter::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    T = 1.0f / sampleRate;
    upperLimit = 0.6f * sampleRate;
    reset();
}

void VoiceLadderFilter::reset()
{
    // Touches only this pair's two lanes per stage, so neighbours in a shared bank keep their
    // state.
    for (int i = 0; i < 4; ++i)
        state[i * stride] = state[i * stride + 1] = 0.0f;
    noise = 0.0f;
}
