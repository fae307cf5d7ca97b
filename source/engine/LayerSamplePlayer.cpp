#include "engine/LayerSamplePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "params/EngineIndex.h"
#include "params/FastMath.h"
#include "engine/PlaybackIndex.h"
#include "engine/VoiceModulation.h"
#include "samples/MappedSample.h"

namespace
{
/** The window lengths of the stretch modes at a rate. */
struct Windows
{
    explicit Windows (float rate, int searchMs)
    {
        const int r = truncateToInt (rate);
        windowShort = r * 15 / 1000;
        windowLong = 4 * windowShort + r * 35 / 1000;
        lookAheadCapacity = std::max (windowLong, windowShort + (int) (16.0f * (float) (windowLong - windowShort) + 0.5f));
        searchLength = r * searchMs / 1000;
        cycleUnit = truncateToInt (rate * 0.09070294f);
        cycleLimit = 2 * cycleUnit;
    }

    int windowShort, windowLong, lookAheadCapacity, searchLength, cycleUnit, cycleLimit;
};

constexpr int longestSearchMs = 27;

constexpr float largestSegmentScale = 4.0f;
constexpr int slackFrames = 4;
} // namespace

LayerSamplePlayer::LayerSamplePlayer (const VoiceModulation* p, int layer, int reportSlot, uint32_t seed)
    : playHead (p, EngineIndex::layerStride * layer, reportSlot),
      params (p),
      parameterBase (EngineIndex::layerStride * layer),
      grainOscillator (p, layer, seed),
      layerIndex (layer)
{
}

void LayerSamplePlayer::allocate (float rate)
{
    // The largest lengths the formulas reach: segment scale 4, stretch size 0
    // (the longest segment), the longest search window and crossfade, and a
    // "CYCLIC" cycle of its limit.
    const Windows w (rate, longestSearchMs);
    const int longestI = (int) (0.5f * (float) w.windowLong + (float) (2 * w.windowShort));
    const int segment = (int) (largestSegmentScale * (float) std::min (w.windowLong, longestI));
    const int crossfade = (int) (largestSegmentScale * (float) w.windowShort);
    const int search = (int) ((float) w.searchLength * largestSegmentScale);
    const int cycle = std::max (1, w.cycleLimit - 2);

    const auto grow = [] (std::vector<float>& buffer, int frames) {
        const auto floats = (size_t) (2 * (frames + slackFrames));
        if (buffer.size() < floats)
            buffer.assign (floats, 0.0f);
    };

    grow (outputQueue, std::max (segment, cycle));
    grow (tail, crossfade);
    grow (fadedTail, crossfade);
    grow (lookAhead, search + segment + crossfade);
    grow (cycleBuffer, 3 * cycle);
}

size_t LayerSamplePlayer::getAllocatedBytes() const
{
    return sizeof (float)
         * (outputQueue.size() + tail.size() + fadedTail.size() + lookAhead.size() + cycleBuffer.size());
}

void LayerSamplePlayer::prepare (float rate, int searchMs)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    const Windows w (sampleRate, searchMs);
    windowShort = w.windowShort;
    windowLong = w.windowLong;
    lookAheadCapacity = w.lookAheadCapacity;
    searchLength = w.searchLength;
    cycleUnit = w.cycleUnit;
    cycleLimit = w.cycleLimit;

    // The buffers keep their content: a note's first refill fills what it
    // reads (the look-ahead on demand, the tail and the cycles at priming).
    queuedCount = queueRead = 0;
    preReadFrom = -1;
    lookAheadValid = 0;
    nextSpliceLive = false;
    fadedFor = -1;
    settleReadAhead();
    needsPrime = false;
    stretchMode = noStretch;
    intelSize = 0.0f;
    finished = false;
}

