#include "engine/KivGrain.h"

#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"

void KivGrain::reset()
{
    window.finished = true;
    for (int i = 0; i < 5; ++i)
        historyLeft[i] = historyRight[i] = 0.0f;
    phase = 0.0f;
    queued = false;
    chunkLeft = 0;
    inherited = false;
    playing = false;
    aheadRead = aheadCount = 0;
    aheadEnd = -1;
}

void KivGrain::begin()
{
    playing = ! window.finished;
    inherited = queued;
    aheadRead = aheadCount = 0;
    aheadEnd = -1;
}

void KivGrain::renderAhead()
{
    aheadRead = 0;
    aheadEnd = -1;

    // Ticks that get a window value before it runs out; the tick after them
    // finds it run out.
    const int remaining = window.finished ? 0 : window.end - 1 - window.count;
    const int n = remaining <= 0 ? 0 : (remaining < aheadCapacity ? remaining : aheadCapacity);
    window.nextValues (envelope, n);
    if (n < aheadCapacity)
    {
        window.finished = true;
        aheadEnd = n;
        aheadCount = n + 1;
    }
    else
    {
        aheadCount = n;
    }

    const int frames = zone->frameCount;
    const float* data = zone->sampleData->data();
    const bool reports = reportSlot < MappedSample::numVoiceMarkers;

    // The read state in locals, so that it stays in registers.
    float l0 = historyLeft[0], l1 = historyLeft[1], l2 = historyLeft[2], l3 = historyLeft[3], l4 = historyLeft[4];
    float r0 = historyRight[0], r1 = historyRight[1], r2 = historyRight[2], r3 = historyRight[3], r4 = historyRight[4];
    float p = phase;
    const float s = step;
    int position = sourcePosition;
    const int move = direction;
    bool ready = queued;
    int left = chunkLeft;
    float chunk = chunkStep;
    bool oldChunk = inherited;
    int j = 0;

    for (; j < n; ++j)
    {
        if (! ready)
        {
            // Source frames until one has a frame to give (a step above one
            // skips some); outside the zone the grain is silent from here on.
            for (;;)
            {
                if (position < 0 || position > frames - 1)
                    break;
                const float* frame = data + 2 * position;
                l4 = l3, l3 = l2, l2 = l1, l1 = l0, l0 = frame[0];
                r4 = r3, r3 = r2, r2 = r1, r1 = r0, r0 = frame[1];
                if (p <= 1.0f)
                {
                    ready = true;
                    left = 0;
                    break;
                }
                p -= 1.0f;
                if (reports)
                    zone->voicePosition[(size_t) reportSlot] = position;
                position += move;
            }
            if (! ready)
                break;
        }

        if (left == 0)
        {
            left = chunkFrames;
            chunk = s;
            oldChunk = false;
        }

        // The Lagrange weights of KivResampler::interpolate, shared by the two
        // channels (the same products in the same order).
        const float t = -p;
        const float tm2 = t - 2.0f, tm1 = t - 1.0f, tp1 = t + 1.0f, tp2 = t + 2.0f;
        const float w2 = tm2 * tm1 * tp1 * tp2, w1 = tm2 * tm1 * t * tp2, w3 = tm2 * t * tp1 * tp2;
        const float w0 = tm2 * tm1 * t * tp1, w4 = tm1 * t * tp1 * tp2;
        const float a = l2 * w2 * 0.25f + l1 * w1 * (-1.0f / 6.0f) + l3 * w3 * (-1.0f / 6.0f) + l0 * w0 * (1.0f / 24.0f)
                      + l4 * w4 * (1.0f / 24.0f);
        const float b = r2 * w2 * 0.25f + r1 * w1 * (-1.0f / 6.0f) + r3 * w3 * (-1.0f / 6.0f) + r0 * w0 * (1.0f / 24.0f)
                      + r4 * w4 * (1.0f / 24.0f);

        p += chunk;
        --left;
        if (! (p <= 1.0f))
        {
            ready = false;
            p -= 1.0f;
            if (! oldChunk)
            {
                if (reports)
                    zone->voicePosition[(size_t) reportSlot] = position;
                position += move;
            }
            oldChunk = false;
        }

        const float env = envelope[j];
        aheadFirst[j] = a * env * gainLeft;
        aheadSecond[j] = b * env * gainRight;
    }

    // Out of the zone: silent for the rest of its window (a sum that gets +0
    // keeps its bits).
    for (; j < n; ++j)
        aheadFirst[j] = aheadSecond[j] = 0.0f;

    historyLeft[0] = l0, historyLeft[1] = l1, historyLeft[2] = l2, historyLeft[3] = l3, historyLeft[4] = l4;
    historyRight[0] = r0, historyRight[1] = r1, historyRight[2] = r2, historyRight[3] = r3, historyRight[4] = r4;
    phase = p;
    sourcePosition = position;
    queued = ready;
    chunkLeft = left;
    chunkStep = chunk;
    inherited = oldChunk;
}
