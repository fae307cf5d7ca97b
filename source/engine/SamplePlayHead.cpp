#include "engine/SamplePlayHead.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "params/EngineIndex.h"
#include "engine/VoiceModulation.h"
#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"

namespace
{
double limit (double x, double low, double high)
{
    return x < low ? low : (x > high ? high : x);
}

/** A point on the frame axis worked out from other points and modulation
    offsets, as the head keeps it. Below 2^24 frames a float holds every
    frame, and there a point is rounded to a float, as it always was: whole
    frames stay whole, and a modulated point keeps the fraction it has always
    had, so what played there plays bit for bit (each point is one operation
    on values a float holds, done in double and rounded once, which gives the
    float operation's own result). Beyond, a float snaps frames to multiples
    of 2, 4, 8 ... and detunes a loop by tens of cents, so the point keeps its
    double, exact for every frame a decoded sample can have. */
inline double framePoint (double x)
{
    constexpr double floatHoldsEveryFrame = 16777216.0; // 2^24
    return std::abs (x) < floatHoldsEveryFrame ? (double) (float) x : x;
}

/** A modulation's offset in frames (a value times a length of frames), in
    single precision as ever: the value itself has no more. Beyond a float's
    range it is not finite, and the callers then drop it. */
inline double offsetFrames (double frames, float value)
{
    return (double) ((float) frames * value);
}

/** Loop types by loop, reverse, ping-pong and inverted order. */
int loopTypeOf (bool loop, bool reverse, bool pingPong, bool inverted)
{
    if (! loop)
        return reverse ? 1 : 0;
    if (! pingPong)
        return 2 + (reverse ? 1 : 0) + (inverted ? 2 : 0);
    return 6 + (reverse ? 2 : 0) + (inverted ? 1 : 0);
}

/** One frame of a quiet run: the two neighbours of position rp blended in
    double, the channels swapped and negated as the zone asks, times its
    gains, written to out[0] and out[1]. */
inline void quietFrame (const float* source, double rp, bool swap, bool negate, float gainLeft, float gainRight, float* out)
{
    const auto i = (std::ptrdiff_t) rp;
    const double f = rp - (double) i;
    const float* frame = source + 2 * i;
    float l = (float) ((double) frame[0] + ((double) frame[2] - (double) frame[0]) * f);
    float r = (float) ((double) frame[1] + ((double) frame[3] - (double) frame[1]) * f);
    if (swap)
        std::swap (l, r);
    if (negate)
    {
        l = -l;
        r = -r;
    }
    out[0] = l * gainLeft;
    out[1] = r * gainRight;
}
} // namespace

SamplePlayHead::SamplePlayHead (const VoiceModulation* p, int base, int slot) : parameterBase (base), params (p), reportSlot (slot)
{
}

void SamplePlayHead::start (MappedSample* newZone, float octave)
{
    zone = newZone;
    frames = zone != nullptr ? (int) zone->frameCount : 0;
    if (zone == nullptr || frames <= 0 || zone->sampleData == nullptr)
    {
        finished = true;
        data = nullptr;
        updateQuietSpan();
        return;
    }

    const bool loopOn = zone->loopenabled != 0;
    invertedLoop = loopOn && zone->loopendsample < zone->loopstartsample;
    reverse = zone->reverse != 0;
    pingPong = loopOn && zone->pingpongloop != 0;
    loopType = loopTypeOf (loopOn, reverse, pingPong, invertedLoop);

    data = zone->sampleData->data();
    setOctave (octave);

    const double start = zone->startsample;
    const double end = zone->endsample;
    const double length = end - start;
    const float s = params->modulated (EngineIndex::layerBlock + parameterBase + EngineIndex::layerStart);
    const float e = params->modulated (EngineIndex::layerBlock + parameterBase + EngineIndex::layerEnd);
    const double startOffset = offsetFrames (length, s);
    const double endOffset = offsetFrames (length, e);
    const double last = frames;

    position = limit (framePoint (reverse ? end - startOffset : start + startOffset), 0.0, last);
    stopPoint = limit (framePoint (reverse ? start + endOffset : end - endOffset), 0.0, last);
    regionStart = limit (start, 0.0, last - 1.0);
    regionEnd = limit (end, 0.0, last - 1.0);
    if (std::isnan (position))
        position = reverse ? regionEnd : regionStart;
    if (std::isnan (stopPoint))
        stopPoint = reverse ? regionStart : regionEnd;

    loopStart = nextLoopStart = zone->loopstartsample;
    loopEnd = nextLoopEnd = zone->loopendsample;
    updateLoopWindow (false);

    direction = 1.0f;
    readPosition = limit (position, 0.0, (double) (frames - 1));
    finished = false;
    entered = false;

    if (reportSlot >= 0 && reportSlot < MappedSample::numVoiceMarkers)
        zone->voicePosition[(size_t) reportSlot] = (int) position;
    updateQuietSpan();
}

