#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "mapping/ILeaveMappingDialogCallback.h"
#include "mapping/KivPlayPosition.h"

class KivCore;
class IKivSelectFileOrPad;
class IMappingSelected;
class MappingDialog;
class MappedSample;

/** A layer's wave area (interim: the mapping editor's door, the current zone
    and the play markers; the waveform drawing and the buttons arrive with the
    layer waveform). It owns the layer's mapping editor, opens it over the
    editor's content on a click, and takes back the zone the editor showed
    when the user leaves it.

    The current zone is the entry at the current zone index of the layer's
    list, found under the store lock; an index past the list names no zone.

    Thread contract: message thread.
*/
class KivWaveAreaComponent : public juce::Component,
                             public juce::ActionListener,
                             public ILeaveMappingDialogCallback,
                             public juce::Timer
{
public:
    static constexpr int initialZoneIndex = 99;

    KivWaveAreaComponent (juce::Component* content, int layer, KivCore* core, IKivSelectFileOrPad* browserPads,
                          IMappingSelected* layerPage);
    ~KivWaveAreaComponent() override;

    /** Selects the current zone in the editor, marks the overlay open and shows
        the editor over the content (x 4 on a content at most 1010 wide, else 324). */
    void openMappingDialog();
    void leaveMappingDialog() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void actionListenerCallback (const juce::String& message) override;
    void timerCallback() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Makes the next (+1) or previous (-1) zone current, wrapping around. */
    void stepZone (int direction);

    /** The mapping editor's bounds in the content's coordinates. */
    juce::Rectangle<int> getDialogBounds() const;

    int getCurrentZoneIndex() const { return currentZoneIndex; }
    /** Sets the index under the store lock, then repaints. */
    void setCurrentZoneIndex (int index);
    int getLayer() const { return layer; }
    MappingDialog& getMappingDialog() { return *mappingDialog; }
    KivPlayPositionPool* getPlayPositionPool() const { return playPositions.get(); }
    void setLayerPage (IMappingSelected* page) { layerPage = page; }

private:
    void tellLayerPage (int index);

    std::unique_ptr<MappingDialog> mappingDialog;
    juce::Component* content = nullptr;
    KivCore* core = nullptr;
    int currentZoneIndex = initialZoneIndex;
    int layer = 0;
    std::unique_ptr<KivPlayPositionPool> playPositions;
    IKivSelectFileOrPad* browserPads = nullptr;
    IMappingSelected* layerPage = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivWaveAreaComponent)
};