void LayerSamplePlayer::startNote (MappedSample* newZone, int octave)
{
    zone = newZone;
    queuedCount = queueRead = 0;
    refillCounter = 0;
    needsPrime = true;
    lookAheadValid = 0;
    preReadFrom = -1;
    preReadStopped = false;
    lookAheadWanted = 0;
    nextSpliceLive = false;
    fadedFor = -1;
    lastPassSilent = false;
    readAheadCount = readAheadNext = 0;
    lastStep = std::numeric_limits<float>::quiet_NaN();
    playHead.start (zone, (float) octave);
    stretchMode = zone != nullptr && zone->stretchmode >= 0 && zone->stretchmode <= 3 ? zone->stretchmode : noStretch;
    octaveScale = 1.0f / (float) (octave + 1);
    octaveFactor = octave == 0 ? 1.0f : fastPow2 ((float) octave);
    finished = false;

    if (zone != nullptr && zone->sampleData != nullptr && zone->frameCount > 0)
        grainOscillator.startNote (zone);
}

void LayerSamplePlayer::setOctave (int octave)
{
    // Frames read ahead were read at the old speed: the head goes back first.
    settleReadAhead();
    playHead.setOctave ((float) octave);
    const float factor = octave == 0 ? 1.0f : fastPow2 ((float) octave);
    if (stretchMode == grain)
        grainOscillator.getGrains().retune (factor / octaveFactor);
    if (factor != octaveFactor)
        restartStretch();
    octaveFactor = factor;
}

void LayerSamplePlayer::restartStretch()
{
    if (stretchMode != cyclic && stretchMode != intelligent)
        return;
    // The cycles and segments waiting were read at the old step and would
    // play out off pitch for as long as they last (the slower the stretch,
    // the longer): they start again from the head, as at the note's start.
    // Frames read ahead for the next segment go back to the head first.
    settleReadAhead();
    queuedCount = queueRead = 0;
    needsPrime = true;
    refillCounter = 0;
    lookAheadValid = 0;
    nextSpliceLive = false;
    fadedFor = -1;
}

void LayerSamplePlayer::stopLooping()
{
    settleReadAhead();
    playHead.stopLooping();
    grainOscillator.getScanHead().stopLooping();
}

float LayerSamplePlayer::layerValue (int offset) const
{
    return params->modulated (EngineIndex::layerBlock + parameterBase + offset);
}

void LayerSamplePlayer::settlePreRead()
{
    if (preReadFrom >= 0)
    {
        playHead.setPositions (preReadStart, preReadStartRead);
        lookAheadValid = preReadFrom;
        // The search may have read the frames that go: it starts again.
        if (nextSpliceLive)
            nextSplice.start (nextSplice.s, nextSplice.g, nextSplice.n);
    }
    preReadFrom = -1;
    preReadStopped = false;
}

void LayerSamplePlayer::prepareSplice (float step)
{
    searchAhead();
    const int capacity = (int) (lookAhead.size() / 2);
    const int wanted = std::min (lookAheadWanted, capacity);
    if (lookAheadValid >= wanted || preReadStopped || finished || (preReadFrom >= 0 && step != preReadStep))
        return;

    if (preReadFrom < 0)
    {
        preReadFrom = lookAheadValid;
        preReadStep = step;
        preReadStart = playHead.getPosition();
        preReadStartRead = playHead.getReadPosition();
    }
    // Spread over the slices left of the frames the queue holds (one every
    // 128 frames), at most 512 frames a slice.
    constexpr int mostPerSlice = 512;
    const int slicesLeft = queuedCount / 256 + 1;
    const int count = std::min (mostPerSlice, (wanted - lookAheadValid + slicesLeft - 1) / slicesLeft);
    double positions[mostPerSlice];
    const int read = playHead.readQuietRun (lookAhead.data() + 2 * lookAheadValid, positions, count, step);
    lookAheadValid += read;
    preReadStopped = read < count;
}

void LayerSamplePlayer::searchAhead()
{
    if (! nextSpliceLive || nextSplice.result >= 0 || lookAheadValid < spliceFrames)
        return;
    const int slicesLeft = queuedCount / 256 + 1;
    nextSplice.run (lookAhead.data(), fadedTail.data(), nextSplice.work() / slicesLeft + SpliceSearch::blockSize);
}

