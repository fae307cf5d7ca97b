#include "mapping/KivMidiExportUi.h"

#include "mapping/ISetMappingDataProvider.h"

KivMidiExportUi::KivMidiExportUi (ISetMappingDataProvider* p)
    : KivTextButtonComponent ("DRAG & DROP MIDI", true), provider (p)
{
    startExternalDrag = [this] (const juce::StringArray& files) { dragThroughContainer (files); };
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
    exportedThisGesture = true;

    const auto path = provider->createSliceMidiFile (mapping);
    if (path.isEmpty())
        return;
    if (startExternalDrag)
        startExternalDrag (juce::StringArray (path));
}

void KivMidiExportUi::dragThroughContainer (const juce::StringArray& files)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container != nullptr && ! container->isDragAndDropActive())
        juce::DragAndDropContainer::performExternalDragDropOfFiles (files, true, this);
}
