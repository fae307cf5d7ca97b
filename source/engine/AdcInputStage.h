#pragma once

#include <cstdint>
#include <cstring>

#include "engine/ConverterLanes.h"
#include "engine/LayerSamplePlayer.h"
#include "samples/MappedSample.h"

class LayerSamplePlayer;
class MappedSample;

/** The converter's input side: turns the player's frames (at the zone's rate)
    into a stream at the emulated converter rate, through a 4th-order
    Chebyshev low-pass (before the rate change when it decimates, after it
    otherwise) and an interpolation that ranges from sample-and-hold
    ("ADC Q" 0) to a 4th-order Lagrange curve ("ADC Q" 1). The filter is
    designed at the first frame of a note. Both channels run side by side
    (ConverterLanes.h).

    Audio thread only.
*/
class AdcInputStage
{
public:
    using Frame = converterlanes::Frame;
    static constexpr int queueCapacity = 500; // floats, interleaved

    explicit AdcInputStage (LayerSamplePlayer& player);

    /** Clears histories, phase, queue and filter and marks the filter for a new design. */
    void startNote (MappedSample* zone, int octave);

    /** The input filter is designed again at the next frame, for the step
        that frame brings (the octaves of the player moved during the note);
        its state carries on. */
    void redesign() { filterDirty = true; }

    /** The next converter-rate frame; a is the input step (zone frames per
        converter frame), adcQ the interpolation amount. */
    Frame next (float stretchSpeed, float a, float adcQ, bool filterAllowed)
    {
        if (! (a >= smallestStep))
            a = smallestStep;
        if (queuedCount <= 0 && ! frameUnfinished && a >= 1.0f)
            return nextOneToOne (stretchSpeed, a, adcQ, filterAllowed);
        return nextQueued (stretchSpeed, a, adcQ, filterAllowed);
    }

    /** next() without the input filter, quicker where the stage runs one to
        one at phase 0 (a step of exactly one, a zone at the converter's
        rate, as "S 1000" runs): the curve there is the middle frame itself,
        its other four weights being zeros whose terms add nothing to finite
        frames (a zero's sign aside, which the cleared frame settles). The
        same bits as next() for finite frames. */
    Frame nextUnfiltered (float stretchSpeed, float a, float adcQ)
    {
        if (! (a == 1.0f && phase == 0.0f && queuedCount <= 0 && ! frameUnfinished))
            return next (stretchSpeed, a, adcQ, false);

        const float grainSize = prepare (a, adcQ, false).grainSize;
        const Frame in = readPlayer (stretchSpeed, grainSize);
        const Frame held = history.values[2];
        const Frame out = held * Frame (1.0f - adcQ) + held * Frame (adcQ);
        phase += a;
        phase -= 1.0f;
        history.push (in);
        return Frame (0.0f) + out;
    }

private:
    static constexpr float smallestStep = 1.0e-3f;

    Frame nextOneToOne (float stretchSpeed, float a, float adcQ, bool filterAllowed);
    Frame nextQueued (float stretchSpeed, float a, float adcQ, bool filterAllowed);
    Frame readPlayer (float stretchSpeed, float grainSize);
    /** Where the input filter sits for this step (before the rate change
        when it decimates, after it otherwise), and the zone's grain size. */
    struct Placement
    {
        bool pre, post;
        float grainSize;
    };

    /** Designs the filter at the first frame of a note; the placement. */
    Placement prepare (float a, float adcQ, bool filterAllowed);
    void design (float a, float adcQ);
    Frame filter (Frame x) { return sections[1].tick (sections[0].tick (x)); }

    // The queue and what only the queued path touches first; then, on
    // cache lines of their own in the order a frame touches them, what
    // every frame of the one-to-one path touches (dozens of converters run
    // one after another each sample, and each should evict as few lines of
    // the others as it can).
    float outputQueue[queueCapacity + 2] {}; // two floats of slack: a frame is stored whole
    Frame pending = Frame (0.0f); // the player frame whose interpolated frames filled the queue
    int queueRead = 0;
    float lastAdcQ = -1.0f;
    int octave = 0;

    alignas (64) int queuedCount = 0;
    // pending's remaining frames come first at the next call.
    bool frameUnfinished = false;
    bool filterDirty = true;
    float phase = 0.0f;
    uint32_t weightsPhaseBits = 0; // the phase of weights, bit for bit
    LayerSamplePlayer& player;
    MappedSample* zone = nullptr;
    converterlanes::Section sections[2];
    converterlanes::FrameHistory::Weights weights = converterlanes::FrameHistory::Weights::at (0.0f);
    converterlanes::FrameHistory history;
};

inline AdcInputStage::Frame AdcInputStage::readPlayer (float stretchSpeed, float grainSize)
{
    float l = 0.0f, r = 0.0f;
    player.process (l, r, stretchSpeed, grainSize, 1.0f);
    return converterlanes::frameOf (l, r);
}

inline AdcInputStage::Placement AdcInputStage::prepare (float a, float adcQ, bool filterAllowed)
{
    if (filterDirty)
    {
        filterDirty = false;
        design (a, adcQ);
    }
    return { a > 1.0f && filterAllowed, a <= 1.0f && filterAllowed, zone != nullptr ? zone->stretchgrainsize : 0.5f };
}

inline AdcInputStage::Frame AdcInputStage::nextOneToOne (float stretchSpeed, float a, float adcQ, bool filterAllowed)
{
    // A step of one or more gives at most one frame per player frame: the
    // frame goes out at once, without the queue, by the very steps of the
    // queued path below (the player frame read first, pushed after the
    // frame that it follows).
    const auto [pre, post, grainSize] = prepare (a, adcQ, filterAllowed);

    for (;;)
    {
        Frame in = readPlayer (stretchSpeed, grainSize);
        if (pre)
            in = filter (in);

        if (phase < 1.0f)
        {
            // A step of exactly one (a zone at the converter's rate) keeps
            // the phase: its weights are worked out once.
            uint32_t phaseBits;
            std::memcpy (&phaseBits, &phase, sizeof (phaseBits));
            if (phaseBits != weightsPhaseBits)
            {
                weightsPhaseBits = phaseBits;
                weights = converterlanes::FrameHistory::Weights::at (phase);
            }
            Frame out = history.blend (weights, adcQ);
            if (post)
                out = filter (out);
            phase += a;
            phase -= 1.0f;
            history.push (in);
            return Frame (0.0f) + out; // as added to a cleared frame
        }

        phase -= 1.0f;
        history.push (in);
    }
}
