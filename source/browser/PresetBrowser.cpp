#include "browser/PresetBrowser.h"

#include "browser/Sf2ImportDialog.h"

#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/KivWavFile.h"
#include "samples/SafeFileWriter.h"
#include "state/IPresetSelectorInterface.h"
#include "state/KivPropertiesBase.h"
#include "state/ProgramFileList.h"
#include "state/PropertyKeys.h"
#include "state/SfzExporter.h"
#include "state/TuningFile.h"
#include "widgets/InfoDialog.h"

namespace
{
constexpr int openFiles = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
// Native dialogs confirm an overwrite; a preset or SFZ file typed over by
// mistake is lost otherwise.
constexpr int saveFiles = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                          | juce::FileBrowserComponent::warnAboutOverwriting;
} // namespace

PresetBrowser::PresetBrowser (IPresetSelectorInterface& p, juce::Component* parentComponent)
    : presetSelector (p), parent (parentComponent),
      sf2Dialog (std::make_unique<Sf2ImportDialog> (&presetSelector, parent, chooser))
{
    onSf2Chosen = [this] (const juce::File& bank) { sf2Dialog->openBank (bank); };
    onFailure = [this] (const juce::String& message) { InfoDialog::showInEditorOf (parent, message); };
}

void PresetBrowser::reportFailure (const juce::String& message)
{
    if (onFailure)
        onFailure (message);
}

PresetBrowser::~PresetBrowser() = default;

void PresetBrowser::launch (const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                            std::function<void (const juce::File&)> onChosen)
{
    chooser.launch ({ title, start, patterns, flags }, [onChosen = std::move (onChosen)] (const juce::File& result) {
        // A cancelled chooser changes nothing.
        if (result.getFullPathName().isNotEmpty())
            onChosen (result);
    });
}

