#include "engine/KivGrainBank.h"

#include <cstring>

#include "engine/KivGrainWindowLinear.h"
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
    summed = false;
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

    // Ticked for its window's values, and once more to find it run out.
    busyUntil[k] = clock + slots.windowLeft[k];
    pending |= 1u << k;
}

void KivGrainBank::prepareFrame()
{
    if (zone == nullptr)
    {
        // Nothing plays without a zone.
        std::memset (sumFirst, 0, sizeof (sumFirst));
        std::memset (sumSecond, 0, sizeof (sumSecond));
        pending = 0u;
        summed = true;
        return;
    }

    if (frame == 0)
    {
        uint32_t playing = 0u;
        for (int k = 0; k < numGrains; ++k)
            if (slots.windowLeft[k] > 0)
                playing |= 1u << k;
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
    const lanes::GrainSumRequest request { &slots, groups, frame, sumFirst, sumSecond };
    lanes::sumGrains() (request);
    summed = true;
}

void KivGrainBank::render (uint32_t which, int from)
{
    const lanes::GrainRenderRequest request { &slots, zone->sampleData->data(), zone->frameCount, which, from,
                                              lanes::GrainSlots::blockFrames };
    lanes::renderGrains() (request);

    for (int k = 0; k < MappedSample::numVoiceMarkers && k < numGrains; ++k)
        if (((which >> k) & 1u) != 0u && slots.lastReport[k] != lanes::GrainSlots::notReported)
        {
            zone->voicePosition[(size_t) k] = slots.lastReport[k];
            slots.lastReport[k] = lanes::GrainSlots::notReported;
        }
}
