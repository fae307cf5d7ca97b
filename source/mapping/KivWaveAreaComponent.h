#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "mapping/ILeaveMappingDialogCallback.h"
#include "mapping/KivPlayPosition.h"
#include "widgets/KivArrowButtonComponent.h"
#include "widgets/KivTextButtonComponent.h"

class KivCore;
class IKivSelectFileOrPad;
class IMappingSelected;
class MappingDialog;
class MappedSample;
class PresetBrowser;

/** A layer's wave area on its layer page: the current zone's whole sample
    with its start-end region, loop band and cross-fade, the zone's root, low
    and high key and the sample's name, and seven buttons (previous/next zone,
    previous/next file of the sample's folder, PLAY, ROM and "..." with
    "Export SFZ..."). A click anywhere else opens the layer's mapping editor,
    which the area owns; leaving it makes the zone the editor showed current.

    The current zone is the entry at the current zone index of the layer's
    list, found under the store lock; an index past the list names no zone.
    The first message of the loader brings the start index (99) into range.

    Thread contract: message thread.
*/
class KivWaveAreaComponent : public juce::Component,
                             public juce::Button::Listener,
                             public juce::ActionListener,
                             public ILeaveMappingDialogCallback,
                             public juce::Timer
{
public:
    static constexpr int initialZoneIndex = 99;

    /** What the wave area last showed, compared by the layer's waveform view
        to repaint only when it changes. Starts with values no zone has. */
    struct ShownZone
    {
        juce::String filePath;
        double start = -1.0, end = -1.0;
        int loopStart = -1, loopEnd = -1;
        bool loopOn = false;
        int transpose = -1;
        double keySum = 0.0;
    };

    KivWaveAreaComponent (juce::Component* content, int layer, KivCore* core, IKivSelectFileOrPad* browserPads,
                          IMappingSelected* layerPage);
    ~KivWaveAreaComponent() override;

    /** Selects the current zone in the editor, marks the overlay open and shows
        the editor over the content (x 4 on a content at most 1010 wide, else 324). */
    void openMappingDialog();
    void leaveMappingDialog() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void buttonClicked (juce::Button* button) override;
    void actionListenerCallback (const juce::String& message) override;
    void timerCallback() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Makes the next (+1) or previous (-1) zone current, wrapping around. */
    void stepZone (int direction);

    /** The ROM menu's answer: 1-5 put "Saw", "Rect", "Pulse", "Sine" or
        "Noise" into the zone current now; 0 or less (dismissed) does nothing. */
    void builtInWaveformChosen (int result);
    /** The "..." menu's answer: a positive one exports the layer as SFZ. */
    void moreMenuChosen (int result);

    /** The mapping editor's bounds in the content's coordinates. */
    juce::Rectangle<int> getDialogBounds() const;

    /** The text of the key line, "ROOT: C3  LOW: C-1  HIGH: G7" for the
        zone's keys moved by the layer's transpose. */
    juce::String keyText (const MappedSample& zone) const;

    /** The message shown instead of a waveform ("NO MAPPING AVAILABLE",
        "LOADING..." with the path, a missing file's name with its status,
        "NO SAMPLE"), or nothing when the current zone's sample is drawn. */
    juce::StringArray getShownMessage();

    int getCurrentZoneIndex() const { return currentZoneIndex; }
    /** Sets the index under the store lock, then repaints. */
    void setCurrentZoneIndex (int index);
    int getLayer() const { return layer; }
    MappingDialog& getMappingDialog() { return *mappingDialog; }
    PresetBrowser& getPresetBrowser() { return *presetBrowser; }
    KivPlayPositionPool* getPlayPositionPool() const { return playPositions.get(); }
    void setLayerPage (IMappingSelected* page) { layerPage = page; }

    KivArrowButtonComponent& getPreviousFileButton() { return previousFileButton; }
    KivArrowButtonComponent& getNextFileButton() { return nextFileButton; }
    KivArrowButtonComponent& getPreviousZoneButton() { return previousZoneButton; }
    KivArrowButtonComponent& getNextZoneButton() { return nextZoneButton; }
    KivTextButtonComponent& getRomButton() { return romButton; }
    KivTextButtonComponent& getMoreButton() { return moreButton; }
    KivTextButtonComponent& getPlayButton() { return playButton; }

    /** The layer waveform view's change-detection cache. */
    ShownZone shown;

private:
    void tellLayerPage (int index);
    /** The message for the zone (null: none); empty when it has a sample to draw. Caller holds the store lock. */
    static juce::StringArray messageFor (const MappedSample* zone);
    void drawMessage (juce::Graphics& g, const juce::String& line1, const juce::String& line2);
    void drawWaveTrace (juce::Graphics& g, const juce::Path& trace, float endX, juce::Colour colour, bool detailMode);
    void paintZone (juce::Graphics& g, const MappedSample& zone);
    int octaveOffset() const;

    KivArrowButtonComponent previousFileButton { "previous file" };
    KivArrowButtonComponent nextFileButton { "next file" };
    KivArrowButtonComponent previousZoneButton { "previous zone" };
    KivArrowButtonComponent nextZoneButton { "next zone" };
    KivTextButtonComponent romButton { "ROM", true };
    KivTextButtonComponent moreButton { "...", true };
    KivTextButtonComponent playButton { "PLAY", true };
    std::unique_ptr<MappingDialog> mappingDialog;
    juce::Component* content = nullptr;
    KivCore* core = nullptr;
    std::unique_ptr<PresetBrowser> presetBrowser;
    int currentZoneIndex = initialZoneIndex;
    int layer = 0;
    std::unique_ptr<KivPlayPositionPool> playPositions;
    IKivSelectFileOrPad* browserPads = nullptr;
    IMappingSelected* layerPage = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivWaveAreaComponent)
};
