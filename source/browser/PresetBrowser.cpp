/*
 * Runs the file commands of the preset menu: saving and loading presets, loading a tuning,
 * importing SF2, exporting SFZ, and copying or converting samples. File choices go through launch,
 * whose callback does the work and remembers the folder where one is kept. A sample operation has
 * three stages: applySampleOperation plans the files from the zones, the run dialog's run writes
 * them, and its completion callback points the zones at the new files. finishSampleRun then saves
 * the preset if it may, and endSampleRun publishes the report and shows failures.
 */
#include "browser/PresetBrowser.h"

#include <map>

#include "browser/QuestionDialog.h"
#include "browser/SampleRunDialog.h"
#include "browser/Sf2ImportDialog.h"

#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/KivWavFile.h"
#include "samples/RegularFileInputStream.h"
#include "samples/SafeFileWriter.h"
#include "samples/SamplePaths.h"
#include "samples/ZoneFiles.h"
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
      sf2Dialog (std::make_unique<Sf2ImportDialog> (&presetSelector, parent, chooser)),
      runDialog (std::make_unique<SampleRunDialog> (parent)),
      question (std::make_unique<QuestionDialog> (parent))
{
    // Both hooks start out with the real dialogs and are tested before use, so they can be
    // replaced or emptied.
    onSf2Chosen = [this] (const juce::File& bank) { sf2Dialog->openBank (bank); };
    onFailure = [this] (const juce::String& message) { InfoDialog::showInEditorOf (parent, message); };
}

void PresetBrowser::reportFailure (const juce::String& message)
{
    if (onFailure)
        onFailure (message);
}

PresetBrowser::~PresetBrowser() = default;

// Callbacks passed here run later, once the chooser closes, and can count on a non-empty path.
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
        // The path test comes first because a juce::File must not be built from a relative path. A
        // stored folder that has since been removed falls through to the preset directory.
        if (juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
            return juce::File (stored);
    }
    return presetSelector.getPresetDirectory();
}

// The folder of the current preset comes first, as long as its file still exists, then the
// remembered load folder, then the preset directory.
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
    // Leading dots are stripped after the illegal characters are gone: "../Pad" first becomes
    // "..Pad" and then "Pad", so the suggestion is Pad.kivsmpl. A name made of dots alone ends up
    // empty and takes the fallback below.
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
    // The extension is appended, not exchanged: "Bass 1.5" becomes "Bass 1.5.kivsmpl", where
    // replacing would cut it to "Bass 1.kivsmpl".
    return juce::File (chosen.getFullPathName() + ".kivsmpl");
}

//==============================================================================
void PresetBrowser::saveChosen (const juce::File& chosen, std::function<void()> then)
{
    auto file = withPresetExtension (chosen);
    // A failed save ends here, so the folder is not remembered and the follow-up step does not run
    // on a preset that was never written.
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
    // The copy step waits for the save, because the samples go into the folder of the current
    // preset. Without samples an empty function is passed, which saveChosen skips.
    saveAsThen (withSamples ? std::function<void()> ([this] { applySampleOperation (copySamples); })
                            : std::function<void()>());
}

void PresetBrowser::saveAsThen (std::function<void()> then)
{
    launch ("Save Preset", getSuggestedPresetFile(), "*.kivsmpl", saveFiles,
            [this, then = std::move (then)] (const juce::File& chosen) { saveChosen (chosen, then); });
}

// Calls replace at once if the file on disk is unchanged. Otherwise it returns straight away and
// one of the two functions may run later from the answer; any answer besides the first two runs
// neither. Callers must therefore not expect the work to be done on return.
void PresetBrowser::whenCurrentMayBeReplaced (std::function<void()> replace, std::function<void()> saveAs)
{
    if (! presetSelector.currentPresetChangedOnDisk())
    {
        replace();
        return;
    }
    // Two instances with one preset: the other's save is not replaced unasked.
    const juce::File current (presetSelector.getCurrentPresetPath());
    question->ask ("\"" + current.getFileName() + "\" has changed on disk since this instrument loaded or saved it "
                   "(another instance or program saved it). Replace it with this instrument?",
                   { "Replace", "Save as...", "Cancel" },
                   [replace = std::move (replace), saveAs = std::move (saveAs)] (int answer) {
                       if (answer == 0)
                           replace();
                       else if (answer == 1)
                           saveAs();
                   });
}

