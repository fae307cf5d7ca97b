#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

#include "params/RelaxedAtomic.h"
#include "params/SharedText.h"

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

    The processor is the only feeder: its parameter listener passes every
    change here by host index, in the parameter's own units, before the engine
    sees it. Nothing here knows a parameter's identifier.

    Thread contract: parameterChanged runs on whichever thread sets a parameter
    (host automation on the audio thread, the editor and the change queue on the
    message thread); the matrix edits on the message thread; the tempo refresh
    on the audio thread. values, the matrix tables, the LFO rates and the flags
    are written only by those calls and read by the engine without a lock, one
    word at a time. smoothedValues and the smoothers are written by the engine
    on the audio thread alone.

    The matrix results of a note are not here: every voice works out its own
    offsets from the slot tables (VoiceModulation in the engine) and reads its
    settings as value plus its own offset. modulatedValues and
    modulationOffsets are the block-wide view for what plays once for all
    voices (the audition): the converted value and no offset.
    modulationSourceValues holds the four parameter sources "P 1" to "P 4",
    written here and copied by each voice. presetPath is written by preset
    loads and read by the loaders' threads (a guarded text).
*/
class ParamHelper
{
public:
    static constexpr int numValues = 246;
    static constexpr int numMatrixSlots = 10;
    static constexpr int numModulationSources = 23;
    static constexpr int numSmoothers = 6;

    using FloatTable = std::array<RelaxedAtomic<float>, numValues>;

    /** Host index 246 and 247, "pitchwheel" and "modulationwheel", have no table entry. */
    static constexpr int numParameters = 248;

    explicit ParamHelper (float sampleRate);
    ~ParamHelper();

    /** A parameter changed: converts the value (in the parameter's own units)
        and stores it; an index outside the table, or a value that is not
        finite, changes nothing. Thread of the caller. */
    void parameterChanged (int index, float value);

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

    /** Publishes the last parameter that changed, by host index (0 to 247; others are ignored). Any thread, lock-free. */
    void setLastTouched (int index);
    /** No parameter is the last touched any more (MIDI learn binds nothing until one changes). Any thread, lock-free. */
    void forgetLastTouched() { lastTouchedIndex = -1; }
    /** The last parameter that changed, or -1. Any thread, lock-free. */
    int getLastTouchedIndex() const { return lastTouchedIndex.load(); }
    /** A layer's transpose in whole semitones, as the voices apply it (0 to 3; NaN gives 0). Any thread, lock-free. */
    int layerTranspose (int layer) const;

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
    SharedText presetPath;
    std::array<RelaxedAtomic<float>, 3> lfoRates;
    std::array<RelaxedAtomic<int>, 3> lfoWaveforms;
    RelaxedAtomic<bool> filterLayerAny { false };
    RelaxedAtomic<bool> filterLayerNotAll { false };
    RelaxedAtomic<float> saturationGain { 1.0f };
    RelaxedAtomic<bool> overlayOpen { false };

    /** The engine works out its modulated coefficients (pitch ratios, the
        converter's filter and sinc taps, the voice filter's ladder) at every
        sample, as the formulas give them, instead of at control rate: the
        reference that the control-rate path is measured against. Off in use. */
    RelaxedAtomic<bool> perSampleCoefficients { false };

private:
    void updateLfoRate (int lfo, int rateIndex, int syncIndex);
    void updateFilterLayerFlags();
    void convertLayerValue (int offsetInBlock, RelaxedAtomic<float>& value, float x);
    void setMatrixAmount (int slot, float x);
    float currentSampleRate() const;

    // The last value each parameter was fed, for the conversions that depend
    // on another parameter's setting (delay time under delay sync, the synced
    // rates under a tempo change).
    std::array<RelaxedAtomic<float>, numValues> fedValues;
    RelaxedAtomic<int> lastTouchedIndex { -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamHelper)
};

/** Tempo-synced note divisions: the name of the step that value selects goes to
    text and its number to value; an index outside the table keeps value and
    empties text. */
void delaySyncDivision (juce::String& text, float& value);
void lfoSyncDivision (juce::String& text, float& value, float tempo);
