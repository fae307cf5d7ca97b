#include "engine/KivGrain.h"

#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"

void KivGrain::reset()
{
    window.finished = true;
    outputRead = outputCount = 0;
    for (int i = 0; i < 5; ++i)
        historyLeft[i] = historyRight[i] = 0.0f;
    phase = 0.0f;
    frameUnfinished = false;
}

void KivGrain::tick (float& first, float& second)
{
    if (window.finished)
        return;
    const float envelope = window.nextValue();
    if (window.finished)
        return;

    while (outputCount == 0)
    {
        if (! frameUnfinished)
        {
            const int frames = zone->frameCount;
            if (sourcePosition < 0 || sourcePosition > frames - 1)
                return;

            const float* frame = zone->sampleData->data() + 2 * sourcePosition;
            KivResampler::push (historyLeft, frame[0]);
            KivResampler::push (historyRight, frame[1]);
        }

        // A step far below one frame gives more interpolated frames per source
        // frame than the buffer holds: the rest follows at the next refill.
        while (phase <= 1.0f && outputCount < outputCapacity)
        {
            output[outputCount] = KivResampler::interpolate (historyLeft, phase);
            output[outputCount + 1] = KivResampler::interpolate (historyRight, phase);
            outputCount += 2;
            phase += step;
        }

        frameUnfinished = phase <= 1.0f;
        if (frameUnfinished)
            break;

        phase -= 1.0f;
        if (reportSlot < MappedSample::numVoiceMarkers)
            zone->voicePosition[(size_t) reportSlot] = sourcePosition;
        sourcePosition += direction;
    }

    const float a = output[outputRead];
    const float b = output[outputRead + 1];
    outputRead += 2;
    outputCount -= 2;
    if (outputCount <= 0)
        outputRead = outputCount = 0;

    first += a * envelope * gainLeft;
    second += b * envelope * gainRight;
}
