#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "state/Sf2Bank.h"
#include "state/Sf2ImportRun.h"
#include "widgets/FileChooserSeam.h"
#include "widgets/KivComboBox.h"
#include "widgets/KivTextButtonComponent.h"

class IPresetSelectorInterface;

/** The SoundFont 2 import dialog: choose a sub-sound of the open bank, the
    folder its samples are written to and their file prefix, then "Import"
    it into the instrument, "Export All" sub-sounds as presets, or "Cancel".

    It lives inside the editor, in the parent it is given (hidden until a
    bank is opened), centred on that parent as sized when the dialog is
    built, 650 x 250. Its push buttons act when they go down.

    "Import" and "Export All" write on a thread of their own
    (Sf2ImportRun): the dialog stays, shows how far the run has come in a
    bar below the message, and "Cancel" stops the run. A run that succeeds
    closes the dialog and goes into the instrument; one that fails or is
    cancelled leaves the instrument as it was and the dialog open, its
    message saying why ("Could not write <file>: <reason>"), and for "Export
    All" how many sub-sounds were exported. So does an "Export All" whose
    last preset, written, cannot be loaded. The message is shown whole, over
    up to three lines (the middle of a long path shortened to "...").

    Thread contract: message thread.
*/
class Sf2ImportDialog : public juce::Component,
                        public juce::Button::Listener,
                        public juce::TextEditor::Listener,
                        public juce::ComboBox::Listener,
                        private juce::Timer
{
public:
    /** The message line: its text drawn whole over the lines its height
        holds (TextLines::fit), the middle of a long file path shortened so
        that a failure's reason is never cut. getText() is the message in
        full. */
    class MessageLabel : public juce::Label
    {
    public:
        /** The lines as they are drawn. */
        juce::StringArray getShownLines();
        /** The font and the height of a line they are drawn with. */
        juce::Font getLineFont();
        int getLineHeight();
        void paint (juce::Graphics& g) override;

    private:
        juce::String laidOutText;
        juce::Rectangle<int> laidOutArea;
        juce::StringArray lines;
    };

    /** The folder chooser goes through the owner's seam. */
    Sf2ImportDialog (IPresetSelectorInterface* core, juce::Component* parent, FileChooserSeam& folderChooser);
    ~Sf2ImportDialog() override;

    /** Opens the chosen file (".sf2" appended when its extension is another),
        shows the dialog in front and fills it from the bank. The bank is
        read on a thread of its own (a bank at the reader's bounds takes a
        good part of a second), the dialog saying "Opening <name>..." with
        its buttons but Cancel disabled meanwhile. A file that is no
        readable bank shows "Not a readable SoundFont 2 file: <why>." and an
        empty list; a bank that asks for more regions than the reader takes
        shows why it was refused. An empty file (a cancelled chooser) does
        nothing. A run still going when another bank is opened stops, and
        the dialog says so and how far it came. */
    void openBank (const juce::File& chosen);

    /** Takes the dialog out of its parent and clears the overlay flag. */
    void close();

    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;
    void textEditorTextChanged (juce::TextEditor& editor) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    bool holdsBank() const { return bank != nullptr; }
    /** True from openBank until the bank has been read and filled in. */
    bool isOpening() const { return reading != nullptr; }
    /** True from "Import" or "Export All" until the run's outcome is in. */
    bool isRunning() const { return run != nullptr; }
    /** Where the progress bar is drawn while a run goes. */
    juce::Rectangle<int> getProgressArea() const { return { 40, 180, 555, 12 }; }
    /** Where the message is shown: up to three lines, below the prefix and
        above the buttons (the progress bar lies behind its lower lines). */
    static juce::Rectangle<int> getMessageArea() { return { 40, 150, 555, 52 }; }
    /** For tests: called on the run's thread before each sub-sound. */
    std::function<void (int subsound)> beforeSubsound;
    /** For tests: called on the run's thread when a run has written its
        files, before they are read back to go into the instrument. */
    std::function<void()> beforeApply;
    /** For tests: called on the run's thread as a sub-sound's work goes on
        (Sf2Import::Request::duringStep). */
    std::function<void (Sf2Import::Request::Step step, juce::int64 done)> duringStep;
    /** The progress of the run under way (readable from any thread while the
        run lives), nullptr when none goes. Message thread. */
    const Sf2Import::Progress* getRunProgress() const;
    const juce::String& getBankPath() const { return bankPath; }
    KivTextButtonComponent& getImportButton() { return importButton; }
    KivTextButtonComponent& getCancelButton() { return cancelButton; }
    KivTextButtonComponent& getExportAllButton() { return exportAllButton; }
    KivTextButtonComponent& getChooseButton() { return chooseButton; }
    MessageLabel& getMessageLabel() { return messageLabel; }
    KivComboBox& getSubsoundBox() { return subsoundBox; }
    juce::TextEditor& getExportPathEditor() { return exportPathEditor; }
    juce::TextEditor& getPrefixEditor() { return prefixEditor; }

    static constexpr const char* notWritableMessage
        = "No write accress. Please change permissions or choose another directory.";
    static constexpr const char* missingFolderMessage = "Directory not exists.";
    static constexpr const char* unreadableBankMessage = "Not a readable SoundFont 2 file.";
    static constexpr const char* waitingMessage = "Waiting for another import into this folder...";
    /** What the folder check says of a folder not named in full ("Music/exports"). */
    static juce::String relativeFolderMessage (const juce::String& text);

private:
    class BankReader;
    void bankRead (std::shared_ptr<Sf2Bank> newBank, const juce::File& file, const juce::String& stoppedNote);
    /** Gives the reader up (its bank goes nowhere) and keeps it among the
        retired until the dialog goes. Nothing without a reader. */
    void retireReader();
    /** Stops a run that is going, and says what it had done ("... stopped
        by another action ..."); empty when none was going. */
    juce::String stopRunFor (const juce::String& action);
    void checkFolder();
    void runImport (int subsoundIndex);
    void finishRun (Sf2Import::Outcome outcome);
    /** "<done> of <all> sub-sounds exported." */
    juce::String exportedCount (int done) const;
    void showRunning (bool running);
    juce::String runStatus() const;
    /** Pixels of the bar that the run's progress fills. */
    int barWidth() const;
    void timerCallback() override;

    FileChooserSeam& folderChooser;
    juce::Component* parent = nullptr;
    KivTextButtonComponent importButton { "Import", true };
    KivTextButtonComponent cancelButton { "Cancel", true };
    KivTextButtonComponent exportAllButton { "Export All", true };
    juce::Label titleLabel { {}, "Sf2 import options:" };
    MessageLabel messageLabel;
    juce::Label subsoundLabel { {}, "Choose sub-sound:" };
    KivComboBox subsoundBox;
    juce::Label exportPathLabel { {}, "Sample export path:" };
    juce::TextEditor exportPathEditor;
    KivTextButtonComponent chooseButton { "Choose", true };
    juce::Label prefixLabel { {}, "Sample file prefix:" };
    juce::TextEditor prefixEditor;
    juce::String bankPath;
    std::shared_ptr<Sf2Bank> bank;
    std::unique_ptr<Sf2ImportRun> run;
    std::unique_ptr<BankReader> reading;
    /** Readers of banks that another opening replaced before they were done:
        their banks go nowhere; they are waited for when the dialog goes. */
    std::vector<std::unique_ptr<BankReader>> retired;
    /** When Cancel last stopped a run: the second press of a double-click
        that comes after the result is shown must not close it unread. */
    juce::uint32 cancelledAt = 0;
    int shownBarWidth = -1;
    IPresetSelectorInterface* core = nullptr;
    static constexpr int margin = 10;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sf2ImportDialog)
};
