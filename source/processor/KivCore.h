#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

#include "processor/KivMidiKeyboardState.h"
#include "processor/ClapCapabilities.h"
#include "processor/IStateBlockTarget.h"
#include "samples/FileIdentity.h"
#include "samples/IKivAudioProcessor.h"
#include "samples/IKivSampleSearch.h"
#include "state/IPresetSelectorInterface.h"

class Params;
class ParamHelper;
class KivMpeProcessor;
class KivAAXClientExtensions;
class SynthEngine;
class KivAudioDataLoader;
class AuditionPlayer;
class KivMidiProcessorBase;
class KivProperties;
class KivMpeInterface;
class ParameterFeed;
class ProgramFiles;
class PresetHelper;
class PendingLayers;
class MissingSamples;
struct MissingSampleEntry;

/** The plug-in processor: what every format wrapper creates (through
    createPluginFilter) and the owner of everything else in the instance.

    Thread contract: construction, destruction, the state calls, createEditor
    and the IPresetSelectorInterface operations on the message thread (or
    whichever thread the host uses for them); processBlock on the audio thread;
    setLoading from any thread but the audio thread (except the offline program
    change), never while holding a MappingLists lock.

    Members are declared in the order whose reverse is the destruction order:
    the parameter feed goes first (no change reaches the engine after it), then
    the program files, the settings object, the change queue, the loaders
    (their worker threads stop while the engine, the parameter block and the
    parameters still exist), the engine, the gate's lock, the format hook, the
    MPE front end, the parameter block and last the parameters.
*/
class KivCore : public juce::AudioProcessor,
                public IPresetSelectorInterface,
                public IKivAudioProcessor,
                public IKivSampleSearch,
                public IStateBlockTarget,
                public clap_juce_extensions::clap_juce_audio_processor_capabilities
{
public:
    KivCore();
    ~KivCore() override;

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    /** Audio thread, called with the callback lock held once, as the framework's
        wrappers do: a program change while rendering offline is loaded after the
        block with that lock let go for the load. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool supportsMPE() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void getCurrentProgramStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void setCurrentProgramStateInformation (const void* data, int sizeInBytes) override;

    // IStateBlockTarget: setStateInformation with its answer
    bool restoreStateBlock (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The AAX hook; JUCE 7's AudioProcessor has no virtual for it, an AAX wrapper calls this. */
    KivAAXClientExtensions& getAAXClientExtensions() const { return *aaxClientExtensions; }

    // CLAP capabilities
    bool supportsDirectEvent (uint16_t spaceId, uint16_t type) override;
    void handleDirectEvent (const clap_event_header* event, int sampleOffset) override;

    // IKivAudioProcessor
    void setLoading (bool begin, bool resetVoices) override;
    bool isLoading() override;
    /** How many gate entries wait for a running block to end. Any thread; for tests. */
    int getEntriesWaitingForBlock() const { return entriesWaitingForBlock.load(); }

    // IKivSampleSearch: the preset path and the all-samples-found flag of the parameter block
    juce::String getPresetPath() const override;
    void sampleNotFound() override;

    // IPresetSelectorInterface
    juce::Result savePreset (juce::File& file) override;
    juce::String presetTextFor (juce::File& file) override;
    void presetWritten (const juce::File& file, const FileIdentity& written) override;
    KivAudioDataLoader* getAudioDataLoader() override;
    Params* getParams() override;
    IParameterModel* getParameterModel() override;
    KivPropertiesBase* getProperties() override;
    juce::File getPresetDirectory() override;
    juce::String getCurrentPresetPath() override;
    bool mayOverwriteCurrentPreset() override;
    bool currentPresetChangedOnDisk() override;
    juce::Result loadPreset (juce::File file, bool useFileName) override;
    void restoreFromXml (juce::XmlElement* state, juce::String programName, juce::String folder) override;
    void restorePrepared (PreparedState& prepared, juce::String programName, juce::String folder) override;
    void loadPreparedPreset (const juce::File& file, bool useFileName, PreparedState& prepared) override;
    juce::XmlElement createStateXml (juce::String programName, juce::String folder) override;
    juce::XmlElement createStateXmlDefault() override;
    juce::XmlElement createSettingsXml() override;
    juce::String getProgramName() override;
    ParamHelper* getParamHelper() override;
    void stopAudition() override;
    void startAudition (juce::String path, float volume) override;
    void setProgramName (juce::String name) override;
    void initPreset() override;

    /** After a host state restore: offers, on the message thread, to look for
        the samples that the restored zones name but that do not exist. Any
        thread but the audio thread. */
    void ShowSampleNotFoundWarningDialog();

    /** Appends an entry for every zone whose sample file is missing. Any thread. */
    void collectMissingSamples (juce::OwnedArray<MissingSampleEntry>& list);

    /** The missing-sample box and folder search. Message thread. */
    MissingSamples& getMissingSamples() const { return *missingSamples; }

    SynthEngine* getSynthEngine() const { return synthEngine.get(); }
    ProgramFiles* getProgramFiles() const { return programFiles.get(); }
    ParameterFeed* getParameterFeed() const { return parameterFeed.get(); }
    KivMpeProcessor* getMpeProcessor() const { return mpeProcessor.get(); }
    AuditionPlayer* getAuditionPlayer() const { return auditionPlayer.get(); }
    KivMidiProcessorBase* getMidiProcessor() const { return midiProcessor.get(); }
    float getCachedSampleRate() const { return cachedSampleRate; }

    KivMidiKeyboardState keyboardState;

    /** Where the audio callback sends notes while MPE is off: the voice
        allocator when null. Tests put a recorder here that forwards to the
        allocator. Set before audio runs. */
    KivMpeInterface* midiNoteTarget = nullptr;

    int editorTabIndex = 0;

private:
    std::unique_ptr<Params> params;
    std::unique_ptr<ParamHelper> paramHelper;

public:
    bool browserPageFlag = true;
    float lastHostBpm = 120.0f;

private:
    std::unique_ptr<KivMpeProcessor> mpeProcessor;
    std::unique_ptr<KivAAXClientExtensions> aaxClientExtensions;
    std::atomic<int> loadingCount { 0 };
    std::atomic<int> entriesWaitingForBlock { 0 };
    juce::CriticalSection loadingLock;
    std::unique_ptr<SynthEngine> synthEngine;
    std::unique_ptr<KivAudioDataLoader> audioDataLoader;
    std::unique_ptr<AuditionPlayer> auditionPlayer;
    std::unique_ptr<KivMidiProcessorBase> midiProcessor;
    float cachedSampleRate = 44100.0f;
    juce::MidiMessage currentMidiMessage;
    std::unique_ptr<KivProperties> properties;
    std::unique_ptr<MissingSamples> missingSamples;
    std::unique_ptr<ProgramFiles> programFiles;
    std::unique_ptr<ParameterFeed> parameterFeed;

    /** The ".kivwav" key from the settings, or the built-in one. Message thread. */
    juce::MemoryBlock readCipherKey() const;
    std::unique_ptr<PresetHelper> presetHelper;
    // The preset file this instance last wrote or read as a preset itself,
    // and how it stood then.
    juce::String ownPresetPath;
    FileIdentity ownPresetStamp;
    // Shared with the restore's mapping job, which may outlive a restore.
    std::shared_ptr<PendingLayers> pendingLayers;
    // Held while a restore or a new preset empties the layers and until the
    // layers it hands over are in place, and while a save reads them, so that
    // a save never sees the layers half way.
    juce::CriticalSection layerHandOverLock;

    // The state operations (KivCoreState.cpp).
    juce::XmlElement createStateXmlWhileIdle (const juce::String& folder);
    /** restoreFromXml, with the zones read here (prepared null) or beforehand. */
    void restore (juce::XmlElement* state, const juce::String& programName, const juce::String& folder,
                  const PreparedState* prepared);

    // The steps of processBlock (KivCoreAudio.cpp).
    class AudioCallback;

    /** Prepares the engine and the MPE note records for the host's rate
        (0 or less counts as 44100) when it differs from the rate they have.
        prepareToPlay, or the audio thread for a host that changed its rate
        without preparing. */
    void followSampleRate (double hostRate);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivCore)
};
