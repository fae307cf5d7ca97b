#include "engine/MatrixRouting.h"

#include "params/EngineIndex.h"
#include "params/ParamHelper.h"

static_assert (MatrixRouting::numSlots == ParamHelper::numMatrixSlots);
static_assert (MatrixRouting::numSources == ParamHelper::numModulationSources);

void MatrixRouting::refresh (const ParamHelper& block)
{
    numActive = 0;
    usedSources = 0;

    for (int k = 0; k < numSlots; ++k)
    {
        const int target = block.matrixTargets[(size_t) k];
        if (target < 0 || target >= EngineIndex::numValues)
            continue;

        const int source = block.matrixSources[(size_t) k];
        slots[(size_t) numActive] = (int16_t) k;
        targets[(size_t) numActive] = (int16_t) target;
        sources[(size_t) numActive] = (int16_t) source;
        ++numActive;

        if (source >= 0 && source < numSources)
            usedSources |= 1u << source;
    }
}
