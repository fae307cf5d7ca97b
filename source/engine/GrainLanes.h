#pragma once

/** The grains of one granular oscillator side by side in lanes (4 or 8 wide,
    see LaneDispatch.h): one slot per grain, every field an array over the
    slots, so that a kernel steps 4 or 8 grains through a frame at once.

    A grain reads its stretch of the zone through a 5-point Lagrange
    interpolation at its own step and shapes it with its window (a trapezoid
    blended towards a Hann window, as KivGrainWindowLinear). Its step is fixed
    from its spawn on, and nothing it plays depends on anything but its own
    state, so the kernel renders a whole stretch of frames per call, each
    grain into its own row.

    The interpolated frames of one source frame are worked out as they are
    taken, at the phases phase, phase + chunkStep, ... up to 1, in chunks of
    at most chunkFrames frames; each chunk keeps the step it started with. A
    grain takes at most five source frames per frame: the frames its step
    carries it past before the five that its next frame interpolates are
    passed over unread, which leaves every bit as if it had taken them all.
    A grain spawned into a slot plays out what the slot's last grain left of
    its chunk first, at that grain's step; that chunk's end moves on from the old
    grain's source frame, which the spawn has replaced, so it leaves the new
    grain's start where it is (inherited). A grain whose source position
    leaves the zone stays silent until its window runs out. A group of
    slots whose grains all play through the frames asked for, inside the
    zone and each in a chunk of its own step, renders them without the
    checks for those events.

    A grain that steps farStep or more passes frames over at every frame
    (its phase stays above 4), so a group of such grains keeps no
    histories while it renders: each frame reads just the frames it
    interpolates, and the histories are read once, at the end, bit for bit
    the same.

    A grain that steps coarseStep source frames or more per frame
    interpolates in a straight line between the two frames its phase lies
    between (h2 and h1 of the five), and a group of such grains reads just
    those two per frame. What is heard there lies below 0.5 / step cycles
    per source frame, where the line is within -77 dB of the tone (the
    five-point curve gains nothing audible; what lies above aliases either
    way). Ordinary playing never reaches such a step, so its bits stay
    those of the five-point interpolation.

    Audio thread (no allocation, no lock).
*/
#include <cstdint>

#include "engine/LaneDispatch.h"

namespace lanes
{
struct GrainSlots
{
    static constexpr int count = 24;       // grains per oscillator
    static constexpr int blockFrames = 32; // frames rendered per row
    static constexpr int chunkFrames = 250;
    static constexpr int32_t notReported = INT32_MIN;
    // From this step on a grain's frames are all far ones (above).
    static constexpr float farStep = 6.0f;
    // From this step on a grain interpolates in a straight line (above).
    static constexpr float coarseStep = 96.0f;

    // The read state. The masks hold 0 or -1 (every bit).
    float phase[count];
    float step[count];
    float chunkStep[count];
    int32_t position[count];
    int32_t direction[count];
    int32_t chunkLeft[count]; // frames left in the chunk; 0 starts a new one
    int32_t queued[count];    // the histories still have the frame at phase to give
    int32_t inherited[count];
    float historyLeft[5][count]; // [0] the newest source frame
    float historyRight[5][count];

    // The window: its next point, the values it still gives, its shape.
    int32_t windowCount[count];
    int32_t windowLeft[count];
    int32_t windowLength[count];
    int32_t windowHalf[count];
    int32_t fadeLength[count];
    int32_t period[count];
    float shape[count];

    float gainLeft[count];
    float gainRight[count];

    // The source position each grain last moved on from while rendering
    // (for the editor's markers), notReported when it did not move.
    int32_t lastReport[count];

    // Source frames each grain has taken into its histories since the bank
    // last collected the counts (the measure of the grains' work).
    int32_t framesTaken[count];

    // The rendered frames of the current block, frame by frame, a column per
    // slot: the left-channel material in first, the right-channel material in
    // second.
    float first[blockFrames][count];
    float second[blockFrames][count];
};

struct GrainRenderRequest
{
    GrainSlots* slots;
    const float* data; // the zone's frames, left and right interleaved
    int frames;        // at least 1
    uint32_t slotMask; // bit k renders slot k
    int from, to;      // frames of the block: from <= to <= blockFrames
};

/** Renders frames from to to of the slots in slotMask into their columns
    and moves their state on; frames after a grain's window has run out are
    0. At a block's start (from 0) the other slots play nothing in the block:
    their columns are set to 0; later in a block they are left as they are. */
using GrainRenderFunction = void (*) (const GrainRenderRequest& request) noexcept;

void renderGrainsSse2 (const GrainRenderRequest& request) noexcept;
void renderGrainsAvx2 (const GrainRenderRequest& request) noexcept;

inline GrainRenderFunction renderGrains() noexcept
{
    return choose (&renderGrainsSse2, &renderGrainsAvx2);
}

/** Renders the one slot in slotMask as renderGrains does, when its grain
    steps farStep or more and takes its frames on the far path of a lane
    group through the frames asked for (see GrainLanes.inl); false, with
    nothing changed, where it does not. For a grain spawned within a block,
    which otherwise renders the rest of it alone, frame by frame. */
using GrainFarRenderFunction = bool (*) (const GrainRenderRequest& request) noexcept;

bool renderFarSlotSse2 (const GrainRenderRequest& request) noexcept;
bool renderFarSlotAvx2 (const GrainRenderRequest& request) noexcept;

inline GrainFarRenderFunction renderFarSlot() noexcept
{
    return choose (&renderFarSlotSse2, &renderFarSlotAvx2);
}

struct GrainSumRequest
{
    const GrainSlots* slots;
    uint32_t groups; // bit g: slots 4 g to 4 g + 3 may hold frames other than 0
    int from;        // the first frame whose sum is needed
    int to;          // past the last one: a multiple of 8, at most blockFrames
    float* first;    // blockFrames sums each
    float* second;
};

/** The sums of the columns of the groups in groups, frame by frame, from 0
    in slot order (the order of a plain loop over the slots, bit for bit):
    at least frames from to to - 1 (earlier ones may be written again, with
    the same sums where their columns have not changed). */
using GrainSumFunction = void (*) (const GrainSumRequest& request) noexcept;

void sumGrainsSse2 (const GrainSumRequest& request) noexcept;
void sumGrainsAvx2 (const GrainSumRequest& request) noexcept;

inline GrainSumFunction sumGrains() noexcept
{
    return choose (&sumGrainsSse2, &sumGrainsAvx2);
}
} // namespace lanes
