#pragma once

#include <cmath>
#include <memory>

#include "engine/EqFilterSimple.h"
#include "engine/EqSetting.h"
#include "engine/HalfbandOversampler.h"
#include "engine/LadderLanes.h"
#include "engine/VoiceLadderFilter.h"

/** The main filter of a voice, on its filter bus, in thirteen modes:
    0 "LP 4P", 1 "LP 2P", 2 "LP 1P" (a ladder with a soft-limited, slightly
    noisy feedback run at twice the rate between a half-band interpolator and
    decimator), 3 "LP 4PN" to 11 "All Pass" (the ladder at the sample rate with
    tanh feedback and a jittering cutoff, the mode chosen by the mix of stage
    outputs) and 12 "BW 6P" (two cascaded state-variable low passes, two stages
    and one, six poles in all).

    The cutoff arrives as a control value u (0..1 spans about 16 Hz to
    40 kHz, one octave higher for modes 3 to 12) and the resonance as r in 0..1.
    A sample that leaves the filter as NaN or infinity clears it, so one bad
    input never silences the voice for good.

    Thread contract: audio thread only, except construction and
    setSampleRate, which may run on the message thread before audio starts.
*/
class VoiceOutputSection
{
public:
    static constexpr int numModes = 13;
    static constexpr int bw6p = 12;

    /** With a bank, the ladder and half-band states and the ladder's set-up
        live in the bank's lanes of the slot (0 to LadderBank::maxSlots - 1):
        process and processMany run the ladder modes in the bank's kernels
        (processMany all the bank's voices at once), which give the bits of
        the scalar code of a section without a bank. Message thread. */
    VoiceOutputSection (float sampleRate, uint32_t seed, lanes::LadderBank* bank = nullptr, int slot = 0);
    ~VoiceOutputSection();
    VoiceOutputSection (const VoiceOutputSection&) = delete;
    VoiceOutputSection& operator= (const VoiceOutputSection&) = delete;

    /** Rate set-up; clears every state. Message thread before audio, or audio thread. */
    void setSampleRate (float rate);

    /** Clears the ladder, oversampler and cascade states (every note start). Audio thread. */
    void reset();

    /** Filters one stereo sample in place with control value u, resonance r
        (0..1) and a mode 0 to 12 (others pass the sample). Audio thread. */
    void process (float& left, float& right, float u, float r, int mode);

    /** One voice's sample for processMany. */
    struct Job
    {
        VoiceOutputSection* section;
        float* left;
        float* right;
        float u, r;
        int mode;
    };

    /** process for several voices: the ladder modes of voices that share a
        bank side by side in its lanes, the others one by one; every voice
        gets exactly what process gives it. Audio thread. */
    static void processMany (Job* jobs, int count);

    /** The cutoff in Hz of a mode for a control value, before its clamp. Any thread. */
    static float cutoffOf (float u, int mode);

    const VoiceLadderFilter& getLadder() const { return *ladder; }
    const EqFilterSimple& getCascade (int i) const { return i == 0 ? *filter1 : *filter2; }
    const EqSetting& getSetting (int i) const { return i == 0 ? setting1 : setting2; }

private:
    void processOversampled (float& left, float& right, float u, float r, int mode);

    // processOversampled in its steps (for processMany): coefficients and
    // noise, which return the noise draw; the way up; the two ladder passes;
    // the way down.
    float prepareOversampled (float u, float r, int mode);
    void firstPass (float& l1, float& r1, float q);
    void secondPass (float& l2, float& r2);
    void guard (float& left, float& right)
    {
        if (! std::isfinite (left) || ! std::isfinite (right))
            clear (left, right);
    }
    void clear (float& left, float& right);
    /** The plain ladder's set-up for one sample; returns the input gain. */
    float prepareLadder (float u, float r, int mode);

    /** What the loaded lanes ask of the kernels: which ones run, and how
        far into the bank. */
    struct Loaded
    {
        bool oversampled = false, plain = false;
        int lanesUsed = 0;
    };
    /** Writes a job's sample, control value, resonance and mode into the
        bank's lanes of the slot and marks them for the mode's kernel. */
    void loadLanes (const Job& job, Loaded& loaded);
    /** The loaded jobs (ladder modes, all of one bank, u and r already kept
        in range) through the bank's kernels; their outputs back, guarded. */
    static void runLanes (lanes::LadderBank& bank, Job* const* jobs, int count, const Loaded& loaded);
    static bool isLadderMode (int mode) { return mode >= 0 && mode <= 11; }
    static float finiteControl (float u);
    void processLadder (float& left, float& right, float u, float r, int mode);
    void processCascade (float& left, float& right, float u, float r);
    static void setWeights (VoiceLadderFilter& ladder, int mode);

    std::unique_ptr<VoiceLadderFilter> ladder;
    std::unique_ptr<EqFilterSimple> filter1, filter2;
    EqSetting setting1, setting2;
    std::unique_ptr<HalfbandOversampler> oversampler;
    // With a bank, the ladder modes' state and set-up live in the slot's
    // lanes (the members below serve the cascade and a section without one).
    lanes::LadderBank* bank = nullptr;
    int lane = 0; // the slot's left lane
    float sampleRate = 44100.0f;
    float lastControl = -1.0f, lastResonance = -1.0f;

    // The oversampled modes recompute their coefficients only when u, r or the mode move.
    float ladderControl = -1.0f, ladderResonance = -1.0f;
    int ladderMode = -1;
    float firstPassGain = 1.0f, secondPassGain = 1.0f;

    // Control rate for the oversampled modes: the exact set-up at ladderControl
    // and the slopes of g, h, k, the ladder's 1 / (1 + k g^4) and the first
    // pass's gain per unit of u, followed while u stays near it.
    struct Tangent
    {
        float g, h, k, inverse, gain;
    };
    Tangent exactSetUp {}, slope {};
    bool slopeValid = false;
    int sinceSetUp = 0;

    // Control rate for "BW 6P" in the same manner: the three stages' tick
    // coefficients at the exact set-up for lastControl, their slopes per unit
    // of u and half their second derivatives.
    static constexpr int cascadeStages = 3;
    struct CascadeCoefficients
    {
        double a1[cascadeStages], a2[cascadeStages], a3[cascadeStages];
    };
    void designCascade (float u, float r);
    /** designCascade's results taken from a section that made the design
        for u and r at this rate and holds it still. */
    void takeCascadeDesign (const VoiceOutputSection& designer);
    bool holdsCascadeDesign (float u, float r, float rate) const
    {
        return lastControl == u && lastResonance == r && cascadeSinceSetUp == 0 && sampleRate == rate;
    }
    void followCascade (double moved);
    CascadeCoefficients cascadeSetUp {}, cascadeSlope {}, cascadeCurve {};
    bool cascadeSlopeValid = false;
    bool cascadeLowPass = false; // the stages are low passes
    int cascadeSinceSetUp = 0;

public:
    /** Work the coefficients out at every sample as the formulas give them
        (the reference for the control-rate path). Set by the voice. */
    bool perSampleCoefficients = false;
};
