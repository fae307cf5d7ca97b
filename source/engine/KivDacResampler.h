#pragma once

#include <cstdint>

#include "engine/AdcInputStage.h"
#include "engine/ConverterFilter.h"
#include "engine/LayerReadBound.h"
#include "engine/SincTapLanes.h"

class LayerSamplePlayer;
class MappedSample;
class VoiceModulation;

/** The converter emulation of one layer: the input stage brings the player's
    frames to the emulated converter rate, the chosen model codes them, and
    the output stage resamples them to the host rate at the note's pitch
    through the reconstruction filter, with optional clock jitter.

    Models ("sampleresamplermode"): 0 "Variable" (word length from "samplebits"),
    1 "Linear" (no emulation: the player read at the host rate, times 1.248),
    2 "AM6070" (mu-law), 3 "Emu II" (differential mu-law), 4 "Clean" (the
    zone's own rate, no coding), 5 "S 1000" (word length, windowed-sinc
    output).

    A high pitch makes the player read 2^octave frames per converter frame and
    divides the output step by the same 2^octave, so the pitch is unchanged.
    The octave is the note's, moved during the note only where the layer's
    reads per output frame would pass their bound (LayerReadBound, which
    every refill consults before the player is read), so a voice's work per
    block is bounded whatever its rates, pitch and grains. Every output loop
    is bounded by its queue's capacity.

    Audio thread only (built and set to a rate on the message thread).
*/
class KivDacResampler
{
public:
    static constexpr int queueCapacity = 500; // floats, interleaved

    KivDacResampler (const VoiceModulation* params, LayerSamplePlayer& player, uint32_t seed);
    virtual ~KivDacResampler() = default;

    virtual void startNote (MappedSample* zone, float pitchRatio, int mode);
    virtual void setSampleRate (float hostRate);

    /** Takes one host-rate frame, refilling the queue first when it is empty. */
    void nextFrame (float& left, float& right, float ratio, float speed)
    {
        if (queuedCount <= 0)
        {
            if (mode == 5)
                refillS1000 (ratio, speed);
            else
                refill (ratio, speed);
        }
        left += outputQueue[queueRead];
        right += outputQueue[queueRead + 1];
        queueRead += 2;
        queuedCount -= 2;
    }

    /** Fills the queue with at least one host-rate frame. */
    void refill (float pitchRatio, float stretchSpeed);

    int getMode() const { return mode; }
    int getOctave() const { return bound.getOctave(); }
    float getConverterRate() const { return converterRate; }
    float getStep() const { return step; }

private:
    float value (int index) const;
    void updateLevels();
    void updateRates();
    void prepareCode();
    using Frame = converterlanes::Frame;
    Frame code (Frame frame);
    float codeSample (float x, int channel);
    float muLaw (int v) const;
    float nextJitter();
    float advance() { return jitter > 0.01f ? step * (1.0f + jitter * nextJitter()) : step; }
    void emit (Frame frame, float dacQ);
    /** The start of every refill but "Linear"'s: clears the queue, follows
        the settings and the ratio; gives "ADC Q". */
    float beginRefill (float ratio, float speed);
    /** refill for "Linear" with a zone in "CYCLIC" or "INTELL" at pitch c
        (the ratio over the note's), the player read at noteStep. */
    void refillLinearStretch (float c, float speed, float noteStep);
    /** refill for "S 1000". */
    void refillS1000 (float ratio, float speed);
    void pushS1000 (float left, float right);
    void emitS1000 (float gain, lanes::S1000FrameFunction frame);

    // Cold first: what a note start, the other models or every 32nd refill
    // touch. Then the input stage, whose hot part lies at its end, and this
    // converter's own hot part right after it, in the order a frame and a
    // refill touch them: dozens of converters run one after another each
    // sample, and each should evict as few cache lines of the others as it
    // can.
    const VoiceModulation* params = nullptr;
    LayerSamplePlayer& player;
    MappedSample* zone = nullptr;
    int historyS1000Start = 0; // where the newest of the "S 1000" frames lies
    float historyS1000Left[16] {}; // the "S 1000" output's last eight frames, twice
    float historyS1000Right[16] {};
    // The "S 1000" frame's request (its tables, the history's place, the
    // cutoff), the cutoff and gain as last worked out for s1000Step, and
    // both builds of its frame at the width chosen when the note started.
    lanes::S1000FrameRequest s1000Request {};
    float s1000Step = -1.0f;
    float s1000Gain = 1.3f;
    lanes::S1000FrameFunction s1000FormulaFrame = nullptr;
    lanes::S1000FrameFunction s1000TableFrame = nullptr;
    lanes::S1000FrameFunction s1000CutoffTableFrame = nullptr;
    bool s1000CutoffLadder = false; // s1000Step's weights come from the ladder of cutoff tables
    double muLawInverse = 1.0 / 32768.0; // 1 / (32768 level)
    double emuInverse = 1.0 / 8000.0;    // 1 / (8000 level)
    float level = 1.0f;
    float bias = 1.0f;
    float lastLevelValue = -1.0f;
    float startPitchRatio = 1.0f;
    float hostPerConverter = 1.0f;
    float converterRate = 44100.0f;
    float hostRate = 44100.0f;
    LayerReadBound bound;

    AdcInputStage input;

    int queuedCount = 0;
    int queueRead = 0;
    int mode = 0;
    int refillCounter = 0;
    double converterPerHost = 1.0; // 1 / hostPerConverter
    float pitchRatio = 1.0f;
    float step = 1.0f;
    float stretchSpeed = 1.0f;
    float inputStep = 1.0f;
    float playerStep = 1.0f;      // the input stage's step: inputStep over the octaves it takes
    // "Linear" with "CYCLIC" or "INTELL": the last two player frames and how
    // far the output lies behind the newer one (refillLinearStretch).
    float linearPrevious[2] {}, linearCurrent[2] {};
    float linearBehind = 0.0f;
    int linearDoublings = 0; // the octaves above the note's step the player reads at
    int designedInputOctaves = 0; // those octaves, as the input filter was last designed for
    float levelsDivisor = 1.0f;  // the word length's levels / 2, as last read
    float phase = 0.0f;
    float jitter = 0.0f;
    uint32_t jitterState = 16807u;
    bool decimating = false;
    bool frameUnfinished = false; // pending's host frames follow at the next refill
    Frame pending = Frame (0.0f); // the coded frame whose host frames filled the queue
    converterlanes::FrameHistory history;
    ConverterFilter filter;
    float outputQueue[queueCapacity + 2] {}; // two floats of slack: a frame is stored whole
};
