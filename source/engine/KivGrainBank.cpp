#include "engine/KivGrainBank.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/KivGrainWindowLinear.h"
#include "engine/KivResampler.h"
#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"

KivGrainBank::KivGrainBank()
{
    std::memset (&slots, 0, sizeof (slots));
    for (int k = 0; k < numGrains; ++k)
    {
        slots.step[k] = slots.chunkStep[k] = 1.0f;
        slots.direction[k] = 1;
        slots.gainLeft[k] = slots.gainRight[k] = 0.75f;
        slots.windowLength[k] = slots.period[k] = 1;
        slots.shape[k] = 1.0f;
        slots.lastReport[k] = lanes::GrainSlots::notReported;
    }
    reset (nullptr);
}

void KivGrainBank::reset (MappedSample* newZone)
{
    zone = newZone != nullptr && newZone->sampleData != nullptr && newZone->frameCount > 0 ? newZone : nullptr;
    clock = 0;
    frame = 0;
    pending = sounding = 0u;
    summedTo = 0;
    work = waitingStep = waitingWork = playerFrames = spawnWork = 0.0f;
    for (int k = 0; k < numGrains; ++k)
    {
        busyUntil[k] = -1;
        slots.windowLeft[k] = 0;
        for (int i = 0; i < 5; ++i)
            slots.historyLeft[i][k] = slots.historyRight[i][k] = 0.0f;
        slots.phase[k] = 0.0f;
        slots.queued[k] = slots.inherited[k] = 0;
        slots.chunkLeft[k] = 0;
        slots.lastReport[k] = lanes::GrainSlots::notReported;
    }
}

void KivGrainBank::start (int k, const Start& grain)
{
    KivGrainWindowLinear window;
    window.set (grain.length, grain.windowType, grain.startCount);
    const int remaining = window.end - 1 - window.count;

    slots.windowCount[k] = window.count;
    slots.windowLeft[k] = remaining > 0 ? remaining : 0;
    slots.windowLength[k] = window.length;
    slots.windowHalf[k] = window.length / 2;
    slots.fadeLength[k] = window.fadeLength;
    slots.period[k] = window.period;
    slots.shape[k] = window.shape;

    slots.step[k] = grain.step > 1.0e-6f ? grain.step : 1.0e-6f; // as the distributor's steps (NaN too)
    slots.position[k] = grain.position;
    slots.direction[k] = grain.direction;
    slots.gainLeft[k] = grain.gainLeft;
    slots.gainRight[k] = grain.gainRight;
    slots.inherited[k] = slots.queued[k];

    // Ticked for its window's values, and once more to find it run out. A
    // window without a value plays nothing: its column stays 0.
    busyUntil[k] = clock + slots.windowLeft[k];
    ++grainsStarted;
    slotWork[k] = workOf (k, 1.0f);
    if (slots.windowLeft[k] > 0)
    {
        pending |= 1u << k;
        work += slotWork[k];
    }
    waitingStep = waitingWork = 0.0f;
}

float KivGrainBank::workOf (int k, float factor) const
{
    const float step = slots.inherited[k] != 0 ? std::max (slots.step[k], slots.chunkStep[k]) : slots.step[k];
    return LayerReadBound::grainFrame (step * factor);
}

float KivGrainBank::workAlive() const
{
    // The grains whose windows still run at this tick (work counts those of
    // the block's start until the next one): where a spawn comes at every
    // frame, as many windows run out within a block as start.
    float sum = 0.0f;
    for (int k = 0; k < numGrains; ++k)
        if (busyUntil[k] > clock)
            sum += slotWork[k];
    return sum;
}

float KivGrainBank::getWorkAt (float factor) const
{
    float sum = 0.0f;
    for (int k = 0; k < numGrains; ++k)
        if (slots.windowLeft[k] > 0)
            sum += workOf (k, factor);
    return sum;
}

float KivGrainBank::getWaitingWorkAt (float factor) const
{
    return waitingStep > 0.0f ? LayerReadBound::grainFrame (waitingStep * factor) : 0.0f;
}

bool KivGrainBank::admits (float step)
{
    // A grain always starts where none plays: a spawn that waits never
    // leaves the voice silent.
    const float grainWork = LayerReadBound::grainFrame (step);
    const float alive = workAlive();
    if (alive == 0.0f
        || LayerReadBound::reads (playerFrames, alive, grainWork, spawnWork) <= LayerReadBound::mostReadsPerOutputFrame)
        return true;
    waitingStep = step;
    waitingWork = grainWork;
    return false;
}

