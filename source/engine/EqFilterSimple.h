#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/EqSetting.h"
#include "engine/EqSvfGainLUT.h"
#include "engine/StateVariableFilter.h"

/** A cascade of up to eight state-variable stages that follows one EqSetting:
    the stage count comes from the slope, the stage Qs from Butterworth rows,
    the stage gain is the setting's gain shared out over the stages.

    The voice filter drives the cascade directly: it writes frequency and Q
    into the setting, calls updateStages and runs processCascadeStereo every
    sample. The per-sample operations for other owners add smoothing of
    frequency, gain and Q, a 10 ms fade-in after every structural change (slope,
    type, channel setting) and the cut bypass. The block operations glide the
    coefficients across a block after a change instead, and with the setting's
    dynamic gain follow a per-sample gain modulation through gain tables.

    Thread contract: audio thread only, except construction and the first
    setSampleRate, which may run on the message thread before audio starts.
    The setting may be written on any thread (see EqSetting).
*/
class EqFilterSimple
{
public:
    explicit EqFilterSimple (EqSetting* setting); // message thread
    virtual ~EqFilterSimple() = default;

    /** One mono sample in place, smoothed and faded in. Audio thread. */
    void processSample (float* sample);
    /** One stereo sample in place, smoothed and faded in. Audio thread. */
    void processSampleStereo (float* left, float* right);

    /** The bare cascade on one stereo sample: every stage in turn, no
        smoothing, fade or bypass. Audio thread. */
    void processCascadeStereo (float& left, float& right)
    {
        for (int i = 0; i < activeStages; ++i)
            stages[i].tickPair (left, right);
    }

    /** processCascadeStereo for stages that are all plain low passes
        (see StateVariableFilter::tickLowPassPairs). Audio thread. */
    void processLowPassCascadeStereo (float& left, float& right)
    {
        StateVariableFilter::tickLowPassPairs (stages, activeStages, left, right);
    }

    /** A mono block in place. Audio thread (the first dynamic-gain block
        creates the gain tables: call getGainLut for the stages before audio
        runs when using it). */
    void processBlock (float* samples, int count);
    /** A stereo block in place; a null right pointer processes the left alone. Audio thread. */
    void processBlockStereo (float* left, float* right, int count);

    /** Per-sample gain modulation in dB for the dynamic-gain block path (not owned). Audio thread. */
    void setModulationSource (const float* gains) { modulationSource = gains; }

    /** The gain table of a stage, created on first use (allocates: message
        thread, or the audio thread once it exists). */
    EqSvfGainLUT* getGainLut (int stage);

    /** Multiply the stage states by 0.999 after every block sample. Audio thread. */
    void setStateLeak (bool shouldLeak) { stateLeak = shouldLeak; }

    /** Restarts the smoothers at the setting's values and clears every stage's
        state; coefficients stay. Audio thread. */
    void updateFromSetting();

    /** New rate for smoothers and stages; raises the setting's dirty flag. Audio thread. */
    void setSampleRate (float rate);

    /** The cascade's magnitude at a frequency as 6 × log2 of the linear gain
        (about dB), for display. Any thread that owns the filter. */
    float getMagnitude (float frequency) const;

    /** updateStages with the setting's frequency and Q. Audio thread. */
    void setGain (float gainDb);

    /** New coefficients for every used stage from a gain (shared out over the
        stages), frequency and overall Q; a Q below 0.025 means the setting's. Audio thread. */
    void updateStages (float gainDb, float frequency, float q);

    /** What updateStages left in another cascade of the same slope, type
        and rate (every used stage's set-up, not its state): the design
        made once for both. Audio thread. */
    void takeStagesOf (const EqFilterSimple& other)
    {
        for (int i = 0; i < other.activeStages; ++i)
        {
            stages[i].takeSetUpOf (other.stages[i]);
            stageQ[i] = other.stageQ[i];
        }
        lastShape = other.lastShape;
        activeStages = other.activeStages;
    }

    /** A stage's tick coefficients given directly (the voice filter follows
        them along their slopes between two exact set-ups). Audio thread. */
    void setStageCoefficients (int i, double a1, double a2, double a3)
    {
        stages[i].a1 = a1;
        stages[i].a2 = a2;
        stages[i].a3 = a3;
    }

    int getStageCount() const { return activeStages; }
    const StateVariableFilter& getStage (int i) const { return stages[i]; }
    float getStageQ (int i) const { return stageQ[i]; }

private:
    struct Smoother
    {
        float timeConstant = 1000.0f;
        float coefficient = 1000.0f;
        float linearStep = 0.0f;
        float reciprocal = 0.000999001f;
        float sampleRate = 44100.0f;
        float current = 0.0f;
        bool reset = true;

        void prepare (float rate);
        /** One step towards target; true when the value moved. */
        bool step (float target);
    };

    void syncWithSetting();
    void processBlockChannels (float* left, float* right, int count);
    void clearStates();
    template <size_t channels>
    void processFrame (float* const* samples);

    EqSetting* setting;
    Smoother frequencySmoother, gainSmoother, qSmoother;
    StateVariableFilter stages[EqSetting::maxStages];
    int activeStages = 1;
    bool initialised = false;
    int cachedSlope = 0, cachedType = 0, cachedChannelSetting = 0;
    float ramp = 1.0f;
    float rampStep = 1.0f;
    bool coefficientsUpdated = false;
    bool gainSmoothingOff = false;
    float stageQ[EqSetting::maxStages] {};

    // What the last updateStages derived from its gain and Q (the stage Qs
    // and the gain terms), with the inputs bit for bit: the voice filter
    // calls it every sample with the cutoff moving and the rest held.
    struct StageShape
    {
        uint32_t gainBits = 0, qBits = 0;
        int slopeIndex = -1, type = -1;
        bool linkwitzRiley = false;
        float a = 1.0f, sqrtA = 1.0f;
    };
    StageShape lastShape;
    bool stateLeak = false;
    StateVariableFilter scratch;
    float tableSampleRate = 10.0f;
    const float* modulationSource = nullptr;
    std::unique_ptr<EqSvfGainLUT> gainTables[EqSetting::maxStages];
};