void PresetBrowser::saveCurrent()
{
    // A preset that may not be overwritten goes to the save dialog instead.
    if (! presetSelector.mayOverwriteCurrentPreset())
    {
        presetSave (false);
        return;
    }
    whenCurrentMayBeReplaced (
        [this] {
            // The path is read when the function runs, not when the question is put, so it names
            // the preset that is current at that moment.
            juce::File current (presetSelector.getCurrentPresetPath());
            if (const auto saved = presetSelector.savePreset (current); saved.failed())
                reportFailure (saved.getErrorMessage());
        },
        [this] { presetSave (false); });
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
    // The remembered tuning folder replaces the default start only while it is still an existing
    // absolute folder.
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
        // SF2 import and SFZ export both start from getLastDirectory and both store their folder
        // through this setter.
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
        // The adjusted target, not the raw choice, is used from here on, so the message and the
        // remembered folder match the file written.
        const auto target = SfzExporter::withSfzExtension (chosen);
        if (auto* loader = presetSelector.getAudioDataLoader())
        {
            juce::StringArray leftOut;
            // A successful export can still leave zones out; these are listed through the same
            // failure report, so the user learns that the file is incomplete.
            if (const auto written = SfzExporter::writeLayer (*loader, layer, target, &leftOut); written.failed())
                reportFailure (written.getErrorMessage());
            else if (! leftOut.isEmpty())
                reportFailure ("Exported " + target.getFileName() + " without these zones:\n" + leftOut.joinIntoString ("\n"));
        }
        if (auto* settings = presetSelector.getProperties())
            settings->setSfzDirectory (target.getParentDirectory().getFullPathName());
    });
}

//==============================================================================
void PresetBrowser::copyOrConvertSamples (int mode)
{
    if (presetSelector.mayOverwriteCurrentPreset())
    {
        // The same operation follows either answer: directly on the current preset, or after it
        // has been saved under a new name.
        whenCurrentMayBeReplaced ([this, mode] { applySampleOperation (mode); },
                                  [this, mode] { saveAsThen ([this, mode] { applySampleOperation (mode); }); });
        return;
    }
    // The preset these samples go with is saved where the user says, first.
    saveAsThen ([this, mode] { applySampleOperation (mode); });
}

bool PresetBrowser::isSampleRunGoing() const
{
    // A run has two phases: writing the samples, tracked by the dialog, and writing the preset
    // afterwards, tracked by savingAfterRun. A second operation has to wait for both.
    return runDialog->isRunning() || savingAfterRun;
}

