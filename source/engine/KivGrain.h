#pragma once

#include "engine/KivGrainWindowLinear.h"
#include "engine/KivResampler.h"

class MappedSample;

/** One grain: reads its stretch of the zone, forward or backward, through a
    Lagrange resampler at its own step and shapes it with its window. A grain
    lives from its spawn until its window runs out; a grain whose source
    position leaves the zone stays silent until then.

    Nothing a grain plays depends on anything but its own state from the
    moment it is spawned, so it renders a stretch of frames ahead in one go
    (its window values four at a time) and tick hands them out one by one. The
    grain counts as playing until tick reaches the frame at which its window
    runs out, exactly as if it rendered frame by frame; only the play position
    it reports to the editor runs ahead by up to that stretch.

    Audio thread only.
*/
class KivGrain
{
public:
    static constexpr int aheadCapacity = 32;   // frames rendered in one go

    virtual ~KivGrain() = default;

    /** Adds the grain's next frame: the left-channel material into first, the
        right-channel material into second. */
    void tick (float& first, float& second)
    {
        if (! playing)
            return;
        if (aheadRead == aheadCount)
            renderAhead();
        const int j = aheadRead++;
        if (j == aheadEnd)
        {
            playing = false; // the window ran out at this frame
            return;
        }
        first += aheadFirst[j];
        second += aheadSecond[j];
    }

    /** False while the grain's slot is free (a tick would add nothing). */
    bool isPlaying() const { return playing; }

    /** Clears the grain for a note start. */
    void reset();

    bool isFree() const { return ! playing; }

    /** The spawn has set the window and the read state: the grain plays from
        the next tick on. */
    void begin();

    KivGrainWindowLinear window;
    KivResampler resampler;
    float historyLeft[5] {};
    float historyRight[5] {};
    float phase = 0.0f;
    float step = 1.0f;
    int sourcePosition = 0;
    MappedSample* zone = nullptr;
    int reportSlot = 0;
    float gainLeft = 0.75f, gainRight = 0.75f;
    int direction = 1;

private:
    /** Renders the frames of up to aheadCapacity ticks. */
    void renderAhead();

    /** The source frames pushed while rendering ahead, oldest first, and for
        each frame its phase and its newest source frame among them. */
    struct Stretch
    {
        static constexpr int capacity = 96;
        float left[capacity];
        float right[capacity];
        float phases[aheadCapacity];
        int newest[aheadCapacity];
    };

    /** The interpolated, windowed frames from to to (exclusive). */
    void interpolate (const Stretch& stretch, int from, int to);

    // The interpolated frames of one source frame are worked out as they are
    // taken, at the phases phase, phase + chunkStep, ... up to 1, in chunks
    // of at most chunkFrames frames; each chunk keeps the step it started
    // with. A grain spawned into a slot plays out what the slot's last grain
    // left of its chunk first, at that grain's step; that chunk's end moves
    // on from the old grain's source frame, which the spawn has replaced, so
    // it leaves the new grain's start where it is (inherited).
    static constexpr int chunkFrames = 250;
    bool queued = false;   // the histories still have the frame at phase to give
    int chunkLeft = 0;     // frames left in the chunk; 0 starts a new one
    float chunkStep = 1.0f;
    bool inherited = false;

    bool playing = false;
    float aheadFirst[aheadCapacity] {};
    float aheadSecond[aheadCapacity] {};
    float envelope[aheadCapacity] {};
    int aheadRead = 0;
    int aheadCount = 0;
    int aheadEnd = -1; // the tick at which the window runs out, when among these
};