void SamplePlayHead::updateLoopWindow (bool swap)
{
    loopStart = nextLoopStart;
    loopEnd = nextLoopEnd;

    // Whole frames: the points, the span and the room around them are exact.
    double a = zone->loopstartsample;
    double b = zone->loopendsample;
    if (swap)
        std::swap (a, b);
    const double span = std::abs ((double) zone->loopendsample - (double) zone->loopstartsample);
    const double last = frames;

    const float ms = params->modulated (EngineIndex::layerBlock + parameterBase + EngineIndex::layerLoopStart);
    const float me = params->modulated (EngineIndex::layerBlock + parameterBase + EngineIndex::layerLoopEnd);

    // A loop-start offset moves the whole window into the room after its end
    // (or before its start) by whole frames; a loop-end offset moves only its end.
    const double shiftFrames = offsetFrames (ms > 0.0f ? last - b : a, ms);
    const double shift = std::isfinite (shiftFrames) ? (double) (int) limit (shiftFrames, -last, last) : 0.0;
    nextLoopStart = limit (a + shift, 0.0, last);
    double endOffset = offsetFrames (me > 0.0f ? last - b : span, me);
    if (! std::isfinite (endOffset))
        endOffset = 0.0;
    nextLoopEnd = limit (framePoint (b + shift + endOffset), 0.0, last);

    if (nextLoopStart == nextLoopEnd)
    {
        nextLoopStart = framePoint (nextLoopEnd - 1.0);
        if (nextLoopStart < 0.0)
        {
            nextLoopStart = 0.0;
            nextLoopEnd = 1.0;
        }
    }

    if (swap)
        std::swap (nextLoopStart, nextLoopEnd);

    seamLow = framePoint (nextLoopStart - 32.0);
    seamHigh = framePoint (nextLoopEnd + 32.0);
    seamLowInverted = framePoint (nextLoopEnd - 32.0);
    seamHighInverted = framePoint (nextLoopStart + 32.0);

    const float fraction = zone->fadeinsamples;
    if (fraction == 0.0f)
        crossfadeLength = 0.0;
    else
        crossfadeLength = framePoint (
            (double) std::min (std::abs ((int) loopEnd - (int) loopStart), std::abs ((int) nextLoopEnd - (int) nextLoopStart))
            * fraction);
}

float SamplePlayHead::lerpAt (double at, int channel) const
{
    const double clamped = limit (at, 0.0, (double) frames);
    const auto i = (std::ptrdiff_t) clamped;
    const double f = clamped - (double) i;
    const double a = data[2 * i + channel];
    const double b = data[2 * i + 2 + channel];
    return (float) (a + (b - a) * f);
}

