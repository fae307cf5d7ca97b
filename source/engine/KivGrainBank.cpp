#include "engine/KivGrainBank.h"

#include <cstring>
#include <utility>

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

    slots.step[k] = grain.step;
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
        prefetchNextBlock (playing);
    }
    else if (pending != 0u)
    {
        render (pending, frame);
        sounding |= pending;
    }
    pending = 0u;

    // Every slot's column holds its frames of the block, 0 where it plays
    // nothing: the sum in slot order runs over the groups of four slots that
    // hold a sounding one (adding the others' zeros would change nothing).
    int groups[numGrains / 4];
    int numGroups = 0;
    for (int g = 0; g < numGrains / 4; ++g)
        if (((sounding >> (4 * g)) & 15u) != 0u)
            groups[numGroups++] = 4 * g;

    const auto sumGroups = [this] (int j, int count, const int* group) {
        float a = 0.0f, b = 0.0f;
        for (int n = 0; n < count; ++n)
        {
            const float* first = slots.first[j] + group[n];
            const float* second = slots.second[j] + group[n];
            a += first[0];
            b += second[0];
            a += first[1];
            b += second[1];
            a += first[2];
            b += second[2];
            a += first[3];
            b += second[3];
        }
        sumFirst[j] = a;
        sumSecond[j] = b;
    };
    if (numGroups == numGrains / 4)
    {
        // Every group (the usual case at a high density): one unrolled sum.
        static_assert (numGrains == 24, "one entry per group of four");
        static constexpr int everyGroup[numGrains / 4] = { 0, 4, 8, 12, 16, 20 };
        for (int j = frame; j < lanes::GrainSlots::blockFrames; ++j)
            sumGroups (j, numGrains / 4, everyGroup);
    }
    else
    {
        for (int j = frame; j < lanes::GrainSlots::blockFrames; ++j)
            sumGroups (j, numGroups, groups);
    }
    summed = true;
}

void KivGrainBank::prefetchNextBlock (uint32_t which) const
{
    // The frames each grain reads in this block and the next, at most 256
    // of them (32 cache lines), so that a grain starting a new line mostly
    // finds it in the cache: the grains of a layer read as many streams
    // from scattered places as there are slots.
    const char* data = reinterpret_cast<const char*> (zone->sampleData->data());
    const int last = zone->frameCount - 1;
    for (int k = 0; k < numGrains; ++k)
    {
        if (((which >> k) & 1u) == 0u)
            continue;
        const float frames = (float) (2 * lanes::GrainSlots::blockFrames) * slots.step[k] + 2.0f;
        const int span = frames < 256.0f ? (int) frames : 256;
        int a = slots.position[k], b = a + slots.direction[k] * span;
        if (a > b)
            std::swap (a, b);
        a = a < 0 ? 0 : a;
        b = b > last ? last : b;
        for (int at = a & ~7; at <= b; at += 8)
            __builtin_prefetch (data + 8 * (std::size_t) at);
    }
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
