/*
 * Hosts the mode buttons, the file navigation and the preview strip, and passes their requests on
 * to the editor for one target zone. The children call back into this object, which looks up the
 * selected file or the zone's mapped file and asks the editor to audition or load it. An in-zone
 * preview saves the zone's file and settings first, and switching it off puts them back, so the
 * target must not change in between. A timer keeps the play button in step with the audition.
 */
#include "browser/KivSampleBrowserComponent.h"

#include "browser/KivFileNavigation.h"
#include "browser/KivSamplePreviewComponent.h"
#include "widgets/IKivSampleBrowser.h"
#include "widgets/KivIconButtonComponent.h"

KivSampleBrowserComponent::KivSampleBrowserComponent (IKivSampleBrowser& e, BatchedActionBroadcaster& b)
    : editor (e), broadcaster (b)
{
    navigation = std::make_unique<KivFileNavigation> (editor, *this);
    addAndMakeVisible (*navigation);

    preview = std::make_unique<KivSamplePreviewComponent> (*this, editor);
    addAndMakeVisible (*preview);

    presetsButton.setRadioGroupId (1);
    samplesButton.setRadioGroupId (1);
    presetsButton.onClick = [this] { modeButtonClicked (true); };
    samplesButton.onClick = [this] { modeButtonClicked (false); };
    addAndMakeVisible (presetsButton);
    addAndMakeVisible (samplesButton);
    // The synchronous notification runs modeButtonClicked (false) right here, which lists the
    // first folder. It uses both child components, so they and the onClick handlers have to be set
    // up before it.
    samplesButton.setToggleState (true, juce::sendNotificationSync);

    broadcaster.addActionListener (this);
    setWantsKeyboardFocus (false);
    startTimer (200);
}

KivSampleBrowserComponent::~KivSampleBrowserComponent()
{
    // Timer and broadcaster callbacks use preview, so both sources are cut off before the children
    // go.
    stopTimer();
    broadcaster.removeActionListener (this);
    preview.reset();
    navigation.reset();
}

void KivSampleBrowserComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    const int a = w / 2;
    presetsButton.setBounds (2, 2, a, 26);
    samplesButton.setBounds (a + 4, 2, a, 26);
    navigation->setBounds (0, 36, w, juce::jmax (0, h - 36));
    preview->setBounds (0, h - 38, w, 40);
}

void KivSampleBrowserComponent::modeButtonClicked (bool presets)
{
    preview->stopPreview();
    preview->setVisible (! presets);
    auto& button = presets ? presetsButton : samplesButton;
    // In a radio group the button going off is notified first, so a switch of mode runs this
    // twice: once for the button now off, which ends here, and once for the one now on, which
    // leaves the strip's final visibility and reloads the list.
    if (! button.getToggleState())
        return;
    navigation->setMode (presets ? KivFileNavigation::presetsMode : KivFileNavigation::samplesMode);
    navigation->getSearchBox().setText ({}, false);
    navigation->loadFavorites();
    navigation->changeDirectory (juce::File (navigation->getCurrentFolder()), {});
    navigation->resized();
}

void KivSampleBrowserComponent::timerCallback()
{
    // An audition can end by itself; this poll, five times a second, then switches play off.
    if (! editor.isAuditioning())
        stopPreview();
}

void KivSampleBrowserComponent::actionListenerCallback (const juce::String& message)
{
    if (message == "DisablePreview")
    {
        ++disablePreviewCount;
        preview->stopPreview();
    }
}

//==============================================================================
void KivSampleBrowserComponent::selectFile (const juce::File& file)
{
    rememberedFile = file.getFullPathName();
    samplesButton.setToggleState (true, juce::sendNotificationSync);
    navigation->changeDirectory (file.getParentDirectory(), file);
}

void KivSampleBrowserComponent::selectPad (int row, int column)
{
    if (row == targetRow && column == targetColumn)
        return;
    // The preview is undone while the target still names the old zone; later, the saved file would
    // land in the new one.
    setLoadToPad (false);
    targetRow = row;
    targetColumn = column;
}

//==============================================================================
void KivSampleBrowserComponent::loadFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return;
    auto& previewButton = preview->getPreviewButton();
    // stopPreview clears the toggle and forgets the saved file, so the old sample is not restored
    // over the new one. Switching the toggle back on starts a fresh preview.
    const bool wasOn = previewButton.getToggleState();
    preview->stopPreview();
    editor.loadFile (file.getFullPathName(), targetRow, targetColumn, true);
    if (wasOn)
        previewButton.setToggleState (true, juce::sendNotificationSync);
}

void KivSampleBrowserComponent::openFile (const juce::File& file)
{
    if (file.getFileExtension().equalsIgnoreCase (".kivsmpl") || file.isDirectory())
        return;
    if (preview->getPreviewButton().getToggleState())
    {
        // A file saved earlier is kept, so after several samples in a row the zone still gets back
        // the one it had at the start.
        preview->setPreviewFile (juce::File (editor.getMappedFileName (targetRow, targetColumn)));
        if (file.getFullPathName().isNotEmpty())
            editor.loadFile (file.getFullPathName(), targetRow, targetColumn, true);
    }
    if (preview->getAutoPreviewButton().getToggleState())
        restartPreview();
}

void KivSampleBrowserComponent::restartPreview()
{
    auto& play = preview->getPlayButton();
    // Setting a toggle to the state it already has sends nothing, so play goes off first; going on
    // again then starts the selected file.
    play.setToggleState (false, juce::sendNotificationSync);
    play.setToggleState (true, juce::sendNotificationSync);
}

//==============================================================================
void KivSampleBrowserComponent::playSample (double volume)
{
    const auto file = navigation->getFileList().getSelectedFile();
    if (file.getFullPathName().isNotEmpty() && file.existsAsFile())
        editor.auditionFile (file.getFullPathName(), targetRow, (float) volume, 0, 0);
}

void KivSampleBrowserComponent::stopSample()
{
    editor.stopAudition();
}

void KivSampleBrowserComponent::setLoadToPad (bool on)
{
    if (on)
    {
        // The zone's own file and settings are saved before anything is
        // queued for it: a quick load could otherwise replace the zone's file
        // first, and switching off would restore the wrong one.
        preview->setPreviewFile (juce::File (editor.getMappedFileName (targetRow, targetColumn)));
        if (rememberedFile.isNotEmpty())
            editor.loadFile (rememberedFile, targetRow, targetColumn, true);
        return;
    }
    // Taken out before stopPreview, which would erase it. With kick.wav saved and snare.wav on
    // trial, switching off pastes the saved settings and loads kick.wav again.
    const auto saved = preview->takeSavedZoneFile();
    preview->stopPreview();
    if (saved.isNotEmpty())
    {
        pastePad();
        editor.loadFile (saved, targetRow, targetColumn, false);
    }
}

void KivSampleBrowserComponent::copyPad()
{
    editor.copyMapping (targetRow, targetColumn);
}

void KivSampleBrowserComponent::pastePad()
{
    editor.pasteMapping (targetRow, targetColumn);
}

void KivSampleBrowserComponent::stopPreview()
{
    // Silent, because a notification would call stopSample through the button's onClick.
    preview->getPlayButton().setToggleState (false, juce::dontSendNotification);
}
