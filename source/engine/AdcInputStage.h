#pragma once

class LayerSamplePlayer;
class MappedSample;

/** The converter's input side: turns the player's frames (at the zone's rate)
    into a stream at the emulated converter rate, through a 4th-order
    Chebyshev low-pass (before the rate change when it decimates, after it
    otherwise) and an interpolation that ranges from sample-and-hold
    ("ADC Q" 0) to a 4th-order Lagrange curve ("ADC Q" 1). The filter is
    designed at the first frame of a note.

    Audio thread only.
*/
class AdcInputStage
{
public:
    static constexpr int queueCapacity = 500; // floats, interleaved

    explicit AdcInputStage (LayerSamplePlayer& player);

    /** Clears histories, phase, queue and filter and marks the filter for a new design. */
    void startNote (MappedSample* zone, int octave);

    /** Adds one converter-rate frame to left and right; a is the input step
        (zone frames per converter frame), adcQ the interpolation amount. */
    void process (float& left, float& right, float stretchSpeed, float a, float adcQ, bool filterAllowed);

private:
    struct Section
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float state[2][2] {};

        float tick (float x, int channel);
    };

    void processOneToOne (float& left, float& right, float stretchSpeed, float a, float adcQ, bool filterAllowed);
    void design (float a, float adcQ);
    void filter (float& left, float& right);

    LayerSamplePlayer& player;
    Section sections[2];
    float phase = 0.0f;
    float historyLeft[5] {};
    float historyRight[5] {};
    float outputQueue[queueCapacity] {};
    int queuedCount = 0;
    int queueRead = 0;
    float lastAdcQ = -1.0f;
    int octave = 0;
    bool filterDirty = true;
    MappedSample* zone = nullptr;

    // The player frame whose interpolated frames filled the queue; the rest
    // of them come first at the next call.
    bool frameUnfinished = false;
    float pendingLeft = 0.0f, pendingRight = 0.0f;
};
