#pragma once

#include "engine/DelayLine.h"

class ParamHelper;

/** The engine's stereo delay: two DelayLines read through a shared triangle
    LFO (the right channel's offset by "effectdelayspread"), the left time
    scaled by "effectdelaytimespread", a glide on time changes, feedback
    filtering and a dry/wet mix. Reads its parameters from the mirror by index.

    Thread contract: construction on the message thread (it sizes the lines
    for 96 kHz); prepare between two samples of the audio thread or before
    audio runs (it allocates only for rates above the largest seen so far);
    process on the audio thread.
*/
class DelayEngine
{
public:
    explicit DelayEngine (const ParamHelper& mirror); // message thread

    /** Sizes and clears both lines and restarts the time glide. See the thread contract. */
    void prepare (float sampleRate);

    /** One stereo sample in place; skipped (nothing advances) at amount 0. Audio thread. */
    void process (float& left, float& right);

    /** Clears both lines (after a sample that was not a number). Audio thread. */
    void clear();

    float getCurrentTime() const { return currentTime; }
    const DelayLine& getLine (int channel) const { return channel == 0 ? leftLine : rightLine; }

    /** How many samples of the past the output can still hear, feedback
        aside: a whole line, since the tap can reach to its end. Audio thread. */
    int getMemoryLength() const { return leftLine.getLength(); }

private:
    const ParamHelper& mirror;
    DelayLine leftLine, rightLine;
    float lfo = 0.0f, lfoDirection = 1.0f;
    float sampleRate = 44100.0f;
    float lastLow = -1.0f, lastHigh = -1.0f;

    // The time glide: 2000 samples' time constant at 44.1 kHz.
    float currentTime = 0.0f, timeCoefficient = 2000.0f, timeReciprocal = 1.0f / 2001.0f;
};
