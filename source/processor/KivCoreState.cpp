// The processor's state operations: the host's state block, preset files and
// the initial program. Every change of zones runs inside the loading gate; a
// restore stops the mapping job of an earlier one before it touches a zone.

#include "processor/KivCore.h"

#include "engine/KivMpeProcessor.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/Params.h"
#include "processor/ProgramFiles.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/SafeFileWriter.h"
#include "state/EmbeddedSampleData.h"
#include "state/HostLocks.h"
#include "state/KivProperties.h"
#include "state/PendingLayers.h"
#include "state/PresetHelper.h"
#include "state/PresetXml.h"
#include "state/PreparedState.h"
#include "state/SafeXml.h"
#include "state/SampleLayerXml.h"
#include "state/XmlValues.h"

namespace
{
/** Zones and pool as they stand. Each zone is copied under the store's lock,
    under which a decode writes its texts and commits its result. */
std::shared_ptr<PendingLayers::Snapshot> snapshotOfZones (KivAudioDataLoader& loader, bool withSampleData)
{
    auto snapshot = std::make_shared<PendingLayers::Snapshot>();
    auto& lists = loader.getMappingLists();
    for (int layer = 0; layer < KivAudioDataLoader::numLayers; ++layer)
        for (int i = 0;; ++i)
        {
            // Copied under the lock: a mapping job may delete the zone the moment it is let go.
            const juce::ScopedLock outer (loader.getMappingStore().getLock());
            const auto* zone = lists.getZone (layer, i);
            if (zone == nullptr)
                break;
            snapshot->layers[(size_t) layer].push_back (*zone);
        }
    if (withSampleData)
        snapshot->sampleData = EmbeddedSampleData::create (lists);
    return snapshot;
}

/** Ends the mapping jobs and empties every layer, inside the loader's gate.
    The caller holds the processor's gate and the layer hand-over lock. */
void stopJobsAndClearLayers (KivAudioDataLoader& loader)
{
    loader.removePendingJobs (-1);

    loader.setLoading (true, true);
    {
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        loader.getMappingLists().clearAllLayers();
    }
    loader.setLoading (false, false);
}

} // namespace

//==============================================================================
void KivCore::getStateInformation (juce::MemoryBlock& destData)
{
    auto document = createStateXmlDefault();
    HostLocks::write (document, *params);
    copyXmlToBinary (document, destData);
}

void KivCore::setStateInformation (const void* data, int sizeInBytes)
{
    restoreStateBlock (data, sizeInBytes);
}

bool KivCore::restoreStateBlock (const void* data, int sizeInBytes)
{
    // Hosts hand over empty blocks and blocks of other programs: those change nothing.
    const auto document = SafeXml::parseStateBlock (data, sizeInBytes);
    const bool accepted = document != nullptr && PreparedState::findProgram (*document) != nullptr;
    if (accepted)
    {
        // The project comes back as saved, locked sections included: the
        // locks open for the restore and close again as they were stored.
        const auto* locks = HostLocks::find (*document);
        if (locks != nullptr)
            HostLocks::openAll (*params);
        restoreFromXml (document.get(), {}, {});
        if (locks != nullptr)
            HostLocks::apply (*locks, *params);
    }
    ShowSampleNotFoundWarningDialog();
    return accepted;
}

