#pragma once

#include <functional>

#include "widgets/KivTextButtonComponent.h"

class ISetMappingDataProvider;
class MappedSample;

/** The "DRAG & DROP MIDI" button: dragging it writes the shown zone's slices
    as a MIDI file and drags that file out of the editor (into the host).

    One drag gesture writes one file: the first drag event after the press
    writes it and starts the operating system's drag; a zone that is not a
    slice, or a file that could not be written, starts nothing. Why a file
    could not be written is told once per gesture (onFailure).

    Thread contract: message thread.
*/
class KivMidiExportUi : public KivTextButtonComponent
{
public:
    explicit KivMidiExportUi (ISetMappingDataProvider* provider);
    ~KivMidiExportUi() override;

    /** The zone to export (the view's current zone); kept, checked when used. */
    void setMapping (MappedSample* zone) { mapping = zone; }
    MappedSample* getMapping() const { return mapping; }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    /** Starts the external drag of the files; the enclosing drag-and-drop
        container's by default, replaceable for tests. */
    std::function<void (const juce::StringArray&)> startExternalDrag;

    /** Told why the file could not be written; by default shown in the info
        box of the editor that holds the button. */
    std::function<void (const juce::String& message)> onFailure;

private:
    void dragThroughContainer (const juce::StringArray& files);

    ISetMappingDataProvider* provider = nullptr;
    MappedSample* mapping = nullptr;
    bool exportedThisGesture = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMidiExportUi)
};
