#include "browser/Sf2ImportDialog.h"

#include <cmath>

#include "browser/SampleRunDialog.h"
#include "params/ParamHelper.h"
#include "state/IPresetSelectorInterface.h"
#include "state/KivPropertiesBase.h"
#include "state/Sf2Import.h"
#include "widgets/KivColourIds.h"
#include "widgets/TextLines.h"

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

namespace
{
/** Whether files can be made at the path: an existing path must grant write
    access, a missing one is decided by its nearest existing folder. Unlike
    the framework's check, the system is asked even for the superuser, so a
    read-only place such as /proc counts as not writable. */
bool canWriteAt (const juce::File& path)
{
#if JUCE_WINDOWS
    return path.hasWriteAccess();
#else
    auto existing = path;
    while (! existing.exists() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();
    return ::access (existing.getFullPathName().toRawUTF8(), W_OK) == 0;
#endif
}

/** The text as a sentence of its own: with a full stop unless it has one. */
juce::String asSentence (const juce::String& text)
{
    const auto last = text.getLastCharacter();
    return last == '.' || last == '!' || last == '?' ? text : text + ".";
}
} // namespace

//==============================================================================
/** Reads a bank on a thread of its own and hands it to the dialog on the
    message thread, unless the reader is given up first. */
class Sf2ImportDialog::BankReader : private juce::Thread
{
public:
    using Done = std::function<void (std::shared_ptr<Sf2Bank>)>;

    BankReader (const juce::File& f, Done done) : juce::Thread ("SF2 bank"), file (f), onDone (std::move (done))
    {
        startThread();
    }

    /** Waits for the read, which the reader's bounds keep under a second. */
    ~BankReader() override
    {
        giveUp();
        waitForThreadToExit (-1);
    }

    /** The bank goes nowhere. Message thread. */
    void giveUp() { *alive = false; }
    bool isDone() const { return ! isThreadRunning(); }

private:
    void run() override
    {
        auto bank = std::make_shared<Sf2Bank> (Sf2Bank::readFile (file));
        juce::MessageManager::callAsync ([living = alive, done = onDone, bank] {
            if (*living)
                done (bank);
        });
    }