void LayerSamplePlayer::settleReadAhead()
{
    settlePreRead();
    if (readAheadNext < readAheadCount)
    {
        const double p = readAheadNext == 0 ? readAheadStart : readAheadPositions[readAheadNext - 1];
        playHead.setPositions (p, readAheadNext == 0 ? readAheadStartRead : p);
    }
    readAheadCount = readAheadNext = 0;
}

void LayerSamplePlayer::readHead (float* frames, int count, float step)
{
    if (count > 0)
        playHead.readRun (frames, count, step);
}

void LayerSamplePlayer::processFrame (float& left, float& right, float speed, float grainSize, float step)
{
    if (stretchMode == grain)
    {
        const float scanStep = step * octaveFactor;
        auto& scanHead = grainOscillator.getScanHead();
        int h = 0;
        if (! scanHead.isFinished())
        {
            const float direction = scanHead.isReverse() ? -scanHead.getDirection() : scanHead.getDirection();
            h = scanHead.scan (speed * scanStep * direction * scanHead.getSpeedFactor());
        }
        grainOscillator.process (left, right, h, scanStep);
        finished = finished || scanHead.isFinished();
        return;
    }

    if (stretchMode == noStretch)
    {
        // Frames read ahead at another step are not this call's.
        settleReadAhead();

        if (finished)
            return;

        if (step == lastStep)
        {
            readAheadStart = playHead.getPosition();
            readAheadStartRead = playHead.getReadPosition();
            readAheadCount = playHead.readQuietRun (readAheadFrames, readAheadPositions, readAheadCapacity, step);
            if (readAheadCount > 0)
            {
                left = readAheadFrames[0];
                right = readAheadFrames[1];
                readAheadNext = 1;
                return;
            }
        }
        lastStep = step;
        finished = playHead.read (left, right, step) || finished;
        return;
    }

    if (queuedCount <= 0)
    {
        if (finished)
            return;

        // Without buffers (never allocated) the stretch modes read the head as it is.
        if (outputQueue.empty())
        {
            finished = playHead.read (left, right, step) || finished;
            return;
        }

        queuedCount = queueRead = 0;
        if (stretchMode == cyclic)
            refillCyclic (speed, grainSize, step);
        else
            refillIntelligent (speed, grainSize, step);

        // Once the head has ended, the stretch plays out what it buffered; a
        // pass of nothing but silence means there is nothing left.
        if (playHead.isFinished() && lastPassSilent)
        {
            finished = true;
            queuedCount = queueRead = 0;
        }

        if (queuedCount <= 0)
            return;
    }

    left = outputQueue[(size_t) queueRead];
    right = outputQueue[(size_t) queueRead + 1];
    queueRead += 2;
    queuedCount -= 2;
}