void SamplePlayHead::frameAt (float& left, float& right, float step) const
{
    const auto i = (std::ptrdiff_t) readPosition;
    const double f = readPosition - (double) i;
    const float* frame = data + 2 * i;
    float l = (float) ((double) frame[0] + ((double) frame[2] - (double) frame[0]) * f);
    float r = (float) ((double) frame[1] + ((double) frame[3] - (double) frame[1]) * f);

    // The crossfade at the loop seam: near the point where the head wraps or
    // turns, the material it will continue with is blended in. A head that no
    // longer loops (one-shot release) plays its own material through.
    if (loopType >= 2 && zone->loopenabled == 1 && zone->fadeinsamples > 0.0f && crossfadeLength > 0.0f)
    {
        const double rp = readPosition;
        const bool nearSeam = (rp >= seamLow && rp <= seamHigh) || (rp >= seamLowInverted && rp <= seamHighInverted);
        if (nearSeam)
        {
            const bool a = step > 0.0f && (! reverse || pingPong);
            const bool b = (reverse && invertedLoop && ! pingPong) ? direction > 0.0f : invertedLoop;
            const bool towardsEnd = a != b;

            double t, c;
            if ((invertedLoop && direction > 0.0f) || pingPong)
            {
                t = towardsEnd ? nextLoopEnd : nextLoopStart;
                c = rp - (t + step);
            }
            else
            {
                const double e = towardsEnd ? nextLoopEnd : nextLoopStart;
                t = towardsEnd ? nextLoopStart : nextLoopEnd;
                c = (e + step) - rp;
            }

            const double d = std::min (1.0, (crossfadeLength - std::abs (c)) / crossfadeLength);
            const double at = t - c;
            if (d > 0.0 && at >= 0.0 && at <= (double) frames)
            {
                l = (float) (l * (1.0 - d) + lerpAt (at, 0) * d);
                r = (float) (r * (1.0 - d) + lerpAt (at, 1) * d);
            }
        }
    }

    if (zone->stereoinverse != 0)
        std::swap (l, r);
    if (zone->phaseinverse != 0)
    {
        l = -l;
        r = -r;
    }

    // The zone's fade-in and fade-out, as fractions of its region.
    float g = 1.0f;
    const float attack = zone->attack, release = zone->release;
    if (attack != 0.0f || release != 0.0f)
    {
        const int start = zone->startsample, end = zone->endsample;
        const float length = (float) (end - start);
        const int p = (int) readPosition;
        const float attackFrames = attack * length;
        const float releaseFrames = release * length;
        if (p >= start && (float) (p - start) < attackFrames)
        {
            g = (float) (p - start) / attackFrames;
        }
        else if (p < end)
        {
            const int n = (int) ((float) (p - start) - length + releaseFrames);
            if (n > 0 && releaseFrames > 0.0f)
                g = 1.0f - (float) n / releaseFrames;
        }
    }

    left = l * g * zone->gainLeft;
    right = r * g * zone->gainRight;
}

void SamplePlayHead::setOctave (float octave)
{
    speedFactor = octave == 0.0f ? 1.0f : std::exp2 (octave);
}

bool SamplePlayHead::read (float& left, float& right, float speed)
{
    if (finished)
    {
        left = right = 0.0f;
        return true;
    }

    const float step = stepDirection * speed * speedFactor;
    frameAt (left, right, step);

    position += step;
    if (position > quietLow && position < quietHigh)
    {
        if (reportSlot >= 0 && reportSlot < MappedSample::numVoiceMarkers)
            zone->voicePosition[(size_t) reportSlot] = (int) readPosition;
        readPosition = position;
        return false;
    }

    moveThroughLoopRule();
    return finished;
}

void SamplePlayHead::moveThroughLoopRule()
{
    double wrapped = 0.0;
    if (applyLoopRule (position, wrapped))
        position = wrapped;

    if (reportSlot >= 0 && reportSlot < MappedSample::numVoiceMarkers)
        zone->voicePosition[(size_t) reportSlot] = (int) readPosition;

    clampAfterMove();
    updateQuietSpan();
}

bool SamplePlayHead::plainFrames() const
{
    // No fade and no loop crossfade: a frame is its interpolation times the gains.
    const bool crossfade = loopType >= 2 && zone->loopenabled == 1 && zone->fadeinsamples > 0.0f && crossfadeLength > 0.0f;
    return ! crossfade && zone->attack == 0.0f && zone->release == 0.0f;
}

