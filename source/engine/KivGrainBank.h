#pragma once

#include <cstdint>

#include "engine/GrainLanes.h"
#include "engine/LayerReadBound.h"

class MappedSample;

/** The grains of a layer's granular oscillator, each in its slot: a grain
    lives from its spawn until its window runs out.

    The grains render a block of frames ahead side by side (see GrainLanes.h):
    at a block's first frame every playing grain renders the whole block into
    its column; a grain spawned later in the block renders the rest of it when
    it is first ticked. A tick hands out the sum of the columns at its frame,
    in slot order, exactly as if every grain rendered frame by frame; only the
    play position the grains report to the editor runs ahead by up to a block.

    Audio thread only.
*/
class KivGrainBank
{
public:
    static constexpr int numGrains = lanes::GrainSlots::count;

    /** What a spawn sets: the window (length points from point startCount,
        type 0 rectangle to 1 Hann), the read step (at least 1e-6, as the
        distributor draws them: below, and NaN, give 1e-6) and the first
        source frame, the direction (1 or -1) and the gains of the two
        channels. */
    struct Start
    {
        float step = 1.0f;
        int length = 1;
        float windowType = 0.0f;
        int startCount = 0;
        int position = 0;
        int direction = 1;
        float gainLeft = 0.75f, gainRight = 0.75f;
    };

    KivGrainBank();

    /** Frees every slot and clears its read state for a note on zone, which
        has frames and data (or is nullptr: nothing is started then). */
    void reset (MappedSample* zone);

    /** False once the slot's grain has been ticked past its window's end (a
        spawn may take the slot then). */
    bool isPlaying (int k) const { return clock <= busyUntil[k]; }

    /** Starts a grain in slot k, which is free: it plays from the next tick. */
    void start (int k, const Start& grain);

    /** What the grains alive count per frame (LayerReadBound): each one's
        LayerReadBound::grainFrame at its step (at the larger of its own and
        its slot's last grain's while it plays out that grain's chunk). Kept
        as grains start and worked out again at every block's start, so that
        a grain whose window runs out within a block counts until the next. */
    float getWork() const { return work; }
    /** The same with every step times factor. */
    float getWorkAt (float factor) const;

    /** What the spawn that waits for room under the bound would add (0 when
        none waits), at the present steps and with every step times factor. */
    float getWaitingWork() const { return waitingWork; }
    float getWaitingWorkAt (float factor) const;

    /** The player frames per output frame the converter reads now, and what
        the spawns count per player frame beside the grains; 0 frames, as
        after a reset, admits every grain. */
    void setPlayerFramesPerOutputFrame (float frames, float spawns)
    {
        playerFrames = frames;
        spawnWork = spawns;
    }

    /** Whether a grain at step may start: the count of the grains alive with
        it and of the spawns, times the player frames per output frame, stays
        within LayerReadBound::mostReadsPerOutputFrame, or no grain plays
        (a voice never falls silent for the bound). A grain refused waits
        (its work is noted) until one is admitted or the bank is reset. */
    bool admits (float step);

    /** Whether the grain that waits would still be refused. */
    bool stillWaits() const
    {
        if (waitingWork <= 0.0f)
            return false;
        const float alive = workAlive();
        return alive > 0.0f
               && LayerReadBound::reads (playerFrames, alive, waitingWork, spawnWork) > LayerReadBound::mostReadsPerOutputFrame;
    }

    /** Every grain's step times factor and the rest of its window over
        factor, from the next block it renders on (the frames of the present
        block are rendered): the converter reads the player at another
        octave, and the grains alive keep their pitch and their length in
        time, as if spawned at that octave. */
    void retune (float factor);

    /** The source frames the grains have taken since the bank was made,
        and the frames their windows have played (each one interpolated):
        the measure of their work that tests and benchmarks count. */
    uint64_t getSourceFramesRead() const { return sourceFramesRead; }
    uint64_t getFramesPlayed() const { return framesPlayed; }
    /** The grains started since the bank was made. */
    uint64_t getGrainsStarted() const { return grainsStarted; }

    /** Adds every grain's next frame: the left-channel material into first,
        the right-channel material into second (the sum of the grains from 0,
        in slot order, is added). */
    void tick (float& first, float& second)
    {
        if (frame == 0 || pending != 0u || frame >= summedTo)
            prepareFrame();
        first += sumFirst[frame];
        second += sumSecond[frame];
        ++clock;
        if (++frame == lanes::GrainSlots::blockFrames)
            frame = 0;
    }

private:
    void prepareFrame();
    /** A slot's LayerReadBound::grainFrame with its steps times factor. */
    float workOf (int k, float factor) const;
    /** What the grains whose windows run at this tick count (slotWork). */
    float workAlive() const;
    void render (uint32_t slots, int from);
    /** Renders slot k alone from frame from to the block's end, as the lane
        kernel does. */
    void renderSlot (const float* data, int frames, int k, int from);
    static int countTrailingZeros (uint32_t bits);

    lanes::GrainSlots slots;
    MappedSample* zone = nullptr;
    int64_t clock = 0;                // ticks since the note started
    int64_t busyUntil[numGrains] {};  // the tick at which a grain's window runs out
    float slotWork[numGrains] {};     // workOf (k, 1) as the grain started or was retuned
    int frame = 0;                    // the current tick's frame in its block
    uint32_t pending = 0;             // slots spawned in this block, not rendered yet
    uint32_t sounding = 0;            // slots whose columns may hold frames other than 0
    // The sums hold frames up to here: a row of sumRow frames at a time,
    // each summed once the columns it needs have all been rendered (a spawn
    // at every frame would otherwise sum the rest of the block each time).
    static constexpr int sumRow = 8;
    int summedTo = 0;
    uint64_t sourceFramesRead = 0;
    uint64_t framesPlayed = 0;
    uint64_t grainsStarted = 0;
    float work = 0.0f;
    float waitingStep = 0.0f, waitingWork = 0.0f;
    float playerFrames = 0.0f;
    float spawnWork = 0.0f;
    float sumFirst[lanes::GrainSlots::blockFrames] {};
    float sumSecond[lanes::GrainSlots::blockFrames] {};
};