// Returns false if a run is still going or the dialog does not start one. True means that the run
// has started or that there was nothing to write and the operation went straight to
// finishSampleRun.
bool PresetBrowser::applySampleOperation (int mode)
{
    if (isSampleRunGoing())
        return false;
    lastReport = {};
    const juce::File current (presetSelector.getCurrentPresetPath());
    const auto folder = juce::File::isAbsolutePath (current.getFullPathName()) ? current.getParentDirectory() : juce::File();
    auto* loader = presetSelector.getAudioDataLoader();
    // Without a loader or an existing preset folder there is nothing to plan, so the operation
    // finishes with an empty report.
    if (loader == nullptr || folder.getFullPathName().isEmpty() || ! folder.isDirectory())
    {
        finishSampleRun (lastReport, mode);
        return true;
    }

    // What each file becomes, decided on the message thread from the zones
    // as they are; the run only writes.
    SampleFileRun::Request request;
    request.key = loader->getMappingStore().getCipherKey();
    request.beforeItem = beforeSampleFile;
    // Runs parallel to request.items: both are appended together at the end of the loop body, and
    // a skipped file enters neither. The completion callback relies on equal indices.
    std::vector<ZoneFiles::FileZones> written;
    SampleReport report;
    // Files are the unit here, not zones: an entry carries the zones and names that use its path,
    // so a shared file is planned once.
    for (auto& file : ZoneFiles::byFile (*loader, 0, KivAudioDataLoader::numLayers - 1))
    {
        const juce::File source (file.path);
        const bool exists = RegularFileInputStream::isRegularFile (source);
        SampleFileRun::Item item;
        if (mode == copySamples)
        {
            // Compares the direct parent, so a sample in a subfolder of the preset folder is still
            // copied.
            if (exists && source.getParentDirectory() == folder)
                continue; // already beside the preset
            if (exists)
            {
                item.source = source;
                item.nameFor = SampleFileRun::numberedNames (source.getFileName());
            }
            else if (file.audio != nullptr)
            {
                // Gone from the disk, still in the instrument: what it plays is written.
                item = SampleFileRun::heldAudio (file.audio, file.path, folder);
            }
            else
            {
                // The message tells a path that exists but is no regular file, such as a folder,
                // from one that is gone. Nothing is queued for it, and its zones keep their paths.
                const auto why = source.exists() ? ": it is not a regular file" : ": the file is missing and its audio is not loaded";
                for (const auto& name : file.names)
                    report.notMoved.add (name + why);
                continue;
            }
            // Set after the branches, because heldAudio assigns a whole new item.
            item.folder = folder;
        }
        else
        {
            // Files with another extension are passed over without a report entry. For those
            // converted, the result goes beside the source, not beside the preset as with copying.
            if (! source.getFileExtension().equalsIgnoreCase (".wav"))
                continue;
            if (! exists)
            {
                const auto why = source.exists() ? ": it is not a regular file" : ": the file is missing";
                for (const auto& name : file.names)
                    report.notMoved.add (name + why);
                continue;
            }
            item.source = source;
            item.cipher = SampleFileContent::Cipher::encipher;
            item.folder = source.getParentDirectory();
            item.nameFor = [source] (int n) { return KivWavFile::containerName (source, n); };
        }
        request.items.push_back (std::move (item));
        // Moved from, so file must not be used after this line.
        written.push_back (std::move (file));
    }

    if (request.items.empty())
    {
        finishSampleRun (report, mode);
        return true;
    }

    // Remembered so that the callback can tell whether the same preset is still current when the
    // run ends.
    const auto presetPath = current.getFullPathName();
    const auto activity = mode == copySamples ? juce::String ("Copying the samples") : juce::String ("Converting the samples");
    // Stays false until endSampleRun publishes the final report.
    lastReport.finished = false;
    // The callback owns copies of the plan and of the report so far, since this method has
    // returned by the time the run ends. It returns one flag for each item, true where at least
    // one zone took the new file; the early exits return them all false.
    return runDialog->start (activity, std::move (request),
                             [this, written, report, mode, presetPath] (const SampleFileRun::Outcome& outcome) mutable {
                                 std::vector<bool> used (written.size(), false);
                                 report.leftBehind = outcome.leftBehind;
                                 auto* dataLoader = presetSelector.getAudioDataLoader();
                                 if (! outcome.succeeded() || dataLoader == nullptr)
                                 {
                                     // A failure of the whole run (a folder moved meanwhile): every zone stays.
                                     report.cancelled = outcome.cancelled;
                                     // A plain cancel carries no error, so no zone is listed as
                                     // failed; the report just has cancelled set.
                                     if (outcome.result.failed())
                                         for (const auto& file : written)
                                             for (const auto& name : file.names)
                                                 report.notMoved.add (name + ": " + outcome.result.getErrorMessage());
                                     finishSampleRun (report, mode, false);
                                     return used;
                                 }
                                 if (presetSelector.getCurrentPresetPath() != presetPath)
                                 {
                                     // Another preset came meanwhile: these files are no zone's.
                                     report.notMoved.add ("Another preset was loaded meanwhile: no zone was changed.");
                                     finishSampleRun (report, mode, false);
                                     return used;
                                 }
                                 for (size_t i = 0; i < written.size(); ++i)
                                 {
                                     const auto& placed = outcome.placed[i];
                                     if (placed.result.failed())
                                     {
                                         for (const auto& name : written[i].names)
                                             report.notMoved.add (name + ": " + placed.result.getErrorMessage());
                                         // One file that could not be placed does not stop the
                                         // others; its zones keep their old path and its flag
                                         // stays false.
                                         continue;
                                     }
                                     const int moved = ZoneFiles::moveTo (*dataLoader, written[i].zones, written[i].path,
                                                                          placed.file.getFullPathName(), false);
                                     report.repointed += moved;
                                     // A file counts as used only if moveTo changed a zone.
                                     // filesWritten also asks for placed.written, so a placed file
                                     // that the run did not write itself is not counted.
                                     used[i] = moved > 0;
                                     if (used[i] && placed.written)
                                         ++report.filesWritten;
                                 }
                                 // Sent once, after the loop, so listeners see the zones with
                                 // their final paths.
                                 dataLoader->sendActionMessage (ZoneFiles::movedMessage);
                                 finishSampleRun (report, mode);
                                 return used;
                             });
}

