#pragma once

#include "engine/KivGrainWindowLinear.h"
#include "engine/KivResampler.h"

class MappedSample;

/** One grain: reads its stretch of the zone, forward or backward, through a
    Lagrange resampler at its own step and shapes it with its window. A grain
    lives from its spawn until its window runs out; a grain whose source
    position leaves the zone stays silent until then.

    Audio thread only.
*/
class KivGrain
{
public:
    static constexpr int outputCapacity = 500; // floats, interleaved

    virtual ~KivGrain() = default;

    /** Adds the grain's next frame: the left-channel material into first, the
        right-channel material into second. */
    void tick (float& first, float& second);

    /** False while the grain's slot is free (a tick would add nothing). */
    bool isPlaying() const { return ! window.finished; }

    /** Clears the grain for a note start. */
    void reset();

    bool isFree() const { return window.finished; }

    KivGrainWindowLinear window;
    KivResampler resampler;
    float historyLeft[5] {};
    float historyRight[5] {};
    float output[outputCapacity] {};
    int outputRead = 0;
    int outputCount = 0;
    float phase = 0.0f;
    float step = 1.0f;
    int sourcePosition = 0;
    MappedSample* zone = nullptr;
    int reportSlot = 0;
    float gainLeft = 0.75f, gainRight = 0.75f;
    int direction = 1;

private:
    // The source frame whose interpolated frames filled the buffer to
    // capacity; its remaining frames come first at the next refill.
    bool frameUnfinished = false;
};
