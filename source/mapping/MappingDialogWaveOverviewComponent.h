#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

#include "widgets/KivTextButtonComponent.h"

class ISetMappingDataProvider;
class MappedSample;

/** The 40 px strip under the mapping editor's waveform: the whole sample of
    the current zone as an outline, the parts outside start..end shaded, the
    loop tinted and the visible range (the frames the waveform editor shows)
    framed. It owns the visible range: drags move it, "S", "E", "LS" and "LE"
    centre it on a zone point, and the waveform editor zooms and scrolls it.

    Range rule: a range is at least 50 frames wide (narrower when the sample
    is shorter) and lies inside the sample; every change is also stored as the
    zone's view range, so each zone keeps its own zoom.

    The zone pointer is kept across events: every use first asks the provider
    whether it is still a zone of the layer (under the store lock), and a zone
    that has gone is none. The outline is built once per sample file.

    Thread contract: message thread.
*/
class MappingDialogWaveOverviewComponent : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int minimumRange = 50;
    static constexpr const char* noSampleMarker = "NoSampleLoaded!";

    explicit MappingDialogWaveOverviewComponent (ISetMappingDataProvider* provider);
    ~MappingDialogWaveOverviewComponent() override;

    /** The zone to show (kept, checked when used); the caller then sets the
        range to (0, 0) and calls updateOverview. */
    void setZone (MappedSample* zone) { zone_ = zone; }
    MappedSample* getZone() const { return zone_; }

    /** Takes the zone's remembered view range (the whole sample when unset)
        and rebuilds the outline when the sample file changed. */
    void updateOverview();

    /** Places the four jump buttons for the current width, at opacity 0.7. */
    void layoutButtons();

    int getVisibleStart() const { return visibleStart; }
    int getVisibleEnd() const { return visibleEnd; }
    /** Sets the range as it is (the reset button and the view use it). */
    void setVisibleRange (int start, int end);
    /** The range rule: start and length become a range inside the sample,
        stored as the zone's view range too. The caller holds the store lock
        and has resolved the zone; frames is its frame count. */
    void applyRange (MappedSample& zone, int start, int length);

    /** The waveform editor's zoom of the range by factor around the frame at
        the pixel, and its scroll by pixels (scaled by the zoom). No-ops
        without a zone that has frames. */
    void zoomAround (double factor, int pixel);
    void scrollBy (double pixels, bool scaleByZoom);
    /** The zoom buttons: in halves the range around its centre, out widens it. */
    void zoomStep (bool in);

    /** The waveform editor consumes this after repainting both. */
    bool isRepaintRequested() const { return repaintRequest; }
    void clearRepaintRequest() { repaintRequest = false; }

    const juce::String& getCachedSampleName() const { return cachedSampleName; }
    const juce::Path& getOutline() const { return outline; }

    KivTextButtonComponent& getJumpButton (int index) { return *jumpButtons[(size_t) index]; }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;

private:
    /** The kept zone when it is still in the layer; the caller holds the lock. */
    MappedSample* resolvedZone() const;
    /** Frame of a pixel of the waveform editor (same width as the overview). */
    int frameAtPixel (const MappedSample& zone, int x) const;
    void clampAndStore (MappedSample& zone, int s, int e, int length);

    MappedSample* zone_ = nullptr;
    std::array<std::unique_ptr<KivTextButtonComponent>, 4> jumpButtons;
    int visibleStart = 0;
    int visibleEnd = 0;
    juce::Path outline, mirroredOutline;
    juce::String cachedSampleName;
    int outlineWidth = -1; // the width the outline was built for
    ISetMappingDataProvider* provider = nullptr;
    bool repaintRequest = false;
    int dragOffset = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MappingDialogWaveOverviewComponent)
};
