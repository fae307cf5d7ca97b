#pragma once

/** The low-pass half of a layer's "6dB" zone filter: y = (1 - k) y' + k x.
    Stereo.

    Audio thread only (the scale is set with the rate, audio stopped).
*/
class OnePoleLowPass
{
public:
    /** Filters in place; c is the cutoff amount 0 to 1. Audio thread. */
    void process (float& left, float& right, float c);

    void reset();
    void setScale (float s) { scale = s; }

private:
    float scale = 1.0f;
    float k = 1.0f;
    float oneMinusK = 0.0f;
    float previousOutput[2] {};
};
