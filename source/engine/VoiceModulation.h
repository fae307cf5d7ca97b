#pragma once

#include <array>
#include <cstdint>

#include "engine/MatrixRouting.h"
#include "params/ParamHelper.h"

/** The modulation matrix of one voice and what it yields: this voice's offset
    for every table position that a slot aims at. A voice reads a modulated
    setting as the parameter's value plus its own offset, so no voice ever
    reads a result that another voice left behind.

    The slots come from the routing that the voice allocator reads once per
    sample for all voices; with none assigned the matrix costs nothing, and the
    voice skips the sources that no assigned slot reads.

    Thread contract: audio thread only, by the voice that owns it. The
    parameter block's values and slot tables are read word by word, as written
    by the parameter feed and the matrix edits.
*/
class VoiceModulation
{
public:
    static constexpr int numValues = ParamHelper::numValues;
    static constexpr int numSlots = ParamHelper::numMatrixSlots;
    static constexpr int numSources = ParamHelper::numModulationSources;

    VoiceModulation (const ParamHelper& block, const MatrixRouting& routing);

    /** True when some slot is assigned. */
    bool isActive() const { return routing.isActive(); }

    /** True when an assigned slot reads the source (a position in the source table). */
    bool usesSource (int source) const { return routing.usesSource (source); }

    /** Works out this voice's offsets from the sources of this sample (numSources
        values). Offsets of positions no longer aimed at go back to 0. Audio thread. */
    void apply (const float* sources)
    {
        // While the slots stay and each has a target of its own, each
        // offset is its slot's contribution added to the cleared 0.
        if (layoutApplied == routing.getLayout() && routing.isOneSlotPerTarget())
        {
            const int numActive = routing.getNumActive();
            for (int i = 0; i < numActive; ++i)
                offsets[(size_t) routing.targetAt (i)] =
                    0.0f + sources[routing.sourceAt (i)] * block.matrixEffectiveAmounts[(size_t) routing.slotAt (i)];
            return;
        }
        applyInFull (sources);
    }

    /** This voice's matrix offset of a table position (0 where no slot aims). */
    float offset (int k) const { return offsets[(size_t) k]; }

    /** A table position as this voice hears it: the value plus this voice's offset. */
    float modulated (int k) const { return block.values[(size_t) k].load() + offsets[(size_t) k]; }

    const ParamHelper& getBlock() const { return block; }

private:
    void applyInFull (const float* sources);

    const ParamHelper& block;
    const MatrixRouting& routing;
    std::array<float, numValues> offsets {};

    // The positions that the last apply wrote, cleared when the slots change,
    // and the routing's layout they belong to.
    std::array<int16_t, numSlots> written {};
    int numWritten = 0;
    uint32_t layoutApplied = 0;
};
