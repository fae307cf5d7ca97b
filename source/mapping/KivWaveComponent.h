#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class KivCore;
class KivDisplayParemterChangedCallback;
class KivWaveAreaComponent;
class MappedSample;

/** The frame around a layer's wave area on its layer page. It owns the wave
    area, takes audio files, side-browser items and region lists dropped
    anywhere on it (into the area's current zone), shows a light frame while
    something is dragged over it, and every 100 ms repaints the wave area when
    what it shows of the current zone has changed (points, loop, file, keys,
    the layer's transpose).

    Thread contract: message thread.
*/
class KivWaveComponent : public juce::Component,
                         public juce::Button::Listener,
                         public juce::Slider::Listener,
                         public juce::FileDragAndDropTarget,
                         public juce::TextDragAndDropTarget,
                         public juce::DragAndDropTarget,
                         public juce::Timer
{
public:
    static constexpr int refreshIntervalMs = 100;

    KivWaveComponent (KivCore* core, KivDisplayParemterChangedCallback* display, int layer);
    ~KivWaveComponent() override;

    /** Takes the wave area as the only child and starts the change detection. */
    void setWaveArea (std::unique_ptr<KivWaveAreaComponent> area);
    KivWaveAreaComponent& getWaveArea() { return *waveArea; }

    /** Repaints the wave area when the current zone's shown values differ
        from the area's cache (and updates the cache); true when it did. */
    bool refreshIfChanged();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    /** The first file becomes the current zone's sample. */
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    bool isInterestedInTextDrag (const juce::String& text) override;
    void textDragEnter (const juce::String& text, int x, int y) override;
    void textDragExit (const juce::String& text) override;
    /** A region list from the current zone's root key up (key 60 without a zone). */
    void textDropped (const juce::String& text, int x, int y) override;
    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;

    bool isDragHovering() const { return dragHover; }

private:
    bool hasCurrentZone();
    void setDragHover (bool on);

    std::unique_ptr<KivWaveAreaComponent> waveArea;
    KivCore* core = nullptr;
    bool dragHover = false;
    KivDisplayParemterChangedCallback* display = nullptr; // kept for the layer's other parts
    int layer = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivWaveComponent)
};
