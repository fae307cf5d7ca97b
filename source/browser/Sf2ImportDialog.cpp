#include "browser/Sf2ImportDialog.h"

#include "params/ParamHelper.h"
#include "state/IPresetSelectorInterface.h"
#include "state/KivPropertiesBase.h"
#include "state/Sf2Import.h"
#include "widgets/KivColourIds.h"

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
} // namespace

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
    place (messageLabel, 40, 150, 450, 23);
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
    auto newBank = std::make_unique<Sf2Bank> (Sf2Bank::readFile (file));

    if (parent != nullptr)
    {
        setVisible (true);
        parent->addAndMakeVisible (this);
    }
    toFront (true);

    bankPath = path;
    bank = std::move (newBank);

    subsoundBox.clear (juce::dontSendNotification);
    for (int i = 0; i < bank->getNumSubsounds(); ++i)
        if (const auto name = bank->getSubsoundName (i); name.isNotEmpty())
            subsoundBox.addItem (name, i + 1);
    subsoundBox.setSelectedId (1, juce::sendNotification);

    exportPathEditor.setText (file.getParentDirectory().getFullPathName(), true);
    // The folder check runs on the path's change; an unreadable bank, or the
    // first readable one after it, needs its message now.
    if (! bank->isValid() || showsBankMessage)
        checkFolder();

    if (core != nullptr)
        if (auto* settings = core->getProperties())
            settings->setSfzDirectory (file.getParentDirectory().getFullPathName());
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
}

void Sf2ImportDialog::buttonClicked (juce::Button* button)
{
    // Push buttons act when they go down, and only with a bank in hand.
    if (button == nullptr || ! button->getToggleState() || bank == nullptr)
        return;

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

    close();
    const auto running = std::move (bank);
    if (core == nullptr || ! running->isValid())
        return;
    Sf2Import::importSubsounds (*core, *running, subsoundIndex, juce::File (path), prefixEditor.getText());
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

    importButton.setEnabled (writable && exists);
    showsBankMessage = bank != nullptr && ! bank->isValid();
    if (showsBankMessage)
        messageLabel.setText (bank->exceedsBounds() ? bank->getFailureReason() + "." : juce::String (unreadableBankMessage),
                              juce::dontSendNotification);
    else if (! writable)
        messageLabel.setText (notWritableMessage, juce::dontSendNotification);
    else
        messageLabel.setText (exists ? juce::String() : juce::String (missingFolderMessage), juce::dontSendNotification);
}

void Sf2ImportDialog::comboBoxChanged (juce::ComboBox* box)
{
    if (box == &subsoundBox)
        prefixEditor.setText (subsoundBox.getText().replace (":", "-"), true);
}
