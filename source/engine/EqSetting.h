#pragma once

#include <atomic>
#include <cstdint>

/** The settings of one equaliser band that an EqFilterSimple follows: EQ type,
    frequency, Q, gain, slope (number of cascaded stages) and switches.

    Writers change fields and then raise the dirty flag; the filter takes it
    with one exchange, so settings may be written on another thread than the
    one that processes (the plain fields are single words).

    Thread contract: any thread writes fields and raises dirty; the filter's
    thread takes dirty.
*/
class EqSetting
{
public:
    enum EqType
    {
        bell = 0,
        lowShelf = 1,
        lowPass = 2,
        highShelf = 3,
        highPass = 4,
        notch = 5,
        bandPass = 6,
        tilt = 7,
        allPass = 8
    };

    static constexpr int maxStages = 8;

    EqSetting() = default;

    /** Low pass, 0 dB, dirty; a type without gain also clears the gain
        modulation and asks for the gain tables to be rebuilt. Any thread. */
    void initialise();

    /** Cascaded stages of a slope index: 0 -> 1, 1 -> 2, 2 -> 3, 3 -> 4, 4 -> 6,
        5 -> 8, anything else -> 1. Any thread. */
    static int stageCount (int slope);

    /** The Q of every stage for an overall Q: Butterworth (or Linkwitz-Riley)
        rows with the last stage carrying the resonance; bell and notch give
        every stage the same Q, shelves and tilt compress Q above 0.7071.
        The filter's thread. */
    void computeStageQ (float* stageQ, float overallQ) const;

    /** Raises dirty and changed. Any thread. */
    void markDirty()
    {
        changed = true;
        dirty.store (1, std::memory_order_release);
    }

    /** Takes the dirty flag (reads and clears it in one step). The filter's thread. */
    bool takeDirty() { return dirty.exchange (0, std::memory_order_acq_rel) != 0; }

    std::atomic<uint8_t> dirty { 0 };
    bool changed = false;
    uint8_t enabled = 0;
    uint8_t active = 0;
    float gain = 0.0f;           // dB
    int slopeIndex = 0;
    int channelSetting = 0;
    float frequency = 1000.0f;   // Hz
    float q = 0.5f;
    bool cutBypass = false;
    bool dynamicGain = false;
    float dynamicRange = -12.0f; // dB, the gain tables' excursion
    bool rebuildGainTable = false;
    float gainScale = 1.0f;
    bool linkwitzRiley = false;
    int type = lowPass;
    float appliedGain = 0.0f;
    float gainOffset = 0.0f;     // dB, added to the smoothed gain
};
