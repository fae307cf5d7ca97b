#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class ParamHelper;

/** The assigned slots of the modulation matrix for one sample: which slots
    have a target, what they aim at and which sources they read. The voice
    allocator refreshes it before every sample and every note, and every voice
    reads the same copy, so a voice with no slot assigned pays for one flag.

    Besides the slots it keeps what each voice's matrix step would otherwise
    work out again every sample: the distinct targets, and for a slot aimed at
    another slot's amount, where that other slot stands in the list. Its
    layout number changes only when the slots do, so a voice can tell that its
    last offsets still cover the same targets.

    Thread contract: refresh and the reads on the audio thread; refresh reads
    the parameter block's slot tables word by word.
*/
class MatrixRouting
{
public:
    static constexpr int numSlots = 10;
    static constexpr int numSources = 23;

    /** Reads the slot tables. Audio thread. */
    void refresh (const ParamHelper& block);

    int getNumActive() const { return numActive; }
    bool isActive() const { return numActive > 0; }
    bool usesSource (int source) const { return ((usedSources >> source) & 1u) != 0; }
    uint32_t getUsedSources() const { return usedSources; }

    int slotAt (int i) const { return slots[(size_t) i]; }
    int targetAt (int i) const { return targets[(size_t) i]; }
    int sourceAt (int i) const { return sources[(size_t) i]; }

    /** The distinct targets of the assigned slots, in the order they first come. */
    int getNumTargets() const { return numTargets; }
    int distinctTargetAt (int i) const { return distinctTargets[(size_t) i]; }

    /** True when some assigned slot aims at the amount of a slot. */
    bool hasAmountTargets() const { return amountTargets; }

    /** True when every assigned slot aims at a target of its own (no two
        at one, none at a slot's amount) and reads a source of the table:
        each offset is then one slot's source times its amount. */
    bool isOneSlotPerTarget() const { return oneSlotPerTarget; }

    /** For an assigned slot aimed at another slot's amount: that slot's place
        among the assigned ones, or -1 (not aimed at an amount, or at an
        unassigned slot). */
    int amountSlotAt (int i) const { return amountSlots[(size_t) i]; }

    /** Moves on whenever refresh finds other slots, targets or sources. */
    uint32_t getLayout() const { return layout; }

private:
    std::array<int16_t, numSlots> slots {}, targets {}, sources {};
    std::array<int16_t, numSlots> distinctTargets {}, amountSlots {};
    int numActive = 0;
    int numTargets = 0;
    bool amountTargets = false;
    bool oneSlotPerTarget = true;
    uint32_t usedSources = 0;
    uint32_t layout = 1;
};
