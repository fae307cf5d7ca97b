/*
 * Packs the matrix slots that have a valid target into dense rows and derives from them what
 * depends on the layout. Each refresh rewrites the rows, but the derived tables are rebuilt only
 * when a row or the row count differs from last time.
 */
#include "engine/MatrixRouting.h"

#include "params/EngineIndex.h"
#include "params/ParamHelper.h"

static_assert (MatrixRouting::numSlots == ParamHelper::numMatrixSlots);
static_assert (MatrixRouting::numSources == ParamHelper::numModulationSources);

void MatrixRouting::refresh (const ParamHelper& block)
{
    int count = 0;
    bool changed = false;
    uint32_t used = 0;

    for (int k = 0; k < numSlots; ++k)
    {
        const int target = block.matrixTargets[(size_t) k];
        if (target < 0 || target >= EngineIndex::numValues)
            continue;

        const int source = block.matrixSources[(size_t) k];
        const auto i = (size_t) count++;
        changed = changed || slots[i] != k || targets[i] != target || sources[i] != source;
        slots[i] = (int16_t) k;
        targets[i] = (int16_t) target;
        sources[i] = (int16_t) source;

        // The range check keeps the shift valid; a source outside it stays in its row but sets no
        // bit.
        if (source >= 0 && source < numSources)
            used |= 1u << source;
    }

    usedSources = used;
    // The count catches a cleared last slot: going from three rows to two leaves rows 0 and 1
    // equal, so changed stays false.
    if (! changed && count == numActive)
        return;

    numActive = count;
    ++layout;

    numTargets = 0;
    amountTargets = false;
    for (int i = 0; i < numActive; ++i)
    {
        const int target = targets[(size_t) i];
        bool seen = false;
        for (int j = 0; j < numTargets && ! seen; ++j)
            seen = distinctTargets[(size_t) j] == target;
        if (! seen)
            distinctTargets[(size_t) numTargets++] = (int16_t) target;

        // Holds the row whose amount this row modulates, or -1. With slots 2 and 5 active and slot
        // 5 aimed at matrixAmount0 + 2, row 1 gets 0.
        amountSlots[(size_t) i] = -1;
        if (target >= EngineIndex::matrixAmount0 && target < EngineIndex::matrixAmount0 + numSlots)
        {
            amountTargets = true;
            for (int j = 0; j < numActive; ++j)
                if (slots[(size_t) j] == target - EngineIndex::matrixAmount0)
                    amountSlots[(size_t) i] = (int16_t) j;
        }
    }

    // Equal counts mean no target repeats: targets 7, 9, 7 give two distinct ones for three rows,
    // so the flag is false.
    oneSlotPerTarget = ! amountTargets && numTargets == numActive;
    for (int i = 0; i < numActive; ++i)
        oneSlotPerTarget = oneSlotPerTarget && sources[(size_t) i] >= 0 && sources[(size_t) i] < numSources;
}
