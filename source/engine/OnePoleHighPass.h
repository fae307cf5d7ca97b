#pragma once

/** The high-pass half of a layer's "6dB" zone filter: y = p y' + (x - x') with
    p = 0.999 - k, so at k = 0 it still removes DC. Stereo.

    Audio thread only (the scale is set with the rate, audio stopped).
*/
class OnePoleHighPass
{
public:
    /** Filters in place; h is the high-pass amount 0 to 1. Audio thread. */
    void process (float& left, float& right, float h);

    void reset();
    void setScale (float s) { scale = s; }

private:
    float scale = 1.0f;
    float previousInput[2] {};
    float previousOutput[2] {};
};
