/*
 * Spreads one overall Q over the stages of a cascade. The slope index picks both the stage count
 * and the row of a Q table, so the rows and stageCount have to agree. The type then decides
 * whether the Q is shared equally, compressed or carried by the last stage.
 */
#include "engine/EqSetting.h"

namespace
{
// Each row rises, so its last used entry is the sharpest stage, the one that computeStageQ scales.
// Unused entries are zero.
constexpr float butterworth[6][8] = {
    { 0.70710677f },
    { 0.5411961f, 1.306563f },
    { 0.5176381f, 0.70710677f, 1.9318517f },
    { 0.5097956f, 0.6013449f, 0.8999762f, 2.5629153f },
    { 0.5043145f, 0.5411961f, 0.6302362f, 0.8213398f, 1.306563f, 3.830649f },
    { 0.5024193f, 0.5224986f, 0.566944f, 0.6468218f, 0.7881546f, 1.0606776f, 1.7224472f, 5.1011486f },
};

// Rows 1, 3, 4 and 5 hold a Butterworth set twice, as row 3 does with 0.541 and 1.307.
constexpr float linkwitzRileyRows[6][8] = {
    { 0.7071f },
    { 0.7071f, 0.7071f },
    { 0.518f, 0.707f, 1.932f },
    { 0.541f, 0.541f, 1.307f, 1.307f },
    { 0.518f, 0.707f, 1.932f, 0.518f, 0.707f, 1.932f },
    { 0.51f, 0.51f, 0.601f, 0.601f, 0.898f, 0.898f, 2.563f, 2.563f },
};
} // namespace

int EqSetting::stageCount (int slope)
{
    switch (slope)
    {
        case 1: return 2;
        case 2: return 3;
        case 3: return 4;
        case 4: return 6;
        case 5: return 8;
        default: return 1;
    }
}

void EqSetting::initialise()
{
    type = lowPass;
    gain = 0.0f;

    if (type != bell && type != lowShelf && type != highShelf)
    {
        dynamicGain = false;
        gainOffset = 0.0f;
        rebuildGainTable = true;
    }

    // Comes last, because the release store publishes the field writes before it to the thread
    // that takes the flag.
    markDirty();
}

void EqSetting::computeStageQ (float* stageQ, float overallQ) const
{
    const int n = stageCount (slopeIndex);
    const bool validSlope = slopeIndex >= 0 && slopeIndex <= 5;
    // An index out of range uses row 0, which fits the single stage that stageCount returns for
    // it.
    const int row = validSlope ? slopeIndex : 0;

    // Shelves and tilt resonate too much at the Q a cut filter takes: above
    // Butterworth their Q grows far more slowly.
    float adapted = overallQ;
    // The line meets the uncompressed Q at 0.7071, so there is no jump; a Q of 10 becomes about
    // 1.47.
    if ((type == lowShelf || type == highShelf || type == tilt) && adapted > 0.70710677f)
        adapted = 0.08232233f * adapted + 0.6488961f;

    if (type == bell || type == notch)
    {
        for (int i = 0; i < n; ++i)
            stageQ[i] = adapted;
        return;
    }

    if (linkwitzRiley)
    {
        // The overall Q plays no part here, even for a single stage.
        for (int i = 0; i < n; ++i)
            stageQ[i] = linkwitzRileyRows[row][i];
        return;
    }

    if (n == 1)
    {
        stageQ[0] = adapted;
        return;
    }

    for (int i = 0; i < n; ++i)
        stageQ[i] = butterworth[row][i];

    // The last (highest-Q) stage carries the resonance; both branches give the
    // Butterworth value at Q 0.7071.
    const float c = stageQ[n - 1];
    // With two stages c is 1.3066: an overall Q of 10 gives the last stage about 10.46, and 0.1
    // gives about 0.30.
    if (1.4142135f * adapted > 1.0f)
        stageQ[n - 1] = ((adapted - 0.70710677f) * (1.0179958f / c - 0.025449896f) + 1.0f) * c;
    else
        stageQ[n - 1] = (adapted * 1.2727921f + 0.1f) * c;
}
