#pragma once

#include <vector>

#include "engine/StateVariableFilter.h"

/** Stage coefficients of one state-variable stage over a range of gains, at
    half-decibel steps, so that a gain modulated every sample costs a table
    lookup with linear interpolation instead of a coefficient computation.

    Thread contract: construction allocates (message thread); the rest on the
    thread that processes the owning filter.
*/
class EqSvfGainLUT
{
public:
    struct Entry
    {
        double g = 0.0, k = 0.0, m0 = 0.0, m1 = 0.0, m2 = 0.0;
    };

    static constexpr int capacity = 200;

    EqSvfGainLUT(); // message thread (allocates)
    virtual ~EqSvfGainLUT() = default;

    /** New rate for the private stage; invalidates the table. Audio thread. */
    void setSampleRate (float rate);
    bool isValid() const { return count > 0; }
    void invalidate() { count = 0; }

    /** Fills entries from minimum to maximum dB in 0.5 dB steps (no allocation). Audio thread. */
    void build (float frequency, float q, int type, float minimumDb, float maximumDb);

    /** The coefficients for gain + modulation (limited to ±36 dB), interpolated. Audio thread. */
    Entry lookup (float gainDb, float modulationDb) const;

    int getCount() const { return count; }

private:
    std::vector<Entry> entries;
    StateVariableFilter stage;
    int count = 0;
    double minimum = 0.0, maximum = 0.0;
};