void KivGrainBank::retune (float factor)
{
    // A grain spawned at the new step would cover the same source frames in
    // a window 1 / factor as long, so the window of every grain alive is
    // scaled to that from where it stands: its points, its fades and its
    // period, the shape kept. The slots have rendered the present block (a
    // spawn renders at its first tick): the scaled rest of the window starts
    // after it.
    const auto scaled = [factor] (int32_t points) { return (int32_t) ((float) points / factor + 0.5f); };
    const int64_t rendered = clock + (frame == 0 ? 0 : lanes::GrainSlots::blockFrames - frame);
    for (int k = 0; k < numGrains; ++k)
    {
        slots.step[k] *= factor;
        slots.chunkStep[k] *= factor;
        if (slots.windowLeft[k] <= 0)
            continue;

        const int32_t count = scaled (slots.windowCount[k]);
        const int32_t end = scaled (slots.windowCount[k] + slots.windowLeft[k]);
        slots.windowCount[k] = count;
        slots.windowLeft[k] = std::max (0, end - count);
        slots.windowLength[k] = std::max (1, scaled (slots.windowLength[k]));
        slots.windowHalf[k] = slots.windowLength[k] / 2;
        slots.fadeLength[k] = scaled (slots.fadeLength[k]);
        if (slots.period[k] > 0)
            slots.period[k] = std::max (1, scaled (slots.period[k]));
        busyUntil[k] = rendered + slots.windowLeft[k];
        slotWork[k] = workOf (k, 1.0f);
    }
    waitingStep *= factor;
    waitingWork = getWaitingWorkAt (1.0f);
    work = getWorkAt (1.0f);
}

void KivGrainBank::prepareFrame()
{
    if (zone == nullptr)
    {
        // Nothing plays without a zone.
        std::memset (sumFirst, 0, sizeof (sumFirst));
        std::memset (sumSecond, 0, sizeof (sumSecond));
        pending = 0u;
        summedTo = lanes::GrainSlots::blockFrames;
        return;
    }

    if (frame == 0)
    {
        uint32_t playing = 0u;
        work = 0.0f;
        for (int k = 0; k < numGrains; ++k)
            if (slots.windowLeft[k] > 0)
            {
                playing |= 1u << k;
                work += workOf (k, 1.0f);
            }
        render (playing, 0);
        sounding = playing;
    }
    else if (pending != 0u)
    {
        render (pending, frame);
        sounding |= pending;
    }
    pending = 0u;

    // Every slot's column holds its frames of the block, 0 where it plays
    // nothing: the sum in slot order runs over the groups of four slots that
    // hold a sounding one (adding the others' zeros would change nothing),
    // a few frames side by side.
    uint32_t groups = 0u;
    for (int g = 0; g < numGrains / 4; ++g)
        if (((sounding >> (4 * g)) & 15u) != 0u)
            groups |= 1u << g;
    // Only the row of the present frame: the rows after it are summed when
    // they are reached, after whatever spawns render into them first.
    const int to = (frame & ~(sumRow - 1)) + sumRow;
    const lanes::GrainSumRequest request { &slots, groups, frame, to, sumFirst, sumSecond };
    lanes::sumGrains() (request);
    summedTo = to;
}

void KivGrainBank::render (uint32_t which, int from)
{
    const lanes::GrainRenderRequest request { &slots, zone->sampleData->data(), zone->frameCount, which, from,
                                              lanes::GrainSlots::blockFrames };
    // Only the slots rendered move: the others have taken no frames since
    // their counts were last collected.
    int64_t windowsLeft = 0;
    for (uint32_t rest = which; rest != 0u; rest &= rest - 1u)
        windowsLeft += slots.windowLeft[countTrailingZeros (rest)];
    // A grain spawned within a block (one per tick) renders the rest of it on
    // its own, without a group of idle lanes beside it: on a lane group's
    // far path where it can (a few instructions a frame), else frame by
    // frame.
    if (from > 0 && (which & (which - 1u)) == 0u)
    {
        const int k = countTrailingZeros (which);
        if (! (slots.step[k] >= lanes::GrainSlots::farStep && lanes::renderFarSlot() (request)))
            renderSlot (zone->sampleData->data(), zone->frameCount, k, from);
    }
    else
        lanes::renderGrains() (request);

    for (uint32_t rest = which; rest != 0u; rest &= rest - 1u)
    {
        const int k = countTrailingZeros (rest);
        sourceFramesRead += (uint64_t) slots.framesTaken[k];
        slots.framesTaken[k] = 0;
        windowsLeft -= slots.windowLeft[k];
        if (k < MappedSample::numVoiceMarkers && slots.lastReport[k] != lanes::GrainSlots::notReported)
        {
            zone->voicePosition[(size_t) k] = slots.lastReport[k];
            slots.lastReport[k] = lanes::GrainSlots::notReported;
        }
    }
    framesPlayed += (uint64_t) windowsLeft;
}

int KivGrainBank::countTrailingZeros (uint32_t bits)
{
    return bits != 0u ? __builtin_ctz (bits) : numGrains;
}