    juce::File file;
    Done onDone;
    // Read and cleared on the message thread only.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

//==============================================================================
juce::Font Sf2ImportDialog::MessageLabel::getLineFont()
{
    return getLookAndFeel().getLabelFont (*this);
}

int Sf2ImportDialog::MessageLabel::getLineHeight()
{
    return (int) std::ceil (getLineFont().getHeight());
}

juce::StringArray Sf2ImportDialog::MessageLabel::getShownLines()
{
    const auto area = getBorderSize().subtractedFrom (getLocalBounds());
    if (getText() != laidOutText || area != laidOutArea)
    {
        laidOutText = getText();
        laidOutArea = area;
        lines = laidOutText.isEmpty()
                  ? juce::StringArray()
                  : TextLines::fit (laidOutText, getLineFont(), (float) area.getWidth(), area.getHeight() / getLineHeight());
    }
    return lines;
}

void Sf2ImportDialog::MessageLabel::paint (juce::Graphics& g)
{
    const auto shown = getShownLines();
    const auto area = getBorderSize().subtractedFrom (getLocalBounds());
    const int lineHeight = getLineHeight();
    g.setFont (getLineFont());
    g.setColour (findColour (juce::Label::textColourId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    for (int i = 0; i < shown.size(); ++i)
        g.drawText (shown[i], area.getX(), area.getY() + i * lineHeight, area.getWidth(), lineHeight,
                    juce::Justification::centredLeft, false);
}

//==============================================================================
Sf2ImportDialog::Sf2ImportDialog (IPresetSelectorInterface* c, juce::Component* owner, FileChooserSeam& chooser)
    : folderChooser (chooser), parent (owner), core (c)
{
    setSize (650, 250);
    if (parent != nullptr)
        setCentrePosition (parent->getWidth() / 2, parent->getHeight() / 2);

    const auto place = [this] (juce::Component& child, int x, int y, int w, int h) {
        child.setBounds (x, y, w, h);
        addAndMakeVisible (child);
    };
    place (titleLabel, 40, 10, 500, 50);
    place (subsoundLabel, 40, 60, 150, 23);
    place (subsoundBox, 190, 60, 350, 23);
    place (exportPathLabel, 40, 90, 150, 23);
    place (exportPathEditor, 190, 90, 350, 23);
    place (chooseButton, 545, 90, 50, 23);
    place (prefixLabel, 40, 120, 150, 23);
    place (prefixEditor, 190, 120, 350, 23);
    const auto messageArea = getMessageArea();
    place (messageLabel, messageArea.getX(), messageArea.getY(), messageArea.getWidth(), messageArea.getHeight());
    const int quarter = getWidth() / 4;
    place (importButton, quarter - 40, getHeight() - 40, 80, 24);
    place (exportAllButton, quarter * 2 - 40, getHeight() - 40, 80, 24);
    place (cancelButton, quarter * 3 - 40, getHeight() - 40, 80, 24);

    messageLabel.setColour (juce::Label::textColourId, juce::Colour (0xffffff00));
    prefixEditor.setInputFilter (new juce::TextEditor::LengthAndCharacterRestriction (
                                     100, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890 -_"),
                                 true);

    for (auto* button : { &importButton, &cancelButton, &exportAllButton, &chooseButton })
    {
        button->setWantsKeyboardFocus (false);
        button->addListener (this);
    }
    subsoundBox.setWantsKeyboardFocus (false);
    subsoundBox.addListener (this);
    exportPathEditor.addListener (this);
    prefixEditor.addListener (this);
}

Sf2ImportDialog::~Sf2ImportDialog()
{
    // A run still going stops here, its unfinished sub-sound undone.
    stopTimer();
    run.reset();
    reading.reset();
    retired.clear();
    for (auto* button : { &importButton, &cancelButton, &exportAllButton, &chooseButton })
        button->removeListener (this);
    subsoundBox.removeListener (this);
    exportPathEditor.removeListener (this);
    prefixEditor.removeListener (this);
}

void Sf2ImportDialog::openBank (const juce::File& chosen)
{
    auto path = chosen.getFullPathName();
    if (path.isEmpty())
        return;
    if (! chosen.getFileExtension().equalsIgnoreCase (".sf2"))
        path += ".sf2";
    const juce::File file (path);
    // A new bank replaces the one a run was working on: that run stops, and says so.
    const auto stoppedNote = stopRunFor ("another bank was opened");

    if (parent != nullptr)
    {
        setVisible (true);
        parent->addAndMakeVisible (this);
    }
    toFront (true);

    bankPath = path;
    bank.reset();
    subsoundBox.clear (juce::dontSendNotification);
    for (auto* button : { &importButton, &exportAllButton })
        button->setEnabled (false);
    messageLabel.setText ("Opening " + file.getFileName() + "...", juce::dontSendNotification);

    // A bank still being read goes nowhere; its reader is waited for when the dialog goes.
    retired.erase (std::remove_if (retired.begin(), retired.end(), [] (const auto& r) { return r->isDone(); }), retired.end());
    retireReader();
    reading = std::make_unique<BankReader> (file, [this, file, stoppedNote] (std::shared_ptr<Sf2Bank> newBank) {
        bankRead (std::move (newBank), file, stoppedNote);
    });
}

void Sf2ImportDialog::retireReader()
{
    if (reading == nullptr)
        return;
    reading->giveUp();
    retired.push_back (std::move (reading));
}

void Sf2ImportDialog::bankRead (std::shared_ptr<Sf2Bank> newBank, const juce::File& file, const juce::String& stoppedNote)
{
    // The reader has handed its bank over: giving it up changes nothing now.
    retireReader();
    bank = std::move (newBank);
    exportAllButton.setEnabled (true);

    subsoundBox.clear (juce::dontSendNotification);
    for (int i = 0; i < bank->getNumSubsounds(); ++i)
        subsoundBox.addItem (bank->getSubsoundName (i), i + 1);
    subsoundBox.setSelectedId (1, juce::sendNotification);

    exportPathEditor.setText (file.getParentDirectory().getFullPathName(), true);
    // The folder check runs on the path's change; a bank in the folder of the
    // one before needs its own message (unreadable, samples left out) now.
    checkFolder();
    if (stoppedNote.isNotEmpty())
    {
        const auto current = messageLabel.getText();
        messageLabel.setText (stoppedNote + (current.isNotEmpty() ? " " + current : juce::String()), juce::dontSendNotification);
    }

    if (core != nullptr)
        if (auto* settings = core->getProperties())
            settings->setSfzDirectory (file.getParentDirectory().getFullPathName());
}

juce::String Sf2ImportDialog::stopRunFor (const juce::String& action)
{
    if (run == nullptr)
        return {};
    stopTimer();
    const bool exportAll = run->getRequest().isExportAll();
    const int all = run->getProgress().subsoundsInRun.load();
    const int done = run->stopAndWait();
    run.reset();
    showRunning (false);
    if (exportAll)
        return "Export All was stopped by another action (" + action + "): " + juce::String (done) + " of " + juce::String (all)
             + " sub-sounds exported.";
    return "Import was stopped by another action (" + action + "): nothing was changed.";
}

void Sf2ImportDialog::close()
{
    if (parent != nullptr)
        if (const int index = parent->getIndexOfChildComponent (this); index >= 0)
            parent->removeChildComponent (index);
    if (core != nullptr && core->getParamHelper() != nullptr)
        core->getParamHelper()->overlayOpen = false;
}

void Sf2ImportDialog::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().reduced (margin).toFloat();
    g.setColour (findColour (KivColourIds::backgroundColourId));
    g.fillRoundedRectangle (area, 5.0f);
    g.setColour (juce::Colour (0xff000000));
    g.drawRoundedRectangle (area, 5.0f, 1.0f);

    if (run != nullptr)
        SampleRunDialog::paintBar (*this, g, getProgressArea(), barWidth());
}

void Sf2ImportDialog::buttonClicked (juce::Button* button)
{
    // Push buttons act when they go down, and only with a bank in hand (or
    // one being read, which Cancel gives up).
    if (button == nullptr || ! button->getToggleState() || (bank == nullptr && reading == nullptr))
        return;
    if (bank == nullptr)
    {
        if (button == &cancelButton)
        {
            retireReader();
            close();
        }
        return;
    }

    if (run != nullptr)
    {
        // While a run goes, only Cancel acts: it stops the run.
        if (button == &cancelButton)
        {
            run->cancel();
            cancelledAt = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter());
            messageLabel.setText (runStatus(), juce::dontSendNotification);
        }
        return;
    }

    if (button == &importButton)
    {
        // Without a sub-sound chosen there is nothing to import; -1 would mean all of them.
        if (subsoundBox.getSelectedId() > 0)
            runImport (subsoundBox.getSelectedId() - 1);
    }
    else if (button == &exportAllButton)
    {
        runImport (-1);
    }
    else if (button == &cancelButton)
    {
        // The second press of a double-click whose first stopped a run: the
        // run's result stays on screen until the user closes it.
        if (cancelledAt != 0
            && juce::Time::getMillisecondCounter() - cancelledAt < (juce::uint32) juce::MouseEvent::getDoubleClickTimeout())
            return;
        close();
        bank.reset();
    }
    else if (button == &chooseButton)
    {
        const auto path = exportPathEditor.getText();
        FileChooserSeam::Request request { "Load Preset", juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File(), {},
                                           juce::FileBrowserComponent::openMode
                                               | juce::FileBrowserComponent::canSelectDirectories };
        juce::Component::SafePointer<Sf2ImportDialog> self (this);
        folderChooser.launch (request, [self] (const juce::File& folder) {
            if (self != nullptr && folder != juce::File() && folder.getParentDirectory().exists())
                self->exportPathEditor.setText (folder.getFullPathName(), true);
        });
    }
}

void Sf2ImportDialog::runImport (int subsoundIndex)
{
    // Only a folder named in full that exists: an empty or relative text
    // would put the files at the file system's root or in the host's working
    // folder. The dialog stays open with the folder's message.
    const auto path = exportPathEditor.getText();
    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).isDirectory())
    {
        checkFolder();
        if (messageLabel.getText().isEmpty())
            messageLabel.setText (missingFolderMessage, juce::dontSendNotification);
        return;
    }

