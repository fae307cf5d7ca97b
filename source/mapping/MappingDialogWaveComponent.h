#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "mapping/KivMidiExportUi.h"
#include "mapping/KivPlayPosition.h"
#include "mapping/WaveCoordinates.h"
#include "samples/MappedSample.h"
#include "widgets/KivTextButtonComponent.h"

class ISetMappingDataProvider;
class MappingDialogWaveOverviewComponent;
class PooledSampleData;

/** The mapping editor's waveform: the current zone's sample over the
    overview's visible range with start, end, loop, attack and release
    markers, the loop region and cross-fade, the slices of a sliced zone and
    where the voices play it. The user drags the markers, slices the zone by
    clicking ("SLICE"), zooms and scrolls (buttons, wheel, dragging the view),
    auditions from a clicked frame, snaps points to zero crossings ("SNAP X")
    or to the loop points (a menu on a built-in waveform's start or end),
    saves a copy of the sample under a new name (a menu on a loaded sample),
    and drops files, browser rows or region lists onto the zone.

    Zone changes go through the mapping dialog (ISetMappingDataProvider) or
    write the zone's points directly, always under the store lock. The zone
    pointers kept here (the current zone, the zone of a press) are checked
    against the layer before every use: a preset load, program change or
    import may have deleted them, and a zone that has gone shows "No Mapping
    Available".

    Events only raise the repaint pending flag; a 48 ms timer (running while
    the mapping dialog is open) turns it into one repaint of the waveform and
    the overview, and places the play markers.

    Thread contract: message thread. The engine writes the zones' playing
    flags and positions; they are read here as single relaxed words.
*/
class MappingDialogWaveComponent : public juce::Component,
                                   public juce::Button::Listener,
                                   public juce::FileDragAndDropTarget,
                                   public juce::TextDragAndDropTarget,
                                   public juce::DragAndDropTarget,
                                   public juce::Timer
{
public:
    static constexpr int timerIntervalMs = 48;
    static constexpr int editorHeight = 320;
    static constexpr float maximumVerticalZoom = 10.0f;
    static constexpr const char* saveItemText = "Save and use Sample...";

    MappingDialogWaveComponent (ISetMappingDataProvider* provider, MappingDialogWaveOverviewComponent* overview);
    ~MappingDialogWaveComponent() override;

    /** The zone to show (set by the view on every zone change): clears the
        drag hover, raises the repaint flag and enables the editor when non-null. */
    void setCurrentZone (MappedSample* zone);
    MappedSample* getCurrentZone() const { return currentZone; }

    /** The waveform is drawn again whole at the next tick, also where what
        changed is nothing its record of what it drew holds (a sample
        reloaded into the same memory): for the loader's messages. */
    void redrawWhole()
    {
        waveImageValid = false;
        repaintPending = true;
    }

    /** Places the eleven buttons for the current width, at opacity 0.7. */
    void layoutButtons();

    // Coordinates for the overview's zone and range at the current width.
    WaveCoordinates coordinates() const;
    int frameAtPixel (int x) const { return coordinates().frameAtPixel (x); }
    int pixelAtFrame (int frame) const { return coordinates().pixelAtFrame (frame); }
    /** Whether the frame under x lies strictly between the zone's start and end. */
    bool isInsideZone (int x) const;
    /** A marker's handle box (20 x 35, beside the line on the given side, in
        the start/end row or the loop row), or within 3 px of its line. */
    bool hitsMarker (int markerFrame, bool loopRow, bool leftSide, int x, int y) const;
    /** Within 3 px of the attack (or release) point, 69 <= y < 92. */
    bool hitsFadeHandle (bool isAttack, int x, int y) const;

    float getVerticalZoom() const { return verticalZoom; }
    bool isDragHovering() const { return dragHover; }
    bool isRepaintPending() const { return repaintPending; }
    int getSliceHoverPosition() const { return sliceHover; }

    KivTextButtonComponent& getHorizontalZoomIn() { return horizontalZoomIn; }
    KivTextButtonComponent& getHorizontalReset() { return horizontalReset; }
    KivTextButtonComponent& getHorizontalZoomOut() { return horizontalZoomOut; }
    KivTextButtonComponent& getVerticalZoomIn() { return verticalZoomIn; }
    KivTextButtonComponent& getVerticalReset() { return verticalReset; }
    KivTextButtonComponent& getVerticalZoomOut() { return verticalZoomOut; }
    KivTextButtonComponent& getSliceToggle() { return sliceToggle; }
    KivTextButtonComponent& getSnapToggle() { return snapToggle; }
    KivTextButtonComponent& getMidiMapToggle() { return midiMapToggle; }
    KivTextButtonComponent& getLoopLinkToggle() { return loopLinkToggle; }
    KivMidiExportUi& getMidiExport() { return midiExport; }
    KivPlayPositionPool* getPlayPositionPool() const { return playPositions.get(); }

    /** Answers a snap menu: 1 start = loop start, 2 start = loop end, 3 end =
        loop start, 4 end = loop end, through the provider's setMappingStartOrEnd
        (start before end, a frame apart); nothing when the editor or its zone
        has gone. */
    static void snapMarkerToLoopPoint (int result, juce::Component::SafePointer<MappingDialogWaveComponent> editor);

    /** Shows a popup menu and calls back with the chosen id (0 when dismissed);
        asynchronous, replaceable for tests. */
    std::function<void (juce::PopupMenu, juce::PopupMenu::Options, std::function<void (int)>)> showMenu;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    bool isInterestedInTextDrag (const juce::String& text) override;
    void textDragEnter (const juce::String& text, int x, int y) override;
    void textDragExit (const juce::String& text) override;
    void textDropped (const juce::String& text, int x, int y) override;
    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;

    void timerCallback() override;

private:
    /** The kept pointer when it is still a zone of the layer; caller holds the lock. */
    MappedSample* resolve (MappedSample* kept) const;
    MappedSample* resolvedZone() const { return resolve (currentZone); }
    /** The zone the coordinates and hit tests measure: the press's, else the
        shown one, whichever is still in the layer (a press may outlive its zone). */
    const MappedSample* workedZone() const;
    /** Everything the waveform's drawing reads: the image is drawn again
        when any of it differs from what it was drawn with. Caller holds the lock. */
    struct DrawnState
    {
        int width = 0, height = 0;
        std::vector<juce::uint32> colours;
        WaveCoordinates view;
        float verticalZoom = 1.0f;
        std::array<bool, 6> flags {};
        int sliceHover = -1;
        const MappedSample* zone = nullptr;
        bool loading = false;
        juce::String url, status;
        const PooledSampleData* data = nullptr;
        int frames = 0;
        std::array<int, 8> points {};
        std::array<float, 4> shape {};
        std::vector<int> slices;

        bool operator== (const DrawnState& other) const;
    };
    DrawnState drawnState() const;
    /** The waveform, markers, fades, slices and texts, as paint shows them. */
    void drawWave (juce::Graphics& g);

    void setHover (bool on);
    void drawMessage (juce::Graphics& g, const juce::String& line1, const juce::String& line2);
    void drawMarkerHandle (juce::Graphics& g, const juce::String& label, int x, bool loopRow, bool leftSide);
    void dragMarker (MappedSample& zone, const juce::MouseEvent& e);
    bool hitsFadeHandle (const MappedSample& zone, bool isAttack, int x, int y) const;

    std::unique_ptr<KivPlayPositionPool> playPositions;
    KivTextButtonComponent horizontalZoomIn { "+", true };
    KivTextButtonComponent horizontalReset { "H", true };
    KivTextButtonComponent horizontalZoomOut { "-", true };
    KivTextButtonComponent verticalZoomIn { "+", true };
    KivTextButtonComponent verticalReset { "V", true };
    KivTextButtonComponent verticalZoomOut { "-", true };
    KivTextButtonComponent sliceToggle { "SLICE", false };
    KivTextButtonComponent snapToggle { "SNAP X", false };
    KivTextButtonComponent midiMapToggle { "MIDI MAP SELECT", false };
    KivTextButtonComponent loopLinkToggle { "LOOP LINK", false };
    KivMidiExportUi midiExport;
    MappedSample* currentZone = nullptr;
    float verticalZoom = 1.0f;
    int sliceHover = -1;
    ISetMappingDataProvider* provider = nullptr;
    bool dragHover = false;
    MappedSample lastSeen;
    double panOrigin = 0.0;
    MappingDialogWaveOverviewComponent* overview = nullptr;
    bool repaintPending = false;
    bool startGrabbed = false, endGrabbed = false, loopStartGrabbed = false, loopEndGrabbed = false;
    bool attackGrabbed = false, releaseGrabbed = false;
    MappedSample dragSnapshot;
    // The zone a press works on: the current zone, or the zone that a SLICE
    // click just cut (its new end follows the drag).
    MappedSample* pressZone = nullptr;
    bool pressOpenedMenu = false;
    juce::Image waveImage;
    DrawnState drawn;
    bool waveImageValid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappingDialogWaveComponent)
};
