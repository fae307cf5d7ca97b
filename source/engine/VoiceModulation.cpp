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

void VoiceModulation::applyInFull (const float* sourceValues)
{
    // The offsets of the last layout's targets go back to 0 once the slots
    // change; while they stay, the same targets are set again below.
    if (layoutApplied != routing.getLayout())
    {
        for (int i = 0; i < numWritten; ++i)
            offsets[(size_t) written[(size_t) i]] = 0.0f;
        numWritten = routing.getNumTargets();
        for (int i = 0; i < numWritten; ++i)
            written[(size_t) i] = (int16_t) routing.distinctTargetAt (i);
        layoutApplied = routing.getLayout();
    }

    const int numActive = routing.getNumActive();
    if (numActive == 0)
        return;

    // One slot per target: the offset is that slot's contribution added to
    // the cleared 0, as below (and as apply does while the slots stay).
    if (routing.isOneSlotPerTarget())
    {
        for (int i = 0; i < numActive; ++i)
            offsets[(size_t) routing.targetAt (i)] = 0.0f + sourceValues[routing.sourceAt (i)] * block.matrixEffectiveAmounts[(size_t) routing.slotAt (i)];
        return;
    }

    auto sourceOf = [&] (int s) { return (s >= 0 && s < numSources) ? sourceValues[s] : 0.0f; };

    for (int i = 0; i < numWritten; ++i)
        offsets[(size_t) written[(size_t) i]] = 0.0f;

    for (int i = 0; i < numActive; ++i)
    {
        const auto target = (size_t) routing.targetAt (i);
        offsets[target] = offsets[target] + sourceOf (routing.sourceAt (i)) * block.matrixEffectiveAmounts[(size_t) routing.slotAt (i)];
    }

    if (! routing.hasAmountTargets())
        return;

    // A slot aimed at another slot's amount scales that slot's contribution by
    // its own source.
    for (int i = 0; i < numActive; ++i)
    {
        const int other = routing.amountSlotAt (i);
        if (other < 0)
            continue;

        const int target = routing.targetAt (other);
        if (! isTarget (target))
            continue;

        // The other slot's source, as that slot reads it.
        const float otherValue = sourceOf (routing.sourceAt (other));

        offsets[(size_t) target] = offsets[(size_t) target]
                                 + block.modulationRanges[(size_t) target] * block.matrixAmounts[(size_t) routing.slotAt (i)]
                                       * sourceOf (routing.sourceAt (i)) * otherValue;
    }
}