void KivGrainBank::renderSlot (const float* data, int frames, int k, int from)
{
    // Lane k of lanes::renderGrains, one float operation for each of the
    // kernel's in the same order (KivResampler's interpolation and the
    // window's value are the kernel's formulas), so the bits are the same.
    auto& s = slots;
    float p = s.phase[k];
    float chunk = s.chunkStep[k];
    int position = s.position[k];
    const int move = s.direction[k];
    int left = s.chunkLeft[k];
    bool ready = s.queued[k] != 0;
    bool oldChunk = s.inherited[k] != 0;
    float historyLeft[5], historyRight[5];
    for (int q = 0; q < 5; ++q)
    {
        historyLeft[q] = s.historyLeft[q][k];
        historyRight[q] = s.historyRight[q][k];
    }
    int windowLeft = s.windowLeft[k];
    const int countEnd = s.windowCount[k] + windowLeft;
    KivGrainWindowLinear window;
    window.length = s.windowLength[k];
    window.fadeLength = s.fadeLength[k];
    window.period = s.period[k];
    window.shape = s.shape[k];
    window.end = std::numeric_limits<int>::max();
    window.finished = false;
    const int startPosition = position;
    int taken = 0;

    const auto inZone = [&] { return position >= 0 && position < frames; };
    const auto frameAt = [data] (int at) { return data + 2 * (size_t) at; };
    // A coarse grain's far read takes only h2 and h1; the rest of its five
    // frames are read when a frame is pushed after them, or at the end.
    const bool coarse = s.step[k] >= lanes::GrainSlots::coarseStep;
    int newestUnread = -1;
    // The history's frames from the q-th newest up to (not with) the end-th.
    const auto readFrames = [&] (int newest, int q, int end) {
        for (; q < end; ++q)
        {
            historyLeft[q] = frameAt (newest - move * q)[0];
            historyRight[q] = frameAt (newest - move * q)[1];
        }
    };
    const auto readFive = [&] (int newest) { readFrames (newest, 0, 5); };
    const auto completeHistories = [&] {
        if (newestUnread >= 0)
            readFive (newestUnread);
        newestUnread = -1;
    };

    int j = from;
    for (; j < lanes::GrainSlots::blockFrames && windowLeft > 0; ++j)
    {
        // The source frames: five or more read as the last five alone (see
        // GrainLanes.inl), fewer one by one.
        bool need = ! ready && inZone();
        if (need && p > 4.0f)
        {
            const float capped = std::min (p, 1073741824.0f);
            const int whole = (int) capped;
            const int wanted = whole + ((float) whole < capped ? 1 : 0);
            const int room = move > 0 ? frames - position : position + 1;
            const bool stops = wanted > room;
            const int count = stops ? room : wanted;
            if (count > 4)
            {
                const int newest = position + move * (count - 1);
                if (coarse && ! stops)
                {
                    readFrames (newest, 1, 3);
                    newestUnread = newest;
                }
                else
                {
                    readFive (newest);
                    newestUnread = -1;
                }
                taken += 5;
                const int moved = stops ? count : count - 1;
                p -= (float) moved;
                position += move * moved;
                if (! stops)
                {
                    ready = true;
                    left = 0;
                }
                need = false;
            }
        }
        if (need)
            completeHistories();
        while (need)
        {
            KivResampler::push (historyLeft, frameAt (position)[0]);
            KivResampler::push (historyRight, frameAt (position)[1]);
            ++taken;
            if (p <= 1.0f)
            {
                ready = true;
                left = 0;
                need = false;
            }
            else
            {
                p -= 1.0f;
                position += move;
                need = inZone();
            }
        }

        window.count = countEnd - windowLeft;
        const float envelope = window.nextValue();
        --windowLeft;

        float first = 0.0f, second = 0.0f;
        if (ready)
        {
            if (left == 0)
            {
                left = lanes::GrainSlots::chunkFrames;
                chunk = s.step[k];
                oldChunk = false;
            }
            if (chunk >= lanes::GrainSlots::coarseStep)
            {
                first = KivResampler::interpolateLinear (historyLeft, p) * envelope * s.gainLeft[k];
                second = KivResampler::interpolateLinear (historyRight, p) * envelope * s.gainRight[k];
            }
            else
            {
                first = KivResampler::interpolate (historyLeft, p) * envelope * s.gainLeft[k];
                second = KivResampler::interpolate (historyRight, p) * envelope * s.gainRight[k];
            }
            p += chunk;
            --left;
            if (! (p <= 1.0f))
            {
                ready = false;
                p -= 1.0f;
                if (! oldChunk)
                    position += move;
                oldChunk = false;
            }
        }
        s.first[j][k] = first;
        s.second[j][k] = second;
    }
    for (; j < lanes::GrainSlots::blockFrames; ++j)
        s.first[j][k] = s.second[j][k] = 0.0f;
    completeHistories();

    s.phase[k] = p;
    s.chunkStep[k] = chunk;
    s.position[k] = position;
    s.chunkLeft[k] = left;
    s.queued[k] = ready ? -1 : 0;
    s.inherited[k] = oldChunk ? -1 : 0;
    for (int q = 0; q < 5; ++q)
    {
        s.historyLeft[q][k] = historyLeft[q];
        s.historyRight[q][k] = historyRight[q];
    }
    s.windowCount[k] = countEnd - windowLeft;
    s.windowLeft[k] = windowLeft;
    s.framesTaken[k] += taken;
    if (position != startPosition)
        s.lastReport[k] = position - move;
}
