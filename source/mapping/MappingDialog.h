#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "mapping/ISetMappingDataProvider.h"
#include "mapping/MappingDialogViewComponent.h"
#include "mapping/SaveSampleUtility.h"
#include "processor/KivMidiKeyboardState.h"
#include "widgets/KivArrowButtonComponent.h"
#include "widgets/KivTextButtonComponent.h"

class ILeaveMappingDialogCallback;
class IKivSelectFileOrPad;
class KivAudioDataLoader;
class KivCore;
class MappingStore;
class StartedLayerKeys;

/** One layer's mapping editor: the overlay in which the user edits the zones
    of layer A-D, and the one place where they are created, deleted, reloaded,
    sliced, trimmed and auditioned (ISetMappingDataProvider, asked by the parts
    of its body). Its button row closes it, adds, copies and deletes zones,
    switches to another layer's editor, steps samples, puts a built-in
    waveform in and shows the zone's file in the side browser.

    Every operation resolves its zone through the zone guard: zones may vanish
    between events (preset loads, imports, drops, paste), and one that has
    gone is treated as none. Zone lists change inside the loading gate with
    voices reset; single fields under the store lock. Zones are deleted in
    an edit's turn on the loader, behind the loads queued before (the dialog
    never waits for the loader).

    MIDI MAP SELECT: with it on, a played note selects, 100 ms later, the zone
    it reaches: the zone of the key the layer's voice looked up (the layer's
    transpose with that voice's matrix offset), or of the note moved by the
    transpose setting when no voice started it. The note arrives on the audio thread (or the message thread
    for the on-screen keyboard), where the dialog only stores it in atomics
    and raises a flag; a message-thread timer picks the flag up and runs the
    100 ms one-shot.

    Thread contract: message thread, except handleNoteOn (any thread, lock-free,
    no allocation).
*/
class MappingDialog : public juce::Component,
                      public juce::Button::Listener,
                      public ISetMappingDataProvider,
                      public KivMidiKeyboardState::Listener,
                      public juce::Timer,
                      public juce::ActionListener
{
public:
    static constexpr int selectDelayMs = 100;
    static constexpr int selectPollMs = 20;

    MappingDialog (juce::Component* owner, ILeaveMappingDialogCallback* leaveCallback, KivCore* core, int layer,
                   IKivSelectFileOrPad* browser);
    ~MappingDialog() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    // KivMidiKeyboardState::Listener
    void handleNoteOn (KivMidiKeyboardState* source, int channel, int note, float velocity) override;
    void handleNoteOff (KivMidiKeyboardState*, int, int, float) override {}

    void timerCallback() override;
    void actionListenerCallback (const juce::String& message) override;

    // ISetMappingDataProvider
    void reloadMappingSample (MappedSample* zone) override;
    void saveMappingSampleAs (MappedSample& zone) override;
    void loadMappingSample (MappedSample* zone) override;
    void loadFileIntoMapping (const juce::String& path, MappedSample* zone) override;
    void addMappingsFromText (const juce::String& text, int firstKey, MappedSample* target) override;
    void loadMappings (const juce::Array<MappedSample*>& zones) override;
    void replaceMappingSample (const juce::String& builtInName, MappedSample* zone) override;
    void deleteMapping (MappedSample* zone) override;
    void stepMappingSample (MappedSample* zone, int direction) override;
    void updateTitle() override;
    void addSliceAt (MappedSample* zone, int frame) override;
    void getSliceGroup (MappedSample* zone, juce::Array<MappedSample*>& result) override;
    void setMappingStartOrEnd (MappedSample* zone, int frame, bool isStart, bool snapToZeroCrossing) override;
    void selectSliceAt (MappedSample* zone, int frame) override;
    juce::Result createSliceMidiFile (MappedSample* zone, juce::String& path) override;
    void auditionMappingFrom (MappedSample* zone, int frame) override;
    void setAuditionMapping (MappedSample* zone) override;
    void setMidiMapSelect (bool on) override;
    juce::CriticalSection& getMappingLock() override;
    bool isMappingInCurrentLayer (const MappedSample* zone) override;
    void mappingKeysChanged() override;
    bool isMappingLoaded (const MappedSample* zone) override;
    bool isSingleVoiceSounding() override;

    /** Shows the layer's zones again: the current zone when it is still there,
        else the first; the detail panel names keys with the octave setting. */
    void refreshView (int octaveSetting);

    /** A copy of the zone (settings and file) on the key above its high key
        (the zone moves to key 60 first when it reaches 127); the copy becomes
        current. Null when the zone is not in the layer. */
    MappedSample* duplicateMappingToNextKey (MappedSample& zone);

    /** DELETE: the zones of this layer among them go, in turn behind the loads
        already queued (the editor does not wait); the view refreshes once they
        have gone. When a preset load, an import or a reload of every sample
        comes first, zones still there are kept and the info box says why. */
    void deleteMappings (const juce::Array<MappedSample*>& zones);
    static constexpr const char* deleteNotMadeMessage = "The zones were not deleted: a preset or import came first.";

    /** SLICE: the zone's part from frame on becomes a new slice on a key of
        its own (see MappingStore::keysForNewSlice) and current; a cut outside
        the zone, on its start or at its end changes nothing. When the slices
        of the zone's file would go past key 127 nothing changes and the info
        box says so. Works the same while loads into the zones are queued. */
    static constexpr const char* noKeyForSliceMessage =
        "No key is left for another slice: the slices of this sample would go past key 127.";

    /** BACK: leaves the editor (also the audition and the body's timers). */
    void closeDialog();

    /** The octave setting as stored, limited to the names that exist. */
    int getOctaveSetting() const;

    int getLayer() const { return layer; }
    bool isMidiMapSelectOn() const { return midiMapSelect.load(); }
    const juce::String& getTitle() const { return title; }
    /** Where the title is drawn. */
    juce::Rectangle<int> getTitleArea() const;
    MappingDialogViewComponent& getView() { return *view; }
    SaveSampleUtility& getSaveUtility() { return *saveUtility; }
    KivTextButtonComponent& getBackButton() { return backButton; }
    KivTextButtonComponent& getAddButton() { return addButton; }
    KivTextButtonComponent& getCopyButton() { return copyButton; }
    KivTextButtonComponent& getDeleteButton() { return deleteButton; }
    KivTextButtonComponent& getLayerButton (int l) { return *layerButtons[(size_t) l]; }
    KivTextButtonComponent& getRomButton() { return romButton; }
    KivArrowButtonComponent& getPreviousButton() { return previousButton; }
    KivArrowButtonComponent& getNextButton() { return nextButton; }
    KivTextButtonComponent& getBrowserButton() { return browserButton; }

    /** Where slice MIDI files are written: the temporary folder (tests change it). */
    juce::File midiExportFolder;

private:
    const StartedLayerKeys& startedKeys() const;

    struct SelectPoll : juce::Timer
    {
        explicit SelectPoll (MappingDialog& d) : dialog (d) {}
        void timerCallback() override { dialog.takeSelectRequest(); }
        MappingDialog& dialog;
    };

    KivAudioDataLoader& loader() const;
    MappingStore& store() const;
    /** The view's current zone when it is still in the layer; caller holds the store lock. */
    MappedSample* currentZone() const;
    /** The copy made inside the gate, under the store lock; shape, when
        given, finishes the zone and the copy before the copy's load is queued. */
    MappedSample* duplicate (MappedSample& zone, bool queueLoad,
                             const std::function<void (MappedSample& zone, MappedSample& copy)>& shape = {});
    void addZone();
    void showRomMenu();
    void switchToLayer (int otherLayer);
    void takeSelectRequest();
    void refreshAfterChange();

    std::unique_ptr<MappingDialogViewComponent> view;
    std::unique_ptr<SaveSampleUtility> saveUtility;
    KivTextButtonComponent backButton { "BACK >>", true };
    KivTextButtonComponent addButton { "ADD", true };
    KivTextButtonComponent copyButton { "COPY", true };
    KivTextButtonComponent deleteButton { "DELETE", true };
    std::array<std::unique_ptr<KivTextButtonComponent>, 4> layerButtons;
    juce::String title;
    KivTextButtonComponent romButton { "ROM", true };
    KivArrowButtonComponent previousButton { "previous" };
    KivArrowButtonComponent nextButton { "next" };
    KivTextButtonComponent browserButton { "<--", true };
    juce::Component* owner = nullptr;
    ILeaveMappingDialogCallback* leaveCallback = nullptr;
    KivCore* core = nullptr;
    std::atomic<bool> midiMapSelect { false };
    int layer = 0;
    IKivSelectFileOrPad* browser = nullptr;
    bool selectPending = false;
    int selectNote = 60;     // as played
    int selectKey = 60;      // moved by the layer's transpose setting
    int selectVelocity = 127;
    uint32_t selectStartCount = 0;

    // Written by handleNoteOn on the feeding thread, taken by the poll.
    std::atomic<int> requestedNote { 60 };
    std::atomic<int> requestedKey { 60 };
    std::atomic<int> requestedVelocity { 127 };
    std::atomic<uint32_t> requestedStartCount { 0 };
    std::atomic<bool> requestRaised { false };
    SelectPoll selectPoll { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappingDialog)
};
