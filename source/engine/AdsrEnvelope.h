#pragma once

#include <array>
#include <cstddef>

class VoiceModulation;
struct VoiceTuning;

namespace lanes
{
struct EnvelopeBlocks;
}

/** The attack-hold-decay-sustain-release envelope of a voice.

    The curve is worked out 16 samples at a time: settings and coefficients are
    read once per block and the gate is looked at once per block, so a key
    released in the middle of a block releases at the next one. Every stage is a
    one-pole step towards a target beyond the stage's end (1.6 for the attack,
    just under the sustain for the decay, -0.02 for the release), so each stage
    ends after a finite time. In crush mode the envelope is sampled at 50 Hz and
    the steps are smoothed, one state-machine step per sample.

    The settings are the voice's modulated values (attack, hold, decay and
    release as x^4 of the knob, sustain as x), scaled by the voice's trims.

    Audio thread only (built and set to a rate on the message thread).
*/
class AdsrEnvelope
{
public:
    enum State
    {
        attack = 0,
        hold = 1,
        decaySustain = 2,
        release = 3,
        idle = 4
    };

    static constexpr int blockSize = 16;

    /** firstIndex: table position of the attack, followed by hold, decay,
        sustain and release; crushIndex: the crush switch. */
    AdsrEnvelope (const VoiceModulation& modulation, int firstIndex, int crushIndex, const VoiceTuning& tuning);

    /** Time scale, cached settings, crush step and smoothing for a rate. */
    void setSampleRate (float sampleRate);

    /** Enters a state (attack at a note start, idle to silence) from level 0. */
    void reset (int newState);

    /** One sample of the envelope. */
    float process (bool gate)
    {
        if (remaining > 0)
        {
            --remaining;
            return buffer[(size_t) readIndex++];
        }
        return startBlock (gate);
    }

    /** For the envelope lanes, before this sample's process: when a new block
        falls due and is not crushed, reads the block's settings as process
        would, puts the envelope into lane `lane` and returns true; the caller
        then runs the lanes and hands the result back with endBlock, after
        which process reads the block as if it had worked it out itself.
        A block at rest in the decay needs no lane: beginBlock works it out
        itself and gives false. */
    bool beginBlock (bool gate, lanes::EnvelopeBlocks& blocks, int lane);
    bool isBlockDue() const { return remaining == 0 && state != idle; }
    void endBlock (const lanes::EnvelopeBlocks& blocks, int lane);

    int getState() const { return state; }
    bool isIdle() const { return state == idle; }
    float getLevel() const { return level; }

private:
    /** process at the first sample of a block. */
    float startBlock (bool gate);

    /** Reads the modulated settings at a block start and updates the
        coefficients; returns the sustain level. */
    float readSettings (bool& attackIsZero);
    void updateSettings (float attackSetting, float holdSetting, float decaySetting, float releaseSetting);
    void step (float sustain, bool attackIsZero);

    /** One step of the decay towards the sustain. */
    float decayStep (float from, float sustain) const;

    /** A block whose every step would leave the level as it is (the gate
        open, the decay at rest), and that block. */
    bool restsInDecay (bool gate, float sustain) const;
    void holdLevel();
    float crushOutput();

    const VoiceModulation& modulation;
    const int firstIndex;
    const int crushIndex;
    const VoiceTuning& tuning;

    int state = idle;
    float timeScale = 882000.0f;
    float cachedAttack = -1.0f, cachedHold = -1.0f, cachedDecay = -1.0f, cachedRelease = -1.0f;
    float level = 0.0f;
    float attackCoefficient = 0.0f;
    float holdLength = 0.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    int holdCounter = 0;

    float crushStep = 50.0f / 44100.0f;
    float crushPhase = 1.0f;
    float crushHeld = 0.0f;
    float crushValue = 0.0f;
    float crushSmoothing = 100.0f;

    std::array<float, blockSize> buffer {};
    int remaining = 0;
    int readIndex = 0;
    bool laneAttackIsZero = false; // of the block in the lanes
};
