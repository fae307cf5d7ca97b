#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "widgets/FileChooserSeam.h"

#include <memory>

class QuestionDialog;
class SampleRunDialog;
class Sf2ImportDialog;

class IPresetSelectorInterface;

/** The preset chooser's (and each wave area's) way to files: it asks for a
    file through its one chooser seam and hands the answer on: preset save and
    load, tuning files, SoundFont 2 banks, SFZ export, and the copy or
    conversion of the current preset's samples.

    All its choosers go through the one seam it owns: deleting the browser
    deletes an open chooser, and an answer that comes later is dropped.

    Every file is written through SafeFileWriter: a failed write leaves the
    old file as it was, and the user is told why (onFailure).

    "Save" (saveCurrent) writes without asking only over a preset file this
    instance itself wrote or read as a preset; a path that only came with a
    host state is asked for as "Save as..." does. A preset file that changed
    on disk since this instance wrote or read it (another instance saved it)
    is replaced only once the user says so.

    The copy and the conversion of samples write on a thread of their own
    (SampleFileRun, shown by the SampleRunDialog in the parent): the editor
    goes on answering, and Cancel leaves the instrument and the folders as
    they were. The zones are pointed at the files only once all are written.

    Thread contract: message thread.
*/
class PresetBrowser
{
public:
    enum SampleMode
    {
        copySamples = 0,
        convertSamples = 1
    };

    /** parent shows the dialogs that belong to this browser (may be null). */
    PresetBrowser (IPresetSelectorInterface& presetSelector, juce::Component* parent);
    ~PresetBrowser();

    /** "Save as..." (false) and "Save Preset and Samples to..." (true): asks
        for the file, suggesting the program name in the start folder. */
    void presetSave (bool withSamples);

    /** "Save": over the current preset file without asking when this
        instance may overwrite it, otherwise as presetSave (false). */
    void saveCurrent();

    /** "Load...": a preset, or an SFZ file imported as the program. */
    void presetLoad();

    /** "Load *.tun file...". */
    void scalaTuningLoad();

    /** "Import SF2...": asks for a bank and hands it to onSf2Chosen. */
    void sf2Import();

    /** "Export SFZ..." of a layer (0-3). */
    void sfzSave (int layer);

    /** Copies the current preset's samples beside it (copySamples) or turns
        its WAV samples into ".kivwav" containers beside them (convertSamples),
        then saves the preset. Asks where to save first when the current preset
        file may not be overwritten without asking, and whether to replace it
        when it changed on disk. */
    void copyOrConvertSamples (int mode);

    /** The zone work of copyOrConvertSamples and the save, without asking
        where: starts the run (see the class comment); the zones and the
        preset change when its files are in. Each file a zone plays is
        written once under a name of its own in the target folder: "Kick
        (2).wav" where "Kick.wav" holds another sample, the file itself where
        it holds this one. A file that is gone is written from the audio the
        zone holds, when it holds any. Every zone that plays the file is
        pointed at what was written, and the user is told which zones could
        not be, and why. Returns false when a run goes already. */
    bool applySampleOperation (int mode);

    /** What the last copy or conversion did, once its run has ended. */
    struct SampleReport
    {
        int repointed = 0;           ///< zones pointed at a written or found file
        int filesWritten = 0;        ///< files this run made and put to use
        juce::StringArray notMoved;  ///< "Layer A, zone 2 (Kick.wav): <why>", one per zone left as it was
        juce::StringArray leftBehind; ///< "<file>: <why>", files the run wrote and could not remove
        bool cancelled = false;
        bool finished = false;       ///< false while the run goes
    };
    const SampleReport& getLastSampleReport() const { return lastReport; }
    bool isSampleRunGoing() const;
    SampleRunDialog& getSampleRunDialog() { return *runDialog; }
    QuestionDialog& getQuestionDialog() { return *question; }

    /** For tests: called on the run's thread before each file it writes. */
    std::function<void (int file)> beforeSampleFile;

    /** Start folder of SFZ exports and SoundFont 2 imports. */
    juce::File getLastDirectory();

    /** Start folder of the preset choosers. */
    juce::File getPresetChooserDirectory();

    /** The file "Save as..." suggests: the program name made a legal file
        name, with the preset extension, in the start folder. */
    juce::File getSuggestedPresetFile();

    /** The file a save answer is written to: the preset extension appended
        unless the name has it already (any letter case). */
    static juce::File withPresetExtension (const juce::File& chosen);

    FileChooserSeam& getFileChooser() { return chooser; }
    IPresetSelectorInterface& getPresetSelector() { return presetSelector; }

    /** What the SoundFont 2 import does with a chosen bank: by default opens
        it in this browser's import dialog. */
    std::function<void (const juce::File&)> onSf2Chosen;

    /** Told why a save the user asked for failed (a preset, an SFZ export, a
        sample copy or container), or why an SFZ file chosen in "Load..."
        was not imported: by default shown in the info dialog of the editor
        that holds the parent. */
    std::function<void (const juce::String& message)> onFailure;
    void reportFailure (const juce::String& message);

    /** The SoundFont 2 import dialog, shown in the parent when a bank is opened. */
    Sf2ImportDialog& getSf2ImportDialog() { return *sf2Dialog; }

private:
    void launch (const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                 std::function<void (const juce::File&)> onChosen);
    void saveChosen (const juce::File& chosen, std::function<void()> then);
    /** "Save as..." for the current preset, then then. */
    void saveAsThen (std::function<void()> then);
    /** Runs replace when the current preset file may be written over:
        at once when it is as this instance left it, else when the user says
        so ("Save as..." asks where instead). */
    void whenCurrentMayBeReplaced (std::function<void()> replace, std::function<void()> saveAs);
    /** Saves the current preset again after its samples moved (changed),
        as "Save" does, and then ends the run (endSampleRun): the run's own
        thread writes it where a run is handing over, so the message thread
        never waits for the disk. */
    void finishSampleRun (SampleReport report, int mode, bool changed = true);
    void endSampleRun (SampleReport report, int mode, juce::StringArray failures);

    IPresetSelectorInterface& presetSelector;
    juce::Component* parent = nullptr;
    FileChooserSeam chooser;
    std::unique_ptr<Sf2ImportDialog> sf2Dialog;
    std::unique_ptr<SampleRunDialog> runDialog;
    std::unique_ptr<QuestionDialog> question;
    SampleReport lastReport;
    bool savingAfterRun = false; // the run's thread writes the preset

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetBrowser)
    JUCE_DECLARE_NON_COPYABLE (PresetBrowser)
};