//==============================================================================
void LayerSamplePlayer::refillCyclic (float speed, float grainSize, float step)
{
    // The cycles are cut from frames read at the caller's step: 1.0 behind a
    // converter, which sets the pitch itself, and the note's own step in
    // "Linear", where nothing after the player moves the pitch.
    const float x = speed < 2.0f ? (speed > 0.0f ? speed : 0.0f) : 2.0f;
    const int capacity = ((int) (cycleBuffer.size() / 2) - slackFrames) / 3;

    if (needsPrime)
    {
        needsPrime = false;
        const float f = (float) cycleUnit;
        const float s = layerValue (PlaybackIndex::layerStretchSize)
                      + params->modulated (PlaybackIndex::modulationStretchSizeA + layerIndex)
                      + grainSize;
        const int a = truncateToInt ((double) truncateToInt (f - 0.9f * f * s) * zone->sampleRate * octaveScale
                                     / sampleRate);
        int c = (float) a >= 0.1f * f ? a : (int) (0.1f * f);
        c = std::min (c, cycleLimit - 2);
        cycleLength = std::max (1, std::min (c, capacity));

        std::fill (cycleBuffer.begin(), cycleBuffer.end(), 0.0f);
        cycleAdvance = (int) ((float) cycleLength * x);
        const int first = cycleLength + cycleAdvance;
        readHead (cycleBuffer.data() + 2 * first, 3 * cycleLength - first, step);
        cyclePosition = cycleLength;
    }

    const int c = cycleLength;
    float* buffer = cycleBuffer.data();

    // Slide by the last cycle's advance and read as many new frames.
    const int kept = 3 * c - cycleAdvance;
    std::memmove (buffer, buffer + 2 * cycleAdvance, sizeof (float) * (size_t) (2 * kept));
    readHead (buffer + 2 * kept, 3 * c - kept, step);

    const int g = (int) (x * (float) c);
    cycleAdvance = g;
    cyclePosition = std::min (cyclePosition + g, 1 << 30);
    const int d = std::min (cyclePosition - c, c);

    // The cycle fades out over all of its frames; its last d frames fade the
    // next cycle in (none when the source stood still). Two plain loops, so
    // that the compiler works on several frames at once.
    const float cf = (float) c;
    const int crossFrom = std::min (c, std::max (0, c - d + 1)); // k > c - d
    float* out = outputQueue.data();
    for (int k = 0; k < crossFrom; ++k)
    {
        const float fadeOut = 1.0f - (float) k / cf;
        out[2 * k] = buffer[2 * (c + k)] * fadeOut;
        out[2 * k + 1] = buffer[2 * (c + k) + 1] * fadeOut;
    }
    const float df = (float) d;
    for (int k = crossFrom; k < c; ++k)
    {
        const float fadeOut = 1.0f - (float) k / cf;
        const float fadeIn = (float) (k - (c - d)) / df;
        out[2 * k] = buffer[2 * (c + k)] * fadeOut + buffer[2 * (g + k)] * fadeIn;
        out[2 * k + 1] = buffer[2 * (c + k) + 1] * fadeOut + buffer[2 * (g + k) + 1] * fadeIn;
    }

    bool sounding = false;
    for (int i = 0; i < 2 * c; ++i)
        sounding |= out[i] != 0.0f;
    queuedCount = 2 * c;
    lastPassSilent = ! sounding;
}

//==============================================================================
void LayerSamplePlayer::ensureLookAhead (int frames, float step)
{
    const int capacity = (int) (lookAhead.size() / 2);
    frames = std::min (frames, capacity);
    if (lookAheadValid < frames)
    {
        readHead (lookAhead.data() + 2 * lookAheadValid, frames - lookAheadValid, step);
        lookAheadValid = frames;
    }
}

void LayerSamplePlayer::consumeLookAhead (int frames, float step)
{
    if (frames >= lookAheadValid)
    {
        // Frames the splice never needed are read and dropped, so the head
        // moves on as if they had passed through the look-ahead.
        float scratch[2 * 64];
        for (int k = lookAheadValid; k < frames; k += 64)
            readHead (scratch, std::min (64, frames - k), step);
        lookAheadValid = 0;
        return;
    }

    lookAheadValid -= frames;
    std::memmove (lookAhead.data(), lookAhead.data() + 2 * frames, sizeof (float) * (size_t) (2 * lookAheadValid));
}

void LayerSamplePlayer::SpliceSearch::start (int searchFrames, int coarseStep, int span)
{
    s = searchFrames;
    g = coarseStep;
    n = span;
    fine = false;
    first = 0;
    count = (2 * s + g - 1) / g;
    stride = g;
    termStep = g;
    block = term = 0;
    best = 0;
    bestScore = -std::numeric_limits<float>::infinity();
    result = -1;
}

int64_t LayerSamplePlayer::SpliceSearch::work() const
{
    // The products of both passes (the fine one's at most 2 g offsets).
    return (int64_t) count * ((n + g - 1) / g) + (int64_t) (2 * g) * ((n + 2) / 3);
}