void SamplePlayHead::readRun (float* out, int count, float speed)
{
    int k = 0;
    while (k < count)
    {
        if (finished)
        {
            std::fill (out + 2 * k, out + 2 * count, 0.0f);
            return;
        }

        if (! plainFrames())
        {
            read (out[2 * k], out[2 * k + 1], speed);
            ++k;
            continue;
        }

        // A stretch of frames in which nothing but the position moves: the
        // frame is its interpolation (times a gain of 1, exactly) times the
        // zone's gains, and every step lands inside the quiet span until the
        // one that leaves it, which takes the loop rule.
        const float step = stepDirection * speed * speedFactor;
        const bool swap = zone->stereoinverse != 0;
        const bool negate = zone->phaseinverse != 0;
        const float gainLeft = zone->gainLeft, gainRight = zone->gainRight;
        const double low = quietLow, high = quietHigh;
        const float* const source = data;
        double p = position;
        double rp = readPosition;
        double lastRead = rp;
        bool leavesSpan = false;

        while (k < count)
        {
            quietFrame (source, rp, swap, negate, gainLeft, gainRight, out + 2 * k);
            ++k;
            lastRead = rp;

            p += step;
            if (! (p > low && p < high))
            {
                leavesSpan = true;
                break;
            }
            rp = p;
        }

        position = p;
        readPosition = rp;
        if (leavesSpan)
            moveThroughLoopRule();
        else if (reportSlot >= 0 && reportSlot < MappedSample::numVoiceMarkers)
            zone->voicePosition[(size_t) reportSlot] = (int) lastRead;
    }
}

void SamplePlayHead::clampAfterMove()
{
    if (position >= (double) frames)
        position = (double) (frames - 1);
    if (std::isnan (position))
        position = 0.0;
    readPosition = position > 0.0 ? position : 0.0;
}

int SamplePlayHead::scanThroughLoopRule()
{
    double wrapped = 0.0;
    if (applyLoopRule (position, wrapped))
        position = wrapped;

    position = limit (std::isnan (position) ? 0.0 : position, 0.0, (double) (frames - 1));
    readPosition = position;
    updateQuietSpan();
    return (int) position;
}

int SamplePlayHead::readQuietRun (float* out, double* positionsAfter, int maxCount, float speed)
{
    if (finished || ! plainFrames())
        return 0;

    const float step = stepDirection * speed * speedFactor;
    const bool swap = zone->stereoinverse != 0;
    const bool negate = zone->phaseinverse != 0;
    const float gainLeft = zone->gainLeft, gainRight = zone->gainRight;
    const double low = quietLow, high = quietHigh;
    const float* const source = data;
    double rp = readPosition;
    int k = 0;
    for (; k < maxCount; ++k)
    {
        const double next = (k == 0 ? position : rp) + step;
        if (! (next > low && next < high))
            break;

        quietFrame (source, rp, swap, negate, gainLeft, gainRight, out + 2 * k);
        positionsAfter[k] = next;
        rp = next;
    }

    if (k > 0)
    {
        if (reportSlot >= 0 && reportSlot < MappedSample::numVoiceMarkers)
            zone->voicePosition[(size_t) reportSlot] = (int) (k == 1 ? readPosition : positionsAfter[k - 2]);
        position = readPosition = rp;
    }
    return k;
}

bool SamplePlayHead::checkBoundary (double x, double& wrapped)
{
    const bool wraps = applyLoopRule (x, wrapped);
    updateQuietSpan();
    return wraps;
}

void SamplePlayHead::updateQuietSpan()
{
    stepDirection = reverse ? -direction : direction;
    quietLow = 1.0;
    quietHigh = 0.0;
    if (finished || data == nullptr || frames < 2 || ! quietSpans)
        return;

    // Inside (0, frames - 1) neither the read's nor the scan's clamp acts.
    double low = 0.0, high = (double) (frames - 1);
    const auto below = [&high] (double bound) { high = std::min (high, bound); }; // quiet while x < bound
    const auto above = [&low] (double bound) { low = std::max (low, bound); };    // quiet while x > bound
    const double ls = loopStart, le = loopEnd;
    const bool forward = stepDirection > 0.0f;

    // Each case is the negation of its rule in applyLoopRule (a bound that the
    // rule meets with >= or <= is kept out; one that it meets with < is kept
    // out too, which only sends that exact position the long way).
    switch (loopType)
    {
        case 0:
            below (std::min (stopPoint, (double) (frames - 1)));
            if (! forward)
                above (regionStart);
            break;

        case 1:
            above (stopPoint);
            if (forward)
                below (regionEnd);
            break;

        case 2:
            if (direction != 1.0f)
                return;
            if (! entered)
                below (ls);
            below (framePoint (le + 1.0));
            break;

        case 3:
            if (direction != 1.0f)
                return;
            if (! entered)
                above (le);
            above (framePoint (ls - 1.0));
            break;

        case 4:
            if (direction > 0.0f)
                below (ls);
            else if (direction < 0.0f)
                above (framePoint (le - 1.0));
            break;

        case 5:
            if (direction > 0.0f)
                above (le);
            else if (direction < 0.0f)
                below (framePoint (ls + 1.0));
            break;

        case 6:
            if (! entered)
                below (ls);
            else if (direction > 0.0f)
                below (le);
            else if (direction < 0.0f)
                above (ls);
            break;

        case 7:
            if (! entered)
                below (le);
            else if (direction > 0.0f)
                below (ls);
            else if (direction < 0.0f)
                above (le);
            break;

        case 8:
            if (! entered)
                above (le);
            else if (direction < 0.0f)
                below (le);
            else if (direction > 0.0f)
                above (ls);
            break;

        case 9:
            if (! entered)
                above (ls);
            else if (direction < 0.0f)
                below (ls);
            else if (direction > 0.0f)
                above (le);
            break;

        default:
            break;
    }

    quietLow = low;
    quietHigh = high;
}

