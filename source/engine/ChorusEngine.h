#pragma once

#include "engine/ChorusLine.h"

class ParamHelper;

/** The engine's stereo chorus: two stages in series, "chorusone" (two lines
    at 0.5 Hz) and "chorustwo" (two at 0.83 Hz), each fading in and out over
    1000 samples when switched. The two lines of a stage start at opposite
    ends of their sweep, so the channels move apart.

    The switches are read from the mirror every sample the chorus runs; a
    change starts the stage's fade at once.

    Thread contract: construction on the message thread (it sizes the lines
    for 96 kHz); setSampleRate between two samples of the audio thread or
    before audio runs (it allocates only for rates above the largest seen so
    far); process on the audio thread.
*/
class ChorusEngine
{
public:
    explicit ChorusEngine (const ParamHelper& mirror); // message thread

    /** Rebuilds the four lines for a rate and restarts the mix glide. See the thread contract. */
    void setSampleRate (float sampleRate);

    /** One stereo sample in place. Audio thread. */
    void process (float& left, float& right);

    float getFadeLevel (int stage) const { return stages[stage].level; }
    bool isStageActive (int stage) const { return stages[stage].active; }
    float getMix() const { return mix; }

    /** How many samples of the past the output still hears, feedback aside:
        the longest line. Audio thread. */
    int getMemoryLength() const { return lines[0].getLength(); }

private:
    struct HighPass
    {
        float previousInput = 0.0f, output = 0.0f;
    };

    struct Stage
    {
        bool active = false, on = false;
        float direction = 1.0f, level = 0.0f;
    };

    void followSwitch (Stage& stage, float value);
    void processStage (int index, float& left, float& right);

    const ParamHelper& mirror;
    ChorusLine lines[4]; // stage one left, right, stage two left, right
    HighPass highPasses[4];
    Stage stages[2];
    float mix = 0.0f, mixCoefficient = 2000.0f, mixReciprocal = 1.0f / 2001.0f;
    float highPassFactor = 0.01f;
};
