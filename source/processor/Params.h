#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>

#include "params/MicroTuning.h"
#include "params/RelaxedAtomic.h"
#include "state/IParameterModel.h"

/** Finds a parameter of either tree by its identifier. */
class ITreeStateWrapper
{
public:
    virtual ~ITreeStateWrapper() = default;

    /** The parameter stored under the identifier, or null. Any thread, lock-free. */
    virtual juce::RangedAudioParameter* getParameter (const juce::String& identifier) = 0;
};

/** A processor that only carries the "No Host" parameter tree; never given to a host. */
class AudioProcessorDummy : public juce::AudioProcessor
{
public:
    AudioProcessorDummy();
    ~AudioProcessorDummy() override;

    const juce::String getName() const override { return {}; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioProcessorDummy)
};

/** The parameter model: the host tree "Kiv-Sampler" with the 246 host
    parameters, the "No Host" tree with "pitchwheel" and "modulationwheel", maps
    from identifier and from index to all 248 parameters, and the state that
    belongs to the model as a whole (program name, preset path, MIDI-learn map,
    lock flags, matrix display amounts, microtuning).

    Thread contract: built on the message thread while the processor is
    constructed; afterwards the maps and trees are read-only and every lookup is
    lock-free from any thread. The plain values below are single words written
    by whichever thread changes a parameter or learns a controller.
*/
class Params : public ITreeStateWrapper,
               public IParameterModel
{
public:
    static constexpr int pitchWheelIndex = 246;
    static constexpr int modulationWheelIndex = 247;

private:
    // Declared first so that they are destroyed last: the dummy processor outlives
    // the trees, and the trees outlive the model state below.
    struct Entry
    {
        juce::RangedAudioParameter* parameter = nullptr;
        int index = -1;
    };

    std::unique_ptr<AudioProcessorDummy> dummyProcessor;
    juce::HashMap<juce::String, Entry> identifierMap;
    juce::HashMap<int, juce::RangedAudioParameter*> indexMap;
    std::unique_ptr<juce::AudioProcessorValueTreeState> hostTree;
    std::unique_ptr<juce::AudioProcessorValueTreeState> noHostTree;
    juce::AudioProcessor& processor;
    std::array<juce::RangedAudioParameter*, numParameters> parametersByIndex {};
    int parameterCounter = 0;

public:

    /** A value-to-text rule: value in the parameter's own units and the host's maximum length. */
    using ValueToText = std::function<juce::String (float value, int maximumStringLength)>;

    /** A text-to-value rule: the value in the parameter's own units that a typed text names. */
    using TextToValue = std::function<float (const juce::String& text)>;

    explicit Params (juce::AudioProcessor& processor);
    ~Params();

    // ITreeStateWrapper
    juce::RangedAudioParameter* getParameter (const juce::String& identifier) override;

    // IParameterModel
    SharedText& getProgramName() override { return programName; }
    SharedText& getCategoryText() override { return categoryText; }
    SharedText& getCurrentPresetPath() override { return currentPresetPath; }
    MicroTuning& getMicroTuning() override { return microTuning; }
    const MicroTuning& getMicroTuning() const override { return microTuning; }
    MidiLearnMap& getMidiLearnMap() override { return midiLearnMap; }
    const MidiLearnMap& getMidiLearnMap() const override { return midiLearnMap; }
    MatrixDisplayAmounts& getMatrixDisplayAmounts() override { return matrixDisplayAmounts; }
    SectionLocks& getSectionLocks() override { return sectionLocks; }

    /** Normalised value (0 to 1) of a parameter; 0 for an unknown identifier. Any thread. */
    float getParameterValue (const juce::String& identifier) const;

    /** Index map key of a parameter (host index 0-245, 246, 247), or -1. Any thread, lock-free. */
    int getIndex (const juce::String& identifier) const;

    /** The parameter under an index map key, or null. Any thread, lock-free. */
    juce::RangedAudioParameter* getParameterByIndex (int index) const override;

    /** The identifier of the parameter under an index map key, or an empty string. */
    juce::String getIdentifier (int index) const;

    /** The tree that holds the identifier: the "No Host" tree for "pitchwheel" and "modulationwheel". */
    juce::AudioProcessorValueTreeState& getTreeFor (const juce::String& identifier);

    juce::AudioProcessorValueTreeState& getHostTree() { return *hostTree; }
    juce::AudioProcessorValueTreeState& getNoHostTree() { return *noHostTree; }

    /** Calls the function for every parameter of the identifier map, in the map's iteration order. */
    void forEachParameter (const std::function<void (const juce::String& identifier, juce::RangedAudioParameter& parameter)>& function) const;

    /** Every parameter but "midilearndelete", "midilearnlock" and "pitchwheel" back to its default, notifying the host. Message thread. */
    void resetParametersToDefault() override;

    /** Removes the listener from every identifier on both trees. */
    void removeListenerFromAllParameters (juce::AudioProcessorValueTreeState::Listener* listener);

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayoutNoHost();

    /** Adds a parameter shown with two decimals whose typed text is read as the number itself. Message thread. */
    void setupParam (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& identifier,
                     const juce::String& name, float minimum, float maximum, float defaultValue, bool isMeta,
                     bool isAutomatable);

    /** Adds a parameter with a text rule whose typed text is read as the number
        itself (an empty rule leaves the framework's default text). Message thread. */
    void setupParam (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& identifier,
                     const juce::String& name, float minimum, float maximum, float defaultValue, ValueToText valueToText,
                     bool isMeta, bool isAutomatable);

    /** Adds a parameter with a text rule and its inverse, which hosts use for typed values. Message thread. */
    void setupParam (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& identifier,
                     const juce::String& name, float minimum, float maximum, float defaultValue, ValueToText valueToText,
                     TextToValue textToValue, bool isMeta, bool isAutomatable);

    // Model state read and written directly by the processor, the engine's
    // listener, the state document and the editor.
    RelaxedAtomic<bool> missingSampleDialogFlag { false };
    SharedText programName { "Startup" };
    SharedText currentPresetPath;
    SharedText categoryText;
    MidiLearnMap midiLearnMap {};
    MatrixDisplayAmounts matrixDisplayAmounts {};
    RelaxedAtomic<bool> midiLearnLock { false };
    SectionLocks sectionLocks {};
    MicroTuning microTuning;

private:
    JUCE_DECLARE_NON_COPYABLE (Params)
};
