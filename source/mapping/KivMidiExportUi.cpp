/*
 * A button that turns a drag on it into a MIDI file handed to the system's drag and drop. Pressing
 * the mouse arms one export; the first drag event after it has the provider write the current
 * zone's slice group, then passes the path to startExternalDrag or the error text to onFailure.
 * The constructor sets both hooks, and an empty one is skipped.
 */
#include "mapping/KivMidiExportUi.h"

#include "mapping/ISetMappingDataProvider.h"
#include "widgets/InfoDialog.h"

KivMidiExportUi::KivMidiExportUi (ISetMappingDataProvider* p)
    : KivTextButtonComponent ("DRAG & DROP MIDI", true), provider (p)
{
    startExternalDrag = [this] (const juce::StringArray& files) { dragThroughContainer (files); };
    onFailure = [this] (const juce::String& message) { InfoDialog::showInEditorOf (this, message); };
}

KivMidiExportUi::~KivMidiExportUi()
{
    deleteAllChildren();
}

void KivMidiExportUi::mouseDown (const juce::MouseEvent& e)
{
    exportedThisGesture = false;
    KivTextButtonComponent::mouseDown (e);
}

void KivMidiExportUi::mouseDrag (const juce::MouseEvent& e)
{
    KivTextButtonComponent::mouseDrag (e);
    if (exportedThisGesture || provider == nullptr)
        return;
    // Set before the export runs, so a failed or empty one is not repeated by the further drag
    // events of the same gesture.
    exportedThisGesture = true;

    juce::String path;
    if (const auto written = provider->createSliceMidiFile (mapping, path); written.failed())
    {
        // The user dragged and nothing came of it: say why, and offer no file.
        if (onFailure)
            onFailure (written.getErrorMessage());
        return;
    }
    if (path.isEmpty())
        return;
    if (startExternalDrag)
        startExternalDrag (juce::StringArray (path));
}

void KivMidiExportUi::dragThroughContainer (const juce::StringArray& files)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    // Needs a drag container among the parents and no drag already running in it; otherwise
    // nothing starts. The true lets the receiving program move the file instead of copying it.
    if (container != nullptr && ! container->isDragAndDropActive())
        juce::DragAndDropContainer::performExternalDragDropOfFiles (files, true, this);
}