bool LayerSamplePlayer::SpliceSearch::run (const float* ahead, const float* faded, int64_t budget)
{
    // Each score is summed in the order of its terms, as one running sum per
    // offset would be; the offsets of a block are summed side by side, term
    // after term, so that no sum waits on the one before it and the fine
    // pass's neighbouring offsets read neighbouring floats. Where the budget
    // of products runs out, the search stops between two terms and goes on
    // from there at the next call, with the same sums.
    while (result < 0)
    {
        if (block >= count)
        {
            if (fine)
            {
                result = best / 2;
                break;
            }
            // The fine pass: every offset within g of the coarse best, every
            // third float.
            const int from = std::max (0, best - g);
            const int to = std::min (best + g, 2 * s);
            if (from >= to)
            {
                result = 0;
                break;
            }
            fine = true;
            first = from;
            count = to - from;
            stride = 1;
            termStep = 3;
            block = term = 0;
            best = from;
            bestScore = -std::numeric_limits<float>::infinity();
            continue;
        }

        // The sums live in a local array while they run (the compiler then
        // knows that no frame it reads is one of them), kept between calls.
        const int blockCount = std::min (blockSize, count - block);
        float sums[blockSize];
        if (term == 0)
            std::fill (sums, sums + blockCount, 0.0f);
        else
            std::copy (scores, scores + blockCount, sums);
        for (; term < n; term += termStep)
        {
            if (budget <= 0)
            {
                std::copy (sums, sums + blockCount, scores);
                return false;
            }
            budget -= blockCount;
            const float w = faded[term];
            const float* a = ahead + first + block * stride + term;
            for (int q = 0; q < blockCount; ++q)
                sums[q] += a[q * stride] * w;
        }
        for (int q = 0; q < blockCount; ++q)
            if (sums[q] > bestScore)
            {
                bestScore = sums[q];
                best = first + (block + q) * stride;
            }
        block += blockSize;
        term = 0;
    }
    return true;
}

int LayerSamplePlayer::spliceOffset (const float* ahead, const float* faded, int s, int g, int n)
{
    SpliceSearch search;
    search.start (s, g, n);
    search.run (ahead, faded, std::numeric_limits<int64_t>::max());
    return search.result;
}

