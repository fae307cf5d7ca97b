#include "engine/KivGrain.h"

#include "engine/SseMath.h"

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

    // First the read state frame by frame: the source frames pushed (the
    // five history values first, oldest first), and for every frame its
    // phase and its newest source frame; then the interpolation of whole
    // stretches of frames, four at a time.
    Stretch stretch;
    for (int k = 0; k < 5; ++k)
    {
        stretch.left[k] = historyLeft[4 - k];
        stretch.right[k] = historyRight[4 - k];
    }
    int count = 5;
    int pending = 0;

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
                if (count == Stretch::capacity)
                {
                    // A large step filled the room: the frames so far are
                    // interpolated, and the last five source frames move to the front.
                    interpolate (stretch, pending, j);
                    for (int k = 0; k < 5; ++k)
                    {
                        stretch.left[k] = stretch.left[count - 5 + k];
                        stretch.right[k] = stretch.right[count - 5 + k];
                    }
                    count = 5;
                    pending = j;
                }
                const float* frame = data + 2 * position;
                stretch.left[count] = frame[0];
                stretch.right[count] = frame[1];
                ++count;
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

        stretch.phases[j] = p;
        stretch.newest[j] = count - 1;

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
    }
    interpolate (stretch, pending, j);

    // Out of the zone: silent for the rest of its window (a sum that gets +0
    // keeps its bits).
    for (; j < n; ++j)
        aheadFirst[j] = aheadSecond[j] = 0.0f;

    for (int k = 0; k < 5; ++k)
    {
        historyLeft[k] = stretch.left[count - 1 - k];
        historyRight[k] = stretch.right[count - 1 - k];
    }
    phase = p;
    sourcePosition = position;
    queued = ready;
    chunkLeft = left;
    chunkStep = chunk;
    inherited = oldChunk;
}

void KivGrain::interpolate (const Stretch& stretch, int from, int to)
{
    // KivResampler::interpolate with the weights shared by the two channels
    // (the same products in the same order), times the window and the gain:
    // lane for lane the scalar arithmetic below.
    int j = from;
#if KIV_ENGINE_SSE2
    const __m128 two = _mm_set1_ps (2.0f), one = _mm_set1_ps (1.0f);
    const __m128 quarter = _mm_set1_ps (0.25f), sixth = _mm_set1_ps (-1.0f / 6.0f), twentyFourth = _mm_set1_ps (1.0f / 24.0f);
    const __m128 gainL = _mm_set1_ps (gainLeft), gainR = _mm_set1_ps (gainRight);
    for (; j + 4 <= to; j += 4)
    {
        const __m128 t = _mm_xor_ps (_mm_loadu_ps (stretch.phases + j), _mm_set1_ps (-0.0f));
        const __m128 tm2 = _mm_sub_ps (t, two), tm1 = _mm_sub_ps (t, one);
        const __m128 tp1 = _mm_add_ps (t, one), tp2 = _mm_add_ps (t, two);
        const __m128 m21 = _mm_mul_ps (tm2, tm1);
        const __m128 w2 = _mm_mul_ps (_mm_mul_ps (m21, tp1), tp2);
        const __m128 w1 = _mm_mul_ps (_mm_mul_ps (m21, t), tp2);
        const __m128 w3 = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (tm2, t), tp1), tp2);
        const __m128 w0 = _mm_mul_ps (_mm_mul_ps (m21, t), tp1);
        const __m128 w4 = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (tm1, t), tp1), tp2);

        const int* at = stretch.newest + j;
        const auto channel = [&] (const float* h) {
            const auto pick = [&] (int back) { return _mm_setr_ps (h[at[0] - back], h[at[1] - back], h[at[2] - back], h[at[3] - back]); };
            __m128 a = _mm_mul_ps (_mm_mul_ps (pick (2), w2), quarter);
            a = _mm_add_ps (a, _mm_mul_ps (_mm_mul_ps (pick (1), w1), sixth));
            a = _mm_add_ps (a, _mm_mul_ps (_mm_mul_ps (pick (3), w3), sixth));
            a = _mm_add_ps (a, _mm_mul_ps (_mm_mul_ps (pick (0), w0), twentyFourth));
            return _mm_add_ps (a, _mm_mul_ps (_mm_mul_ps (pick (4), w4), twentyFourth));
        };
        const __m128 env = _mm_loadu_ps (envelope + j);
        _mm_storeu_ps (aheadFirst + j, _mm_mul_ps (_mm_mul_ps (channel (stretch.left), env), gainL));
        _mm_storeu_ps (aheadSecond + j, _mm_mul_ps (_mm_mul_ps (channel (stretch.right), env), gainR));
    }
#endif
    for (; j < to; ++j)
    {
        const float t = -stretch.phases[j];
        const float tm2 = t - 2.0f, tm1 = t - 1.0f, tp1 = t + 1.0f, tp2 = t + 2.0f;
        const float w2 = tm2 * tm1 * tp1 * tp2, w1 = tm2 * tm1 * t * tp2, w3 = tm2 * t * tp1 * tp2;
        const float w0 = tm2 * tm1 * t * tp1, w4 = tm1 * t * tp1 * tp2;
        const int i = stretch.newest[j];
        const float* l = stretch.left;
        const float* r = stretch.right;
        const float a = l[i - 2] * w2 * 0.25f + l[i - 1] * w1 * (-1.0f / 6.0f) + l[i - 3] * w3 * (-1.0f / 6.0f)
                      + l[i] * w0 * (1.0f / 24.0f) + l[i - 4] * w4 * (1.0f / 24.0f);
        const float b = r[i - 2] * w2 * 0.25f + r[i - 1] * w1 * (-1.0f / 6.0f) + r[i - 3] * w3 * (-1.0f / 6.0f)
                      + r[i] * w0 * (1.0f / 24.0f) + r[i - 4] * w4 * (1.0f / 24.0f);
        const float env = envelope[j];
        aheadFirst[j] = a * env * gainLeft;
        aheadSecond[j] = b * env * gainRight;
    }
}
