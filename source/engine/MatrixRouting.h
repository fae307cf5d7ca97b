#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class ParamHelper;

/** The assigned slots of the modulation matrix for one sample: which slots
    have a target, what they aim at and which sources they read. The voice
    allocator refreshes it before every sample and every note, and every voice
    reads the same copy, so a voice with no slot assigned pays for one flag.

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

    int slotAt (int i) const { return slots[(size_t) i]; }
    int targetAt (int i) const { return targets[(size_t) i]; }
    int sourceAt (int i) const { return sources[(size_t) i]; }

private:
    std::array<int16_t, numSlots> slots {}, targets {}, sources {};
    int numActive = 0;
    uint32_t usedSources = 0;
};
