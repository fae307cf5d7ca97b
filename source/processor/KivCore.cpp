/*
 * Builds the sampler's processor, connects its parts and answers the host's calls. Parameter
 * changes run through parameterFeed, which is given the parameter helper, engine, sample loader
 * and program files; CLAP note expressions go to mpeProcessor, whose note target is the engine's
 * voice controller. The parts hold plain pointers and references to one another, so the
 * constructor creates each before whatever uses it, and the destructor unhooks the feed and the
 * MIDI processor's callbacks before the rest goes.
 */
#include "processor/KivCore.h"

#include "engine/KivMpeProcessor.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/KivAAXClientExtensions.h"
#include "processor/KivMidiProcessorBase.h"
#include "processor/ParameterFeed.h"
#include "processor/Params.h"
#include "processor/ProgramFiles.h"
#include "samples/AuditionPlayer.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/KivWavFile.h"
#include "state/KivProperties.h"
#include "state/MissingSamples.h"
#include "state/PendingLayers.h"
#include "state/PresetHelper.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The plug-in wrapper takes ownership and deletes the processor.
    return new KivCore();
}

KivCore::KivCore()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output Master", juce::AudioChannelSet::stereo(), true))
{
    aaxClientExtensions = std::make_unique<KivAAXClientExtensions>();
    presetHelper = std::make_unique<PresetHelper>();
    pendingLayers = std::make_shared<PendingLayers>();

    params = std::make_unique<Params> (*this);

    // Must exist before the sample loader and the audition player are built, because readCipherKey
    // reads through it for both.
    properties = std::make_unique<KivProperties>();

    // A host may not have set a rate yet, in which case getSampleRate gives 0; 44100 then serves
    // until prepareToPlay brings the real one.
    cachedSampleRate = getSampleRate() > 0.0 ? (float) getSampleRate() : 44100.0f;

    paramHelper = std::make_unique<ParamHelper> (cachedSampleRate);

    midiProcessor = std::make_unique<KivMidiProcessorBase> (params.get());
    midiProcessor->start();

    audioDataLoader = std::make_unique<KivAudioDataLoader> (this, this, readCipherKey());

    // Takes paramHelper and the micro tuning by reference and the loader as a plain pointer, so
    // all three must be in place first and outlive the engine.
    synthEngine = std::make_unique<SynthEngine> (*paramHelper, params->microTuning, audioDataLoader.get(),
                                                 cachedSampleRate);

    // The one listener on the parameters: every default now, every change later.
    programFiles = std::make_unique<ProgramFiles> (*this);
    parameterFeed = std::make_unique<ParameterFeed> (*params, *paramHelper, synthEngine.get(), audioDataLoader.get(),
                                                     programFiles.get());
    // Needs the engine, loader and program files handed over above, since the defaults are passed
    // on at once.
    parameterFeed->feedDefaults();
    paramHelper->matrixRefreshRequest = true;
    paramHelper->updateModulationAmounts();
    midiProcessor->programTarget = programFiles.get();
    // A host that changed its rate without preparing may have left the
    // effects without room for it: the timer builds effects for that rate.
    midiProcessor->afterEachTick = [this] { synthEngine->buildEffectsForAwaitedRate(); };

    missingSamples = std::make_unique<MissingSamples> (*audioDataLoader, *properties, *paramHelper);

    auditionPlayer = std::make_unique<AuditionPlayer> (this, this, readCipherKey());

    mpeProcessor = std::make_unique<KivMpeProcessor>();
    mpeProcessor->setNoteTarget (&synthEngine->getVoiceController());
    // Setting the parameter through the host keeps the host's own value in step with a switch made
    // by the MPE processor. The values are normalised, so on is 1 and off is 0.
    mpeProcessor->mpeEnabledCallback = [this] (bool enabled) {
        if (auto* parameter = params->getParameter (ParameterIds::mpeEnabled))
            parameter->setValueNotifyingHost (enabled ? 1.0f : 0.0f);
    };
    // The rate is set before the feed and the engine are given the pointer, so neither meets an
    // unprepared MPE processor.
    mpeProcessor->prepare (cachedSampleRate);
    parameterFeed->setMpeProcessor (mpeProcessor.get());
    synthEngine->setMpeProcessor (mpeProcessor.get());

    lastHostBpm = 120.0f;
    editorTabIndex = 0;

    initPreset();
}

KivCore::~KivCore()
{
    // A running search ends, and a box still open answers into nothing.
    missingSamples.reset();
    // Nothing may reach the engine or the programs while they go.
    parameterFeed.reset();
    // midiProcessor outlives programFiles here, so its plain pointer is cleared before the object
    // is destroyed.
    midiProcessor->programTarget = nullptr;
    midiProcessor->afterEachTick = nullptr;
    // A step's search reads presets through this instance: it stops, and is
    // waited for, while everything it reaches is still here.
    programFiles.reset();
}

juce::MemoryBlock KivCore::readCipherKey() const
{
    // Falls back to the default key text when the property has not been stored, then converts the
    // hexadecimal text to bytes.
    return KivWavFile::keyFromHex (properties->getValue (KivWavFile::cipherKeyProperty, KivWavFile::getDefaultKeyHex()));
}

//==============================================================================
const juce::String KivCore::getName() const
{
    return "KIV Sampler";
}

