/*
 * Shows where voices are playing as thin bars laid over a waveform component. The pool creates its
 * bars once as hidden children of that component, and each update then only moves, shows or hides
 * them. The bar at index i belongs to voice i, so the order in the array must not change.
 */
#include "mapping/KivPlayPosition.h"

#include "samples/MappedSample.h"
#include "widgets/KivColourIds.h"

KivPlayPosition::KivPlayPosition (juce::Component& parent) : shownIn (parent)
{
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
}

void KivPlayPosition::paint (juce::Graphics& g)
{
    const auto wave = findColour (KivColourIds::waveformColourId);
    const auto back = findColour (KivColourIds::waveformBackgroundColourId);
    g.fillAll (wave.interpolatedWith (back, 0.8f));
}

KivPlayPositionPool::~KivPlayPositionPool()
{
    // Counting down keeps the remaining indexes valid while the array shrinks.
    for (int i = markers.size(); --i >= 0;)
        markers.remove (i, true); // a component leaves its parent when deleted
}

std::unique_ptr<KivPlayPositionPool> createPlayPositionPool (juce::Component& parent)
{
    auto pool = std::make_unique<KivPlayPositionPool>();
    for (int i = 0; i < pool->markerCount; ++i)
    {
        auto* marker = pool->markers.add (new KivPlayPosition (parent));
        marker->setOpaque (true);
        parent.addChildComponent (marker);
    }
    return pool;
}

void deletePlayPositionPool (std::unique_ptr<KivPlayPositionPool>& pool)
{
    pool.reset();
}

void updatePlayPositions (KivPlayPositionPool* pool, const MappedSample* zone, int a, int b)
{
    if (pool == nullptr)
        return;

    for (int i = 0; i < pool->markers.size(); ++i)
    {
        auto* marker = pool->markers[i];
        bool show = false;
        // The order of the tests matters: the zone and the index are checked before the voice
        // arrays are read, and b > a rules out a division by zero below.
        if (zone != nullptr && b > a && i < MappedSample::numVoiceMarkers && zone->voicePlaying[(size_t) i] != 0)
        {
            const int p = zone->voicePosition[(size_t) i];
            // A voice that has not yet reached the start of the range keeps its bar hidden.
            if (p >= a)
            {
                const int width = marker->getShownIn().getWidth();
                // Linear scaling from frames to pixels: with a width of 512, a = 0, b = 1024 and p
                // = 256, x is 128.
                const int x = (int) ((double) width * (double) (p - a) * (1.0 / (double) (b - a)));
                marker->setBounds (x, 0, 2, marker->getShownIn().getHeight());
                show = true;
            }
        }
        if (marker->isVisible() != show)
            marker->setVisible (show);
    }
}