void LayerSamplePlayer::refillIntelligent (float speed, float grainSize, float step)
{
    // Frames read ahead at this step are the ones this refill would read.
    if (preReadFrom >= 0 && step != preReadStep)
        settlePreRead();
    preReadFrom = -1;
    preReadStopped = false;

    const int tailCapacity = (int) (tail.size() / 2) - slackFrames;
    const int queueCapacity = (int) (outputQueue.size() / 2) - slackFrames;

    if (refillCounter % 32 == 0)
    {
        const float size = 2.0f * layerValue (PlaybackIndex::layerStretchSize) - 1.0f
                         + params->modulated (PlaybackIndex::modulationStretchSizeA + layerIndex)
                         + grainSize;
        intelSize = size < 0.0f ? 0.0f : (size > 1.0f ? 1.0f : size);
        if (std::isnan (size))
            intelSize = 0.0f;

        float m = zone->sampleRate * octaveScale / (sampleRate * step);
        if (! (m > 0.0f))
            m = 0.0f;
        segmentScale = m > largestSegmentScale ? largestSegmentScale : m;

        const int i = (int) ((0.5f - 0.5f * intelSize) * (float) windowLong + (float) (2 * windowShort));
        const int j = std::max (i, windowShort + (int) (16.0f * (float) (i - windowShort) + 0.5f));
        segmentLength = (int) (segmentScale * (float) std::min (windowLong, i));
        lookAheadLength = (int) (segmentScale * (float) std::min (lookAheadCapacity, j));
        crossfadeLength = (int) (segmentScale * (float) std::min (windowShort, (int) ((float) windowShort * octaveScale)));

        // Lengths that fit the buffers, and a segment longer than its crossfade
        // so that every pass returns frames.
        crossfadeLength = std::max (0, std::min (crossfadeLength, tailCapacity));
        segmentLength = std::min (segmentLength, queueCapacity + crossfadeLength);
        segmentLength = std::max (segmentLength, crossfadeLength + 1);

        if (needsPrime)
        {
            needsPrime = false;
            const double noted = playHead.getReadPosition();
            readHead (tail.data(), crossfadeLength, step);
            playHead.setPositions (noted, noted);
            lookAheadValid = 0;
            fadedFor = -1;
        }
    }

    ++refillCounter;

    const int n = crossfadeLength;
    const float m = segmentScale;
    const float inverseN = n > 0 ? 1.0f / (float) n : 0.0f;

    if (fadedFor != n)
        fadeTail (n);

    // The splice search runs over the interleaved floats: a coarse pass every
    // G floats, then a fine one around the best offset.
    const int lookAheadFrames = (int) (lookAhead.size() / 2) - slackFrames;
    int s = (int) ((float) searchLength * m);
    s = std::max (0, std::min (s, lookAheadFrames - segmentLength));
    int g = (int) (13.0f * m);
    if (g < 2)
        g = 1;

    ensureLookAhead (std::max (s + segmentLength, (2 * s + n) / 2 + 1), step);
    const float* ahead = lookAhead.data();

    // The search prepared while the last segment played, if it was made for
    // these lengths (its frames are the ones read, its sums the same).
    int offset = 0;
    if (nextSpliceLive && nextSplice.s == s && nextSplice.g == g && nextSplice.n == n)
    {
        nextSplice.run (ahead, fadedTail.data(), std::numeric_limits<int64_t>::max());
        offset = nextSplice.result;
    }
    else if (s > 0)
        offset = spliceOffset (ahead, fadedTail.data(), s, g, n);
    nextSpliceLive = false;

    // Crossfade from the tail into the splice, then the segment as it is.
    float* out = outputQueue.data();
    int written = 0;
    bool silent = true;
    for (int k = 0; k < n; ++k)
    {
        const float in = (float) k * inverseN;
        const float l = tail[(size_t) (2 * k)] * (1.0f - in) + ahead[2 * (offset + k)] * in;
        const float r = tail[(size_t) (2 * k + 1)] * (1.0f - in) + ahead[2 * (offset + k) + 1] * in;
        out[2 * written] = l;
        out[2 * written + 1] = r;
        silent = silent && l == 0.0f && r == 0.0f;
        ++written;
    }
    for (int k = offset + n; k < offset + segmentLength - n; ++k)
    {
        out[2 * written] = ahead[2 * k];
        out[2 * written + 1] = ahead[2 * k + 1];
        silent = silent && ahead[2 * k] == 0.0f && ahead[2 * k + 1] == 0.0f;
        ++written;
    }
    queuedCount = 2 * written;
    lastPassSilent = silent;

    const int tailStart = offset + segmentLength - n;
    std::memcpy (tail.data(), ahead + 2 * tailStart, sizeof (float) * (size_t) (2 * n));
    fadeTail (n);

    const float pace = speed < 4.0f ? speed : 4.0f;
    const int consumed = speed > 0.0f ? (int) ((float) (segmentLength - n) * pace + 0.5f) : 0;
    consumeLookAhead (consumed, step);
    // The next refill, at these lengths and this pace, reads this far; its
    // search, at these lengths, can run while this segment plays.
    spliceFrames = (2 * s + n) / 2 + 1;
    lookAheadWanted = std::max (std::max (s + segmentLength, spliceFrames), consumed);
    if (s > 0)
    {
        nextSplice.start (s, g, n);
        nextSpliceLive = true;
    }
}

void LayerSamplePlayer::fadeTail (int n)
{
    const float inverseN = n > 0 ? 1.0f / (float) n : 0.0f;
    for (int k = 0; k < n; ++k)
    {
        const float fade = 1.0f - (float) k * inverseN;
        fadedTail[(size_t) (2 * k)] = tail[(size_t) (2 * k)] * fade;
        fadedTail[(size_t) (2 * k + 1)] = tail[(size_t) (2 * k + 1)] * fade;
    }
    fadedFor = n;
}
