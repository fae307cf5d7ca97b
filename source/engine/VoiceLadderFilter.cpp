#include "engine/VoiceLadderFilter.h"

void VoiceLadderFilter::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    T = 1.0f / sampleRate;
    upperLimit = 0.6f * sampleRate;
    reset();
}

void VoiceLadderFilter::reset()
{
    for (auto& channel : state)
        for (auto& s : channel)
            s = 0.0f;
    noise = 0.0f;
}