    if (core == nullptr || ! bank->isValid())
    {
        close();
        bank.reset();
        return;
    }

    cancelledAt = 0;
    auto request = Sf2Import::makeRequest (*core, bank, subsoundIndex, path, prefixEditor.getText());
    request.beforeSubsound = beforeSubsound;
    request.beforePrepare = beforeApply;
    request.duringStep = duringStep;
    run = std::make_unique<Sf2ImportRun> (std::move (request),
                                          [this] (Sf2Import::Outcome outcome) { finishRun (std::move (outcome)); });
    showRunning (true);
    startTimerHz (30);
    timerCallback();
}

const Sf2Import::Progress* Sf2ImportDialog::getRunProgress() const
{
    return run != nullptr ? &run->getProgress() : nullptr;
}

void Sf2ImportDialog::finishRun (Sf2Import::Outcome outcome)
{
    stopTimer();
    const auto request = run->getRequest();
    run.reset();
    showRunning (false);

    auto result = outcome.result;
    if (outcome.succeeded())
    {
        if (core != nullptr)
            result = Sf2Import::apply (*core, request, outcome);
        if (result.wasOk() && outcome.leftOut.isEmpty())
        {
            close();
            bank.reset();
            return;
        }
        if (result.wasOk())
        {
            // It went in, without some of its samples: the dialog stays and says which.
            checkFolder();
            messageLabel.setText ((request.isExportAll() ? exportedCount (outcome.subsoundsDone)
                                                         : "Imported \"" + outcome.programName + "\".")
                                      + " " + outcome.leftOut,
                                  juce::dontSendNotification);
            return;
        }
    }

    // The instrument is as it was; the dialog stays with the bank and says why.
    checkFolder();
    juce::String text;
    if (outcome.cancelled)
        text = request.isExportAll() ? "Cancelled: " + exportedCount (outcome.subsoundsDone)
                                     : juce::String ("Import cancelled: nothing was changed.");
    else if (request.isExportAll())
        text = asSentence (result.getErrorMessage()) + " " + exportedCount (outcome.subsoundsDone);
    else
        text = result.getErrorMessage();
    messageLabel.setText (text, juce::dontSendNotification);
}

juce::String Sf2ImportDialog::exportedCount (int done) const
{
    const int all = bank != nullptr ? bank->getNumSubsounds() : done;
    return juce::String (done) + " of " + juce::String (all) + " sub-sounds exported.";
}

void Sf2ImportDialog::showRunning (bool running)
{
    for (auto* button : { &importButton, &exportAllButton, &chooseButton })
        button->setEnabled (! running);
    subsoundBox.setEnabled (! running);
    exportPathEditor.setReadOnly (running);
    prefixEditor.setReadOnly (running);
    shownBarWidth = -1;
    repaint (getProgressArea());
}

juce::String Sf2ImportDialog::runStatus() const
{
    if (run == nullptr)
        return {};
    const auto& progress = run->getProgress();
    if (run->isCancelling())
        return "Cancelling...";
    if (progress.waitingForFolder.load())
        return waitingMessage;
    if (! run->getRequest().isExportAll())
        return "Writing the samples of " + subsoundBox.getText() + "...";
    const int total = progress.subsoundsInRun.load();
    const int current = juce::jmin (progress.subsoundsDone.load() + 1, juce::jmax (1, total));
    return "Exporting sub-sound " + juce::String (current) + " of " + juce::String (total) + "...";
}

int Sf2ImportDialog::barWidth() const
{
    if (run == nullptr)
        return 0;
    return SampleRunDialog::barWidthFor (getProgressArea(), run->getProgress().fraction.load());
}

void Sf2ImportDialog::timerCallback()
{
    if (run == nullptr)
    {
        stopTimer();
        return;
    }
    // Only a bar that grew by a pixel is painted again: the editor's window
    // is sent to the display for every paint.
    if (const int width = barWidth(); width != shownBarWidth)
    {
        shownBarWidth = width;
        repaint (getProgressArea());
    }
    const auto status = runStatus();
    if (status != messageLabel.getText())
        messageLabel.setText (status, juce::dontSendNotification);
}

void Sf2ImportDialog::textEditorTextChanged (juce::TextEditor& editor)
{
    if (&editor == &exportPathEditor)
        checkFolder();
}

void Sf2ImportDialog::checkFolder()
{
    const auto text = exportPathEditor.getText();
    const bool absolute = juce::File::isAbsolutePath (text);
    const juce::File folder = absolute ? juce::File (text) : juce::File();
    const bool writable = absolute && canWriteAt (folder);
    const bool exists = absolute && folder.exists();

    importButton.setEnabled (writable && exists && bank != nullptr && bank->isValid());
    if (bank != nullptr && ! bank->isValid())
        messageLabel.setText (bank->exceedsBounds() ? bank->getFailureReason() + "."
                                                    : juce::String (unreadableBankMessage).dropLastCharacters (1) + ": "
                                                          + bank->getFailureReason() + ".",
                              juce::dontSendNotification);
    else if (text.trim().isNotEmpty() && ! absolute)
        messageLabel.setText (relativeFolderMessage (text), juce::dontSendNotification);
    else if (! writable)
        messageLabel.setText (notWritableMessage, juce::dontSendNotification);
    else
        // With the folder in order, the samples the bank leaves out are
        // worth knowing before a sub-sound turns out to lack some.
        messageLabel.setText (exists ? (bank != nullptr ? bank->getLeftOutNote() : juce::String())
                                     : juce::String (missingFolderMessage),
                              juce::dontSendNotification);
}

juce::String Sf2ImportDialog::relativeFolderMessage (const juce::String& text)
{
    const auto example = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (text.trim());
    return "The folder must be named in full, from the top of its drive (such as " + example.getFullPathName() + ").";
}

void Sf2ImportDialog::comboBoxChanged (juce::ComboBox* box)
{
    if (box == &subsoundBox)
        prefixEditor.setText (subsoundBox.getText().replace (":", "-"), true);
}
