#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "mapping/IGetSelectedMappings.h"
#include "mapping/KeyGridZones.h"
#include "processor/KivMidiKeyboardState.h"

class IMappingRowChanged;
class KivCore;
class MappedSample;
class MappingStore;

/** One selected zone of the key grid, by its place in the layer's list, with
    the zone's keys and velocities as they were at the last press, and the
    reference bounds a drag tests its edges against. The reference velocity
    range keeps a span of at least 10 (the velocity span rule). */
struct MappingSelectionEntry
{
    MappingSelectionEntry() = default;
    MappingSelectionEntry (int zoneIndex, const MappedSample& zone);

    /** Copies the zone's values again; the reference velocity range moves from its previous values. */
    void refreshFrom (const MappedSample& zone);

    /** The velocity span rule: start = min(v, end - 10), end = max(v, start + 10), both within 0-127. */
    static int spanStart (int v, int end) { return juce::jlimit (0, 127, juce::jmin (v, end - 10)); }
    static int spanEnd (int v, int start) { return juce::jlimit (0, 127, juce::jmax (v, start + 10)); }

    int index = 0;
    int lowKey = 0, highKey = 0, rootKey = 0, velocityStart = 0, velocityEnd = 127;
    int referenceLowKey = 0, referenceHighKey = 0, referenceVelocityStart = 0, referenceVelocityEnd = 127;
};