void KivCore::prepareToPlay (double rate, int)
{
    paramHelper->pitchBend = 0.0f;

    // The stretch buffers and effect lines grow here, and the rate's tables
    // are built here, off the audio thread: the first block at a new rate
    // only renders. The callback lock keeps a block that a careless host runs
    // meanwhile from seeing the engine half prepared.
    synthEngine->reserveForSampleRate ((float) rate);
    const juce::ScopedLock sl (getCallbackLock());
    // Runs under the callback lock, after the growing of buffers above, so a waiting audio block
    // is held up only for the switch itself.
    followSampleRate (rate);
}

void KivCore::releaseResources() {}

double KivCore::getTailLengthSeconds() const
{
    return 0.0;
}

bool KivCore::acceptsMidi() const
{
    return true;
}

bool KivCore::producesMidi() const
{
    return false;
}

bool KivCore::supportsMPE() const
{
    return true;
}

juce::String KivCore::getPresetPath() const
{
    return paramHelper->presetPath;
}

void KivCore::sampleNotFound()
{
    // Only lowers the flag; showing the user anything is left to ShowSampleNotFoundWarningDialog.
    paramHelper->allSamplesFound = false;
}

bool KivCore::hasEditor() const
{
    return true;
}

int KivCore::getNumPrograms()
{
    // One fixed program is reported because some hosts do not cope with none. Choosing a program
    // from MIDI goes through midiProcessor and programFiles instead, and setCurrentProgram does
    // nothing.
    return 1;
}

int KivCore::getCurrentProgram()
{
    return 0;
}

void KivCore::setCurrentProgram (int) {}

const juce::String KivCore::getProgramName (int)
{
    return "default";
}

void KivCore::changeProgramName (int, const juce::String& newName)
{
    params->programName = newName;
}

void KivCore::getCurrentProgramStateInformation (juce::MemoryBlock& destData)
{
    // With a single program, its state is the whole instance's state.
    getStateInformation (destData);
}

void KivCore::setCurrentProgramStateInformation (const void* data, int sizeInBytes)
{
    setStateInformation (data, sizeInBytes);
}

bool KivCore::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainInput = layouts.getMainInputChannelSet();
    const auto mainOutput = layouts.getMainOutputChannelSet();

    // The output must be stereo, while the input may be stereo or switched off. A mono input with
    // a stereo output is refused.
    return mainOutput == juce::AudioChannelSet::stereo()
        && (mainInput == juce::AudioChannelSet::stereo() || mainInput == juce::AudioChannelSet::disabled());
}

//==============================================================================
bool KivCore::supportsDirectEvent (uint16_t spaceId, uint16_t type)
{
    return spaceId == kivclap::coreEventSpaceId && type == kivclap::eventNoteExpression;
}

void KivCore::handleDirectEvent (const clap_event_header* event, int)
{
    // The size is checked before the cast because the header alone is 16 bytes and the full record
    // is 40; reading the value from a shorter event would run past its end.
    if (event == nullptr || event->size < sizeof (clap_event_note_expression))
        return;

    const auto& expression = *reinterpret_cast<const clap_event_note_expression*> (event);
    const int key = expression.key;
    const auto value = (float) expression.value;

    // The per-key records exist for keys 0 to 127 only; the wildcard -1 and any
    // other key outside that range are dropped.
    if (key < 0 || key > 127)
        return;

    switch (expression.expression_id)
    {
        case kivclap::noteExpressionTuning:
            mpeProcessor->setNoteTuning (key, value);
            break;
        case kivclap::noteExpressionBrightness:
            // Brightness is centred on 0.5, and the MPE processor takes it as an offset from
            // there: 0.75 becomes 0.25, and 0.5 becomes 0.
            mpeProcessor->setNoteTimbre (key, value - 0.5f);
            break;
        case kivclap::noteExpressionPressure:
            mpeProcessor->setNotePressure (key, value);
            break;
        // Volume, pan, vibrato and expression arrive here too, since supportsDirectEvent accepts
        // every note expression, and are ignored.
        default:
            break;
    }
}

// The pointer stays owned by the processor, as with the other getters below, so callers must
// neither delete it nor keep it beyond the processor's life.
KivAudioDataLoader* KivCore::getAudioDataLoader()
{
    return audioDataLoader.get();
}

Params* KivCore::getParams()
{
    return params.get();
}

IParameterModel* KivCore::getParameterModel()
{
    return params.get();
}

KivPropertiesBase* KivCore::getProperties()
{
    return properties.get();
}

juce::File KivCore::getPresetDirectory()
{
    return properties->getPresetDirectory();
}

juce::String KivCore::getCurrentPresetPath()
{
    // A different field from the one getPresetPath returns, which belongs to paramHelper.
    return params->currentPresetPath;
}

juce::String KivCore::getProgramName()
{
    return params->programName;
}

ParamHelper* KivCore::getParamHelper()
{
    return paramHelper.get();
}

void KivCore::stopAudition()
{
    auditionPlayer->stop();
}

void KivCore::startAudition (juce::String path, float volume)
{
    auditionPlayer->startFile (path, volume);
}

void KivCore::setProgramName (juce::String name)
{
    params->programName = name;
}

void KivCore::ShowSampleNotFoundWarningDialog()
{
    missingSamples->check();
}

void KivCore::collectMissingSamples (juce::OwnedArray<MissingSampleEntry>& list)
{
    // Reads the loader directly and fills the caller's list, without going through missingSamples.
    collectMissingSampleEntries (*audioDataLoader, list);
}