//==============================================================================
juce::File PresetBrowser::getLastDirectory()
{
    auto* settings = presetSelector.getProperties();
    if (settings != nullptr && settings->getSettings().containsKey (PropertyKeys::sfzDirectory))
    {
        const auto stored = settings->getValue (PropertyKeys::sfzDirectory);
        if (juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
            return juce::File (stored);
    }
    return presetSelector.getPresetDirectory();
}

juce::File PresetBrowser::getPresetChooserDirectory()
{
    const auto current = presetSelector.getCurrentPresetPath();
    if (current.isNotEmpty() && juce::File::isAbsolutePath (current) && juce::File (current).existsAsFile())
        return juce::File (current).getParentDirectory();

    auto* settings = presetSelector.getProperties();
    if (settings != nullptr && settings->getSettings().containsKey (PropertyKeys::loadPresetDirectory))
    {
        const auto stored = settings->getValue (PropertyKeys::loadPresetDirectory);
        if (juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
            return juce::File (stored);
    }
    return presetSelector.getPresetDirectory();
}

juce::File PresetBrowser::getSuggestedPresetFile()
{
    // The name comes from documents and hosts: "../" or a separator in it
    // must not lead the suggestion out of the start folder.
    auto name = juce::File::createLegalFileName (presetSelector.getProgramName()).trim();
    while (name.startsWithChar ('.'))
        name = name.substring (1);
    if (name.isEmpty())
        name = "Preset";
    return getPresetChooserDirectory().getChildFile (name + ".kivsmpl");
}

juce::File PresetBrowser::withPresetExtension (const juce::File& chosen)
{
    if (chosen.getFileExtension().equalsIgnoreCase (".kivsmpl"))
        return chosen;
    return juce::File (chosen.getFullPathName() + ".kivsmpl");
}

//==============================================================================
void PresetBrowser::saveChosen (const juce::File& chosen, std::function<void()> then)
{
    auto file = withPresetExtension (chosen);
    if (const auto saved = presetSelector.savePreset (file); saved.failed())
    {
        reportFailure (saved.getErrorMessage());
        return;
    }

    if (auto* settings = presetSelector.getProperties())
        settings->setValue (PropertyKeys::savePresetDirectory,
                            juce::File::addTrailingSeparator (file.getParentDirectory().getFullPathName()));
    if (then)
        then();
}

void PresetBrowser::presetSave (bool withSamples)
{
    launch ("Save Preset", getSuggestedPresetFile(), "*.kivsmpl", saveFiles, [this, withSamples] (const juce::File& chosen) {
        saveChosen (chosen, withSamples ? std::function<void()> ([this] { applySampleOperation (copySamples); })
                                        : std::function<void()>());
    });
}

void PresetBrowser::saveCurrent()
{
    if (! presetSelector.mayOverwriteCurrentPreset())
    {
        presetSave (false);
        return;
    }
    juce::File current (presetSelector.getCurrentPresetPath());
    if (const auto saved = presetSelector.savePreset (current); saved.failed())
        reportFailure (saved.getErrorMessage());
}

void PresetBrowser::presetLoad()
{
    launch ("Load Preset", getPresetChooserDirectory(), filePatterns[3], openFiles, [this] (const juce::File& chosen) {
        const auto loaded = loadProgramFile (presetSelector, chosen.getFullPathName());
        if (loaded.failed())
            reportFailure (loaded.getErrorMessage());
    });
}

void PresetBrowser::scalaTuningLoad()
{
    juce::File start = presetSelector.getPresetDirectory();
    auto* settings = presetSelector.getProperties();
    if (settings != nullptr && settings->getSettings().containsKey (PropertyKeys::tuningDirectory))
    {
        const auto stored = settings->getValue (PropertyKeys::tuningDirectory);
        if (juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
            start = juce::File (stored);
    }

    launch ("Load Tuning File", start, "*.tun", openFiles, [this] (const juce::File& chosen) {
        if (auto* params = presetSelector.getParams())
            TuningFile::loadFile (chosen, params->microTuning);
        if (auto* properties = presetSelector.getProperties())
            properties->setValue (PropertyKeys::tuningDirectory, chosen.getParentDirectory().getFullPathName());
    });
}

void PresetBrowser::sf2Import()
{
    launch ("Load SF2 file", getLastDirectory(), "*.sf2", openFiles, [this] (const juce::File& chosen) {
        if (auto* settings = presetSelector.getProperties())
            settings->setSfzDirectory (chosen.getParentDirectory().getFullPathName());
        if (onSf2Chosen)
            onSf2Chosen (chosen);
    });
}

void PresetBrowser::sfzSave (int layer)
{
    const auto start = juce::File (juce::File::addTrailingSeparator (getLastDirectory().getFullPathName()) + "mapping.sfz");
    launch ("Save SF2 file", start, "*.sfz", saveFiles, [this, layer] (const juce::File& chosen) {
        const auto target = SfzExporter::withSfzExtension (chosen);
        if (auto* loader = presetSelector.getAudioDataLoader())
            if (const auto written = SfzExporter::writeLayer (*loader, layer, target); written.failed())
                reportFailure (written.getErrorMessage());
        if (auto* settings = presetSelector.getProperties())
            settings->setSfzDirectory (target.getParentDirectory().getFullPathName());
    });
}

//==============================================================================
void PresetBrowser::copyOrConvertSamples (int mode)
{
    if (presetSelector.mayOverwriteCurrentPreset())
    {
        applySampleOperation (mode);
        return;
    }
    // The preset these samples go with is saved where the user says, first.
    launch ("Save Preset", getSuggestedPresetFile(), "*.kivsmpl", saveFiles, [this, mode] (const juce::File& chosen) {
        saveChosen (chosen, [this, mode] { applySampleOperation (mode); });
    });
}

int PresetBrowser::applySampleOperation (int mode)
{
    int repointed = 0;
    juce::StringArray failures;
    const juce::File current (presetSelector.getCurrentPresetPath());
    const auto folder = juce::File::isAbsolutePath (current.getFullPathName()) ? current.getParentDirectory() : juce::File();
    auto* loader = presetSelector.getAudioDataLoader();

    if (loader != nullptr && folder.getFullPathName().isNotEmpty() && folder.isDirectory())
    {
        auto& store = loader->getMappingStore();
        auto& lists = loader->getMappingLists();
        const auto key = store.getCipherKey();

        for (int layer = 0; layer < KivAudioDataLoader::numLayers; ++layer)
        {
            int count = 0;
            {
                const juce::ScopedLock sl (lists.getLock());
                count = lists.getNumZones (layer);
            }
            for (int i = 0; i < count; ++i)
            {
                MappedSample* zone = nullptr;
                juce::String path;
                {
                    const juce::ScopedLock outer (store.getLock());
                    const juce::ScopedLock inner (lists.getLock());
                    zone = lists.getZone (layer, i);
                    if (zone == nullptr || zone->isromsample != 0)
                        continue;
                    path = zone->url;
                }
                if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
                    continue;

                const juce::File source (path);
                juce::File target;
                auto done = juce::Result::ok();
                if (mode == copySamples)
                {
                    target = folder.getChildFile (source.getFileName());
                    if (target.exists())
                        continue;
                    done = SafeFileWriter::copyFile (source, target);
                }
                else
                {
                    if (! source.getFileExtension().equalsIgnoreCase (".wav"))
                        continue;
                    done = KivWavFile::convertBeside (source, key, target);
                }
                if (done.failed())
                {
                    failures.addIfNotAlreadyThere (done.getErrorMessage());
                    continue;
                }

                // The zone is repointed only while it is still in its layer.
                const juce::ScopedLock outer (store.getLock());
                if (! store.containsMapping (layer, zone))
                    continue;
                loader->loadSampleNow (target.getFullPathName(), zone, false, false);
                ++repointed;
            }
        }
    }

    juce::File file (presetSelector.getCurrentPresetPath());
    if (file.getFullPathName().isNotEmpty() && presetSelector.mayOverwriteCurrentPreset())
        if (const auto saved = presetSelector.savePreset (file); saved.failed())
            failures.add (saved.getErrorMessage());

    if (! failures.isEmpty())
        reportFailure (failures.joinIntoString ("\n"));
    return repointed;
}