bool SamplePlayHead::applyLoopRule (double x, double& wrapped)
{
    const double ls = loopStart, le = loopEnd;
    const bool forward = (reverse ? -direction : direction) > 0.0f;

    switch (loopType)
    {
        case 0:
            // A head moving backward (released in a ping-pong's return or an
            // inverted loop) never meets the stop point ahead of it: it ends at
            // the region's start. The stop point is met at the last frame at
            // the latest, where the position is held.
            if (x >= std::min (stopPoint, (double) (frames - 1)) || (! forward && x <= regionStart))
                finished = true;
            return false;

        case 1:
            if (x <= stopPoint || (forward && x >= regionEnd))
                finished = true;
            return false;

        case 2:
            if (! entered && x >= ls)
            {
                entered = true;
                return false;
            }
            direction = 1.0f;
            if (const double bound = framePoint (le + 1.0); x >= bound)
            {
                updateLoopWindow (false);
                wrapped = framePoint (loopStart + (x - bound));
                return true;
            }
            return false;

        case 3:
            if (! entered && x <= le)
            {
                entered = true;
                return false;
            }
            direction = 1.0f;
            if (const double bound = framePoint (ls - 1.0); x <= bound)
            {
                updateLoopWindow (false);
                wrapped = framePoint (loopEnd + (x - bound));
                return true;
            }
            return false;

        case 4:
            if (direction > 0.0f && x >= ls)
            {
                entered = true;
                direction = -1.0f;
            }
            else if (const double bound = framePoint (le - 1.0); direction < 0.0f && x <= bound)
            {
                updateLoopWindow (true);
                wrapped = framePoint (loopStart + (x - bound));
                return true;
            }
            return false;

        case 5:
            if (direction > 0.0f && x <= le)
            {
                entered = true;
                direction = -1.0f;
            }
            else if (const double bound = framePoint (ls + 1.0); direction < 0.0f && x >= bound)
            {
                updateLoopWindow (true);
                wrapped = framePoint (loopEnd + (x - bound));
                return true;
            }
            return false;

        case 6:
            if (! entered)
                entered = x >= ls;
            else if (direction > 0.0f && x >= le)
            {
                updateLoopWindow (false);
                direction = -1.0f;
            }
            else if (direction < 0.0f && x <= ls)
            {
                updateLoopWindow (false);
                direction = 1.0f;
            }
            return false;

        case 7:
            if (! entered)
                entered = x >= le;
            else if (direction > 0.0f && x >= ls)
            {
                updateLoopWindow (true);
                direction = -1.0f;
            }
            else if (direction < 0.0f && x <= le)
            {
                updateLoopWindow (true);
                direction = 1.0f;
            }
            return false;

        case 8:
            if (! entered)
                entered = x < le;
            else if (direction < 0.0f && x >= le)
            {
                updateLoopWindow (true);
                direction = 1.0f;
            }
            else if (direction > 0.0f && x <= ls)
            {
                updateLoopWindow (true);
                direction = -1.0f;
            }
            return false;

        case 9:
            if (! entered)
                entered = x < ls;
            else if (direction < 0.0f && x >= ls)
            {
                updateLoopWindow (true);
                direction = 1.0f;
            }
            else if (direction > 0.0f && x <= le)
            {
                updateLoopWindow (true);
                direction = -1.0f;
            }
            return false;

        default:
            return false;
    }
}
