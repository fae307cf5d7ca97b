#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

#include "params/RelaxedAtomic.h"

class Params;
class KivMpeProcessor;

/** One-pole smoother of a mirrored value; the engine advances it every sample. */
struct ParamSmoother
{
    float time = 500.0f;
    float x = 0.0f;
    float factor = 0.0f;
    float inverse = 0.0f;
    float value = 0.0f;

    /** Recomputes x, factor and inverse for a sample rate and clears the value. */
    void prepare (double sampleRate);
};

/** The float mirror of every parameter for the sound engine.

    Each host parameter's value is converted once, when it changes (a curve, a
    unit, a step to whole numbers), and stored in a table indexed by the
    parameter's host index, so the engine reads plain words at audio rate.

    Thread contract: parameterChanged runs on whichever thread sets a parameter
    (host automation on the audio thread, the editor and the change queue on the
    message thread). Every table entry and scalar below is a single word with one
    writer, read by the engine without a lock. The strings (presetPath) belong to
    the message thread.
*/
class ParamHelper : public juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int numValues = 246;
    static constexpr int numMatrixSlots = 10;
    static constexpr int numModulationSources = 23;
    static constexpr int numSmoothers = 6;

    using FloatTable = std::array<RelaxedAtomic<float>, numValues>;

    ParamHelper (Params* params, float sampleRate);
    ~ParamHelper() override;

    /** Listener callback: converts the value and stores it; a value that is not
        finite counts as missing and changes nothing. Thread of the caller. */
    void parameterChanged (const juce::String& identifier, float value) override;

    /** Effective amount of every slot that has a target. */
    void updateModulationAmounts();

    /** A matrix slot's target or source changed: resets the modulated view and refreshes the amounts. */
    void applyMatrixSlotEdit();

    /** Stores a slot's target (-1 = none) and applies the edit. Message thread. */
    void setMatrixTarget (int slot, int target);
    /** Stores a slot's source id (0 to 22) and applies the edit. Message thread. */
    void setMatrixSource (int slot, int source);

    void updateLfo1Rate();
    void updateLfo2Rate();
    void updateLfo3Rate();
    void updateDelayTime (float value);

    /** Recomputes the tempo-synced LFO rates and delay time after a tempo change (audio thread). */
    void refreshTempoSyncedValues();

    /** Publishes the last parameter that changed, by index map key. Any thread, lock-free. */
    void setLastTouched (const juce::String& identifier);
    int getLastTouchedIndex() const { return lastTouchedIndex.load(); }
    /** Identifier of the last parameter that changed, or empty. Message thread (it makes a string). */
    juce::String getLastTouchedId() const;

    void setMpeProcessor (KivMpeProcessor* processor) { mpeProcessor = processor; }
    KivMpeProcessor* getMpeProcessor() const { return mpeProcessor; }
    Params* getParams() const { return params; }

    FloatTable values;
    FloatTable smoothedValues;
    FloatTable modulationOffsets;
    FloatTable modulatedValues;
    std::array<float, numValues> modulationRanges {};
    std::array<RelaxedAtomic<int16_t>, numMatrixSlots> matrixTargets;
    std::array<RelaxedAtomic<int16_t>, numMatrixSlots> matrixSources;
    std::array<RelaxedAtomic<float>, numMatrixSlots> matrixAmounts;
    std::array<RelaxedAtomic<float>, numMatrixSlots> matrixEffectiveAmounts;
    std::array<ParamSmoother, numSmoothers> smoothers;
    std::array<RelaxedAtomic<float>, numModulationSources> modulationSourceValues;
    RelaxedAtomic<bool> allSamplesFound { true };
    RelaxedAtomic<int> matrixLearnSlot { -1 };
    RelaxedAtomic<bool> matrixRefreshRequest { true };
    RelaxedAtomic<float> sampleRate { 44100.0f };
    RelaxedAtomic<float> pitchBend { 0.0f };
    RelaxedAtomic<float> pitchBendRange { 0.0f };
    RelaxedAtomic<float> modWheel { 0.0f };
    RelaxedAtomic<float> tempo { 120.0f };
    juce::String presetPath;
    std::array<RelaxedAtomic<float>, 3> lfoRates;
    std::array<RelaxedAtomic<int>, 3> lfoWaveforms;
    RelaxedAtomic<bool> filterLayerAny { false };
    RelaxedAtomic<bool> filterLayerNotAll { false };
    RelaxedAtomic<float> saturationGain { 1.0f };
    RelaxedAtomic<bool> overlayOpen { false };

private:
    void updateLfoRate (int lfo, int rateIndex, int syncIndex);
    void updateFilterLayerFlags();
    void convertLayerValue (int offsetInBlock, RelaxedAtomic<float>& value, float x);
    void setMatrixAmount (int slot, float x);
    float currentSampleRate() const;

    Params* params = nullptr;
    KivMpeProcessor* mpeProcessor = nullptr;
    RelaxedAtomic<int> lastTouchedIndex { -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamHelper)
};

/** Tempo-synced note divisions: the name of the step that value selects goes to
    text and its number to value; an index outside the table keeps value and
    empties text. */
void delaySyncDivision (juce::String& text, float& value);
void lfoSyncDivision (juce::String& text, float& value, float tempo);
