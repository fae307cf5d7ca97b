#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MappedSample;

/** A thin marker over a waveform where one voice plays the shown zone.
    Thread contract: message thread. */
class KivPlayPosition : public juce::Component
{
public:
    explicit KivPlayPosition (juce::Component& shownIn);

    /** Fills the marker with the waveform colour 80 % of the way to the waveform background. */
    void paint (juce::Graphics& g) override;

    juce::Component& getShownIn() const { return shownIn; }

private:
    juce::Component& shownIn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivPlayPosition)
};

/** One marker per voice of the sound engine, hidden children of one waveform
    component. Deleting the pool removes and deletes the markers, the last first.
    Thread contract: message thread. */
struct KivPlayPositionPool
{
    static constexpr int numMarkers = 12;

    KivPlayPositionPool() = default;
    ~KivPlayPositionPool();

    int markerCount = numMarkers;
    juce::OwnedArray<KivPlayPosition> markers;

    JUCE_DECLARE_NON_COPYABLE (KivPlayPositionPool)
};

/** The pool of 12 opaque markers, each a hidden child of parent. */
std::unique_ptr<KivPlayPositionPool> createPlayPositionPool (juce::Component& parent);

/** Deletes the pool (markers last to first); null is ignored. */
void deletePlayPositionPool (std::unique_ptr<KivPlayPositionPool>& pool);

/** Shows the marker of every voice that plays the zone at its position within
    the frames rangeStart..rangeEnd of the parent's width (2 px wide, full
    height); hides the others, and all of them without a zone or with an empty
    range. The playing flags and positions are the engine's, read lock-free;
    the caller holds the store lock so the zone stays. Message thread. */
void updatePlayPositions (KivPlayPositionPool* pool, const MappedSample* zone, int rangeStart, int rangeEnd);