//==============================================================================
namespace
{
/** Has the list of the current preset's folder made ahead of the first step.
    An offline program change loads on the rendering thread, which lists the folder itself. */
void listProgramsAhead (ProgramFiles* programs)
{
    if (programs != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        programs->listAhead();
}
} // namespace

juce::Result KivCore::savePreset (juce::File& file)
{
    // A preset that cannot be written whole leaves the old file, the name
    // and the current preset as they were.
    FileIdentity stamp;
    const auto written = SafeFileWriter::writeText (file, presetTextFor (file), stamp);
    if (written.failed())
        return written;
    presetWritten (file, stamp);
    return juce::Result::ok();
}

juce::String KivCore::presetTextFor (juce::File& file)
{
    // "Kit.KIVSMPL" already has the extension: the chooser's answer is kept as typed.
    if (! file.getFileExtension().equalsIgnoreCase (".kivsmpl"))
        file = juce::File (file.getFullPathName() + ".kivsmpl");

    // The file carries its own name as the program's; the program takes it
    // only once the file is written.
    auto document = createStateXmlWhileIdle (file.getParentDirectory().getFullPathName());
    if (auto* program = PresetXml::programOf (document))
        program->setAttribute ("programname", file.getFileNameWithoutExtension());
    return document.toString();
}

void KivCore::presetWritten (const juce::File& file, const FileIdentity& written)
{
    changeProgramName (0, file.getFileNameWithoutExtension());
    paramHelper->presetPath = file.getFullPathName();
    params->currentPresetPath = file.getFullPathName();
    ownPresetPath = file.getFullPathName();
    // The version this instance wrote, not what the name leads to now:
    // another instance's save may have taken the name since.
    ownPresetStamp = written;
    listProgramsAhead (programFiles.get());
}

bool KivCore::mayOverwriteCurrentPreset()
{
    const auto current = params->currentPresetPath.get();
    return current.isNotEmpty() && current == ownPresetPath && juce::File::isAbsolutePath (current)
        && juce::File (current).existsAsFile();
}

bool KivCore::currentPresetChangedOnDisk()
{
    return mayOverwriteCurrentPreset() && FileIdentity::of (juce::File (ownPresetPath)) != ownPresetStamp;
}

juce::Result KivCore::loadPreset (juce::File file, bool useFileName)
{
    std::unique_ptr<PreparedState> prepared;
    const auto read = PreparedState::readPreset (file, useFileName ? file.getParentDirectory().getFullPathName() : juce::String(),
                                                 properties->getPresetDirectory().getFullPathName(), prepared);
    if (read.failed())
        return read;
    loadPreparedPreset (file, useFileName, *prepared);
    return juce::Result::ok();
}

void KivCore::loadPreparedPreset (const juce::File& file, bool useFileName, PreparedState& prepared)
{
    // A file that held nothing usable leaves the instrument as it was, its
    // current preset included ("Save" still goes to the preset it came from).
    paramHelper->presetPath = file.getFullPathName();
    params->currentPresetPath = file.getFullPathName();
    params->missingSampleDialogFlag = false;
    ownPresetPath = file.getFullPathName();
    ownPresetStamp = prepared.stamp;

    setLoading (true, true);
    audioDataLoader->removePendingJobs (-1);
    if (useFileName)
        restore (prepared.document.get(), file.getFileNameWithoutExtension(), file.getParentDirectory().getFullPathName(), &prepared);
    else
        restore (prepared.document.get(), {}, {}, &prepared);
    setLoading (false, false);
    listProgramsAhead (programFiles.get());
}

void KivCore::restoreFromXml (juce::XmlElement* state, juce::String programName, juce::String folder)
{
    restore (state, programName, folder, nullptr);
}

void KivCore::restorePrepared (PreparedState& prepared, juce::String programName, juce::String folder)
{
    restore (prepared.document.get(), programName, folder, &prepared);
}

void KivCore::restore (juce::XmlElement* state, const juce::String& programName, const juce::String& folder,
                       const PreparedState* prepared)
{
    const auto* program = state != nullptr ? PreparedState::findProgram (*state) : nullptr;
    if (program == nullptr)
        return;

    // The running mapping job holds zones it has just made: it stops (it looks
    // between zones) and is gone before any zone is deleted. The gate is
    // entered first, so that a state written meanwhile never shows the zones
    // of a job cut short.
    setLoading (true, true);
    const juce::ScopedLock handOver (layerHandOverLock);
    stopJobsAndClearLayers (*audioDataLoader);

    const auto version = (float) XmlValues::readDouble (*state, "version", 1.0);

    paramHelper->presetPath = params->currentPresetPath.get();
    const auto previousTuningName = params->microTuning.tuningFileName.get();

    presetHelper->restoreProgramFromXml (program, params.get(), version);

    if (prepared != nullptr)
    {
        presetHelper->loadPreparedMappingsAsync (*audioDataLoader, prepared->mappings, pendingLayers);
    }
    else
    {
        const auto presetsFolder = properties->getPresetDirectory().getFullPathName();
        presetHelper->loadMappingsAndSamplesAsync (*audioDataLoader, program, folder, presetsFolder, (double) version,
                                                   pendingLayers);
    }

    if (! params->midiLearnLock.load())
        PresetXml::readMidiMap (XmlValues::findChild (*state, "midimap"), *params);

    if (programName.isNotEmpty())
        changeProgramName (0, programName);

    auto& voiceTunings = synthEngine->getVoiceController().voiceTuningSet;
    if (! voiceTunings.lock.load())
        PresetXml::readVoiceTunings (XmlValues::findChild (*program, "voicetunings"), voiceTunings);

    const auto* tuningTable = XmlValues::findChild (*program, "tuningtable");
    if (! params->microTuning.tuningLock.load())
        PresetXml::readTuningTable (tuningTable, *params);
    if (tuningTable == nullptr || params->microTuning.tuningLock.load())
        params->microTuning.tuningFileName = previousTuningName;

    if (! mpeProcessor->settingsLock.load())
    {
        PresetXml::readMpeSettings (XmlValues::findChild (*program, "MpeSettings"), *mpeProcessor);
        mpeProcessor->sendActionMessage ("StateChanged");
    }

    if (! params->sectionLocks[Params::matrixLock].load())
        PresetXml::readModMatrix (XmlValues::findChild (*program, "modmatrix"), version, *paramHelper, *params);

    setLoading (false, false);
}

juce::XmlElement KivCore::createStateXml (juce::String programName, juce::String folder)
{
    if (programName.isNotEmpty())
        changeProgramName (0, programName);
    return createStateXmlWhileIdle (folder);
}

juce::XmlElement KivCore::createStateXmlWhileIdle (const juce::String& folder)
{
    const bool includeSamples = params->getParameterValue (ParameterIds::includewaveinpreset) > 0.5f;
    const auto presetsFolder = properties->getPresetDirectory().getFullPathName();

    // While a restore's job builds the layers, the layers it was given are the
    // instrument's; otherwise the zones as they stand. The hand-over lock is
    // held by a restore only while it empties the layers and hands its layers
    // over, so a save never waits for a load: a zone being decoded is copied
    // under the store's lock, before or after the decode's one commit.
    std::shared_ptr<const PendingLayers::Snapshot> snapshot;
    {
        const juce::ScopedLock handOver (layerHandOverLock);
        snapshot = pendingLayers->get();
        if (snapshot == nullptr)
            snapshot = snapshotOfZones (*audioDataLoader, includeSamples);
    }

    PresetXml::SampleSections sections;
    if (includeSamples)
        sections.sampleData = snapshot->sampleData != nullptr ? std::make_unique<juce::XmlElement> (*snapshot->sampleData)
                                                              : std::make_unique<juce::XmlElement> ("sampledata");
    for (int layer = 0; layer < KivAudioDataLoader::numLayers; ++layer)
    {
        auto element = std::make_unique<juce::XmlElement> (SampleLayerXml::layerTag (layer));
        {
            XmlValues::ChildList multisamples (*element->createNewChildElement ("multisamples"));
            for (const auto& zone : snapshot->layers[(size_t) layer])
                SampleLayerXml::writeZone (multisamples, zone, folder, presetsFolder, includeSamples);
        }
        sections.layers[(size_t) layer] = std::move (element);
    }

    return PresetXml::createDocument (*params, *paramHelper, synthEngine->getVoiceController().voiceTuningSet,
                                      *mpeProcessor, std::move (sections));
}

juce::XmlElement KivCore::createStateXmlDefault()
{
    return createStateXml ({}, {});
}

juce::XmlElement KivCore::createSettingsXml()
{
    return PresetXml::createDocument (*params, *paramHelper, synthEngine->getVoiceController().voiceTuningSet,
                                      *mpeProcessor, {});
}

//==============================================================================
void KivCore::initPreset()
{
    setLoading (true, true);
    const juce::ScopedLock handOver (layerHandOverLock);
    stopJobsAndClearLayers (*audioDataLoader);

    if (auto* saw = audioDataLoader->addMappedSample (0))
    {
        saw->isromsample = 1;
        saw->loopenabled = 1;
        audioDataLoader->loadSampleNow ("Saw", saw, true, false);
        saw->loopendsample = saw->frameCount - 1;
    }
    for (int layer = 1; layer < MappingLists::numLayers; ++layer)
        audioDataLoader->addMappedSample (layer);

    synthEngine->getVoiceController().voiceTuningSet.resetAll();

    for (int slot = 0; slot < ParamHelper::numMatrixSlots; ++slot)
    {
        paramHelper->matrixTargets[(size_t) slot] = (int16_t) -1;
        paramHelper->matrixSources[(size_t) slot] = (int16_t) 0;
    }
    paramHelper->applyMatrixSlotEdit();
    for (int slot = 0; slot < ParamHelper::numMatrixSlots; ++slot)
        params->matrixDisplayAmounts[(size_t) slot] = paramHelper->matrixEffectiveAmounts[(size_t) slot].load();

    for (auto& source : paramHelper->modulationSourceValues)
        source = 0.0f;

    if (! params->microTuning.tuningLock.load())
    {
        params->microTuning.resetToIdentity();
        params->microTuning.tuningFileName = juce::String();
    }

    params->resetParametersToDefault();

    paramHelper->presetPath = juce::String();
    params->currentPresetPath = juce::String();
    params->programName = "Startup";

    setLoading (false, false);
}
