#pragma once

#include <cstdint>

#include "engine/ConverterLanes.h"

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

    LayerSamplePlayer& player;
    converterlanes::Section sections[2];
    converterlanes::FrameHistory history;
    Frame pending = Frame (0.0f);
    converterlanes::FrameHistory::Weights weights = converterlanes::FrameHistory::Weights::at (0.0f);
    uint32_t weightsPhaseBits = 0; // the phase of weights, bit for bit
    float phase = 0.0f;
    int queuedCount = 0;
    int queueRead = 0;
    float lastAdcQ = -1.0f;
    int octave = 0;
    bool filterDirty = true;
    MappedSample* zone = nullptr;

    // The player frame (pending) whose interpolated frames filled the queue;
    // the rest of them come first at the next call.
    bool frameUnfinished = false;

    float outputQueue[queueCapacity + 2] {}; // two floats of slack: a frame is stored whole; last, seldom used
};