/** The zone key grid of the mapping editor: the layer's zones as rectangles
    over the 128 keys (left to right) and velocities (0 at the bottom), above a
    keyboard strip whose top band sets the current zone's root key and whose
    note area plays notes. The user selects (click, shift/ctrl click, rubber
    band, right-click menu), moves and resizes zones with the mouse, and drops
    files, region lists and browser items onto it to make new zones.

    Zones are kept by their place in the layer's list and fetched afresh
    through the zone guard under the store lock at every use: a zone deleted
    elsewhere (a preset load, an import) is simply none. Zone fields are
    written on the message thread under the store lock.

    Thread contract: message thread, except handleNoteOn and handleNoteOff,
    which run on whatever thread feeds the keyboard state (the audio thread
    for host MIDI) with its lock held: they only store the held note and raise
    the repaint flag, both atomics, which the 200 ms timer turns into a repaint.
*/
class MappingDialogKeyComponent : public juce::Component,
                                  public KivMidiKeyboardState::Listener,
                                  public juce::FileDragAndDropTarget,
                                  public juce::TextDragAndDropTarget,
                                  public juce::DragAndDropTarget,
                                  public juce::Timer,
                                  public IGetSelectedMappings
{
public:
    static constexpr int timerIntervalMs = 200;
    static constexpr int rootBandHeight = 10;

    MappingDialogKeyComponent();
    ~MappingDialogKeyComponent() override;

    /** Wiring by the view (message thread, before the grid is used). */
    void setRowChanged (IMappingRowChanged* changed) { rowChanged = changed; }
    void setKeyboardState (KivMidiKeyboardState* state);
    void setLayer (int newLayer) { layer = newLayer; }
    void setCore (KivCore* newCore) { core = newCore; }
    void setStripHeight (int height) { stripHeight = height; }
    int getStripHeight() const { return stripHeight; }

    // IGetSelectedMappings: the zones of the entries that still exist, in selection order.
    juce::Array<MappedSample*> getSelectedMappings() override;

    /** The zone of the first entry, or none when the selection is empty or that zone has gone. */
    MappedSample* getCurrentMapping();
    MappedSample* getMappingAt (float x, float y);
    bool isInSelectedMapping (float x, float y);

    /** The selection becomes the zones given (those of the layer), in that order. */
    void selectOnly (const juce::Array<MappedSample*>& zones);
    const juce::Array<MappingSelectionEntry>& getSelection() const { return selection; }

    /** Whether two zones of the layer that hold the key (either order of low
        and high) share a velocity. Takes the store lock; message thread. */
    static bool hasOverlappingZonesAtKey (MappingStore& store, int key, int layer);

    /** The same answer for all 128 keys at once, from one walk of the layer. Caller holds the store lock. */
    static std::array<bool, 128> overlappingKeys (MappingStore& store, int layer);

    /** A move of shift keys limited so that the entry's low key, high key
        and root key all stay within 0-127. */
    static int keyShiftWithin (const MappingSelectionEntry& entry, int shift);

    /** The right-click menu's result: 1 "Select all", 2 "Deselect all". */
    void handleMenuResult (int result);

    // Geometry (pixels of this component).
    float keyWidth() const { return (float) getWidth() / 128.0f; }
    int gridHeight() const { return getHeight() - stripHeight; }
    int keyAt (float x) const { return getWidth() > 0 ? (int) (x * 128.0f / (float) getWidth()) : 0; }
    juce::Rectangle<float> zoneBounds (int low, int high, int velocityStart, int velocityEnd) const;

    bool isHeld (int key) const { return key >= 0 && key < 128 && heldNotes[(size_t) key].load (std::memory_order_relaxed) != 0; }
    /** Sets the repaint flag that the timer turns into a repaint. Any thread. */
    void requestRepaint() { raiseRepaint(); }
    bool isRepaintPending() const { return repaintFlag.load (std::memory_order_relaxed); }
    /** Zones of the layer looked at by the grid so far (for tests and diagnostics). */
    juce::int64 getZonesVisited() const { return record.getVisits(); }
    bool isDragOver() const { return dragOver; }
    int getDraggedCount() const { return draggedCount; }
    juce::Rectangle<int> getRubberBand() const { return rubberBand; }
    int getDragMode() const { return dragMode; }

    // juce::Component
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    // KivMidiKeyboardState::Listener (any thread, lock-free, no allocation)
    void handleNoteOn (KivMidiKeyboardState* source, int channel, int note, float velocity) override;
    void handleNoteOff (KivMidiKeyboardState* source, int channel, int note, float velocity) override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    /** A zone per file on consecutive keys from the key under x, up to 127;
        files left without a key are named in the editor's info box. */
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // juce::TextDragAndDropTarget
    bool isInterestedInTextDrag (const juce::String& text) override;
    void textDragEnter (const juce::String& text, int x, int y) override;
    void textDragMove (const juce::String& text, int x, int y) override;
    void textDragExit (const juce::String& text) override;
    void textDropped (const juce::String& text, int x, int y) override;

    // juce::DragAndDropTarget
    bool isInterestedInDragSource (const SourceDetails&) override { return true; }
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override { return true; }

    void timerCallback() override;

private:
    MappingStore* store() const;
    /** The zone of an entry; caller holds the store lock. */
    MappedSample* zoneOf (const MappingSelectionEntry& entry) const;
    MappedSample* currentZoneLocked() const;
    int indexOfEntry (int zoneIndex) const;
    void dragSingle (const MappingSelectionEntry& entry, MappedSample& zone, const juce::MouseEvent& e, int dk,
                     bool& changed);
    void raiseRepaint() { repaintFlag.store (true, std::memory_order_relaxed); }
    /** Reads again what may have changed (the zones appended, selected,
        current, loading or played) and repaints where it did. */
    void updateAndRepaint();
    /** The areas where what the grid draws changed since the last look;
        they are drawn again in the zones' image at the next paint. Message thread. */
    juce::RectangleList<int> takeChanges();
    /** Draws the layer's zones but the current one into the image, where it
        is stale (everywhere when it is no longer valid). */
    void drawZonesImage (float scale);
    void drawZonesSlice (int width, int gridHeight, int imageWidth, int imageHeight);
    /** Draws the zone shown for its spot, and the outlines of those under it. */
    void drawZone (juce::Graphics& g, const KeyGridZones::Shown& shown, juce::Colour background, juce::Colour text,
                   juce::Colour arc, juce::Colour outline) const;
    juce::Rectangle<int> areaOf (const KeyGridZones::Place& place) const;
    /** How many keys left of a point a zone may start and still be drawn over it. */
    int keyReach() const;
    /** Audio thread: flags the played key, moved by the layer's transpose. */
    void markHeld (int note, bool held);

    IMappingRowChanged* rowChanged = nullptr;
    juce::Array<MappingSelectionEntry> selection;
    KivMidiKeyboardState* keyboardState = nullptr;
    std::array<std::atomic<uint8_t>, 128> heldNotes {};
    std::atomic<bool> repaintFlag { false };
    bool dragOver = false;
    int dragX = 0;
    int draggedCount = 0;
    bool draggedTextCounted = false; // the dragged text's regions were counted in this drag
    KivCore* core = nullptr;
    int stripHeight = 40;
    juce::Rectangle<int> rubberBand;
    int dragMode = 0;
    int layer = 0;
    int pressedKey = 0;

    // The zones as last read, and the image of all but the current one: drawn
    // whole when the layer was reordered, resized or recoloured, else again
    // only where something changed.
    KeyGridZones record;
    juce::Image zonesImage;
    bool imageValid = false;
    bool repaintWhole = false;
    juce::RectangleList<int> staleInImage;
    std::vector<int> drawnSelected; // sorted
    std::vector<int> drawnPlaying;
    int drawnCurrent = -1;
    static constexpr int zonesPerSlice = 1500;
    static constexpr int maxAreasAppended = 64;
    int slicedUpTo = -1; // the next of sliceOrder to draw, or -1
    std::vector<KeyGridZones::Shown> sliceOrder; // what shows of a whole layer drawn in slices
    std::array<juce::uint32, 3> drawnColours {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappingDialogKeyComponent)
};
