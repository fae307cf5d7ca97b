#include "engine/VoiceModulation.h"

#include "params/EngineIndex.h"

namespace
{
bool isTarget (int index)
{
    return index >= 0 && index < EngineIndex::numValues;
}
} // namespace

VoiceModulation::VoiceModulation (const ParamHelper& b, const MatrixRouting& r) : block (b), routing (r) {}

void VoiceModulation::apply (const float* sourceValues)
{
    for (int i = 0; i < numWritten; ++i)
        offsets[(size_t) written[(size_t) i]] = 0.0f;
    numWritten = 0;

    const int numActive = routing.getNumActive();
    if (numActive == 0)
        return;

    auto sourceOf = [&] (int i) {
        const int s = routing.sourceAt (i);
        return (s >= 0 && s < numSources) ? sourceValues[s] : 0.0f;
    };

    for (int i = 0; i < numActive; ++i)
    {
        const int target = routing.targetAt (i);
        offsets[(size_t) target] = 0.0f;
        written[(size_t) numWritten++] = (int16_t) target;
    }

    for (int i = 0; i < numActive; ++i)
    {
        const auto target = (size_t) routing.targetAt (i);
        offsets[target] = offsets[target] + sourceOf (i) * block.matrixEffectiveAmounts[(size_t) routing.slotAt (i)];
    }

    // A slot aimed at another slot's amount scales that slot's contribution by
    // its own source.
    for (int i = 0; i < numActive; ++i)
    {
        const int amountTarget = routing.targetAt (i);
        if (amountTarget < EngineIndex::matrixAmount0 || amountTarget >= EngineIndex::matrixAmount0 + numSlots)
            continue;

        const int j = amountTarget - EngineIndex::matrixAmount0;
        const int target = block.matrixTargets[(size_t) j];
        if (! isTarget (target))
            continue;

        // The other slot's source, as that slot reads it.
        const int otherSource = block.matrixSources[(size_t) j];
        const float other = (otherSource >= 0 && otherSource < numSources) ? sourceValues[otherSource] : 0.0f;

        offsets[(size_t) target] = offsets[(size_t) target]
                                 + block.modulationRanges[(size_t) target] * block.matrixAmounts[(size_t) routing.slotAt (i)]
                                       * sourceOf (i) * other;
    }
}