// Ends in one of three ways: report without saving, report and then ask about a preset changed on
// disk, or write the preset and report once the result is known.
void PresetBrowser::finishSampleRun (SampleReport report, int mode, bool changed)
{
    // A run that was cancelled or failed as a whole changed nothing, the preset neither.
    const auto currentPath = presetSelector.getCurrentPresetPath();
    juce::File file (currentPath);
    if (! changed || file.getFullPathName().isEmpty() || ! presetSelector.mayOverwriteCurrentPreset())
    {
        endSampleRun (report, mode, {});
        return;
    }
    if (presetSelector.currentPresetChangedOnDisk())
    {
        // Asked after the report: the zones play the new files either way.
        juce::MessageManager::callAsync ([self = juce::WeakReference<PresetBrowser> (this)] {
            if (self != nullptr)
                self->saveCurrent();
        });
        endSampleRun (report, mode, {});
        return;
    }

    // The text is made here, after the zones were moved, so it holds the new paths; the writer
    // then needs nothing but the text and the file.
    auto text = presetSelector.presetTextFor (file);
    const juce::WeakReference<PresetBrowser> self (this);
    // Shared by both ways of writing below. The browser may be destroyed before a handed-over
    // write ends, so the weak reference is tested before anything else.
    const auto written = [self, file, currentPath, report, mode] (const juce::Result& result, const FileIdentity& stamp) {
        if (self == nullptr)
            return;
        // Cleared before the report, so a failure handler already sees the run as over.
        self->savingAfterRun = false;
        juce::StringArray failures;
        if (result.failed())
            failures.add (result.getErrorMessage());
        else if (self->presetSelector.getCurrentPresetPath() == currentPath)
            self->presetSelector.presetWritten (file, stamp); // unless another preset came meanwhile
        self->endSampleRun (report, mode, failures);
    };
    // True means the run took the write over and will call written later. That call must not come
    // from inside writeAfterwards, or the flag set below would never be cleared.
    if (runDialog->writeAfterwards ({ file, text, written }))
    {
        savingAfterRun = true;
        return;
    }
    // No run hands over (nothing needed writing): saved here.
    FileIdentity stamp;
    // Writes at once on this thread and passes the result to the same function, so the report
    // looks the same either way.
    const auto result = SafeFileWriter::writeText (file, text, stamp);
    written (result, stamp);
}

void PresetBrowser::endSampleRun (SampleReport report, int mode, juce::StringArray failures)
{
    report.finished = true;
    // Published before reportFailure, so the handler can already read the finished report.
    lastReport = report;
    if (! report.notMoved.isEmpty())
    {
        const auto what = mode == convertSamples ? juce::String ("converted") : juce::String ("copied");
        // Header and list go in front of a preset write error that is already in failures. Two
        // entries from a copy start the message with "2 zones could not be copied:".
        failures.insert (0, juce::String (report.notMoved.size()) + (report.notMoved.size() == 1 ? " zone" : " zones")
                                + " could not be " + what + ":");
        failures.insert (1, report.notMoved.joinIntoString ("\n"));
    }
    // Files that could not be removed come last, and the parts are then joined into a single
    // message, so one operation shows at most one failure report.
    if (! report.leftBehind.isEmpty())
        failures.add (juce::String (report.leftBehind.size()) + (report.leftBehind.size() == 1 ? " file" : " files")
                      + " the run wrote could not be removed:\n" + report.leftBehind.joinIntoString ("\n"));
    if (! failures.isEmpty())
        reportFailure (failures.joinIntoString ("\n"));
}
