// The mapping editor's key grid over a sliced layer of 1,000 zones (eight
// slices of a loop on every key, all velocities): one whole paint, and the
// overlap tint of its 128 keys worked out pair by pair per key, twice per key
// as a paint that asks each key twice would do, against one walk of the layer;
// and paints of 20,000 zones (a long region list dropped on the layer), with
// nothing selected and after "Select all", with the longest time another
// thread (the loader, in the program) waits for the zone store's lock meanwhile.

#include <benchmark/benchmark.h>

#include "mapping/MappingDialogKeyComponent.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "widgets/KivColourScheme.h"
#include "widgets/KivLookAndFeel.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
constexpr int layer = 1;

struct SlicedLayer
{
    explicit SlicedLayer (int zoneCount = 1000)
    {
        auto& loader = *core.getAudioDataLoader();
        loader.setLoading (true, true);
        {
            const juce::ScopedLock lock (loader.getMappingStore().getLock());
            auto& lists = loader.getMappingLists();
            lists.clearLayer (layer);
            for (int i = 0; i < zoneCount; ++i)
            {
                auto* zone = lists.addMappedSample (layer);
                zone->lowkey = zone->highkey = zone->rootkey = i % 128;
                zone->velocitystart = 0;
                zone->velocityend = 127;
            }
        }
        loader.setLoading (false, false);
        grid.setCore (&core);
        grid.setLayer (layer);
        KivColourScheme::apply (lookAndFeel, KivColourScheme::getDefaultColours());
        grid.setLookAndFeel (&lookAndFeel);
        grid.setSize (996, 200);
    }

    ~SlicedLayer() { grid.setLookAndFeel (nullptr); }

    MappingStore& store() { return core.getAudioDataLoader()->getMappingStore(); }

    juce::ScopedJuceInitialiser_GUI gui;
    KivCore core;
    KivLookAndFeel lookAndFeel;
    MappingDialogKeyComponent grid;
};

void KeyGridPaint1000Zones (benchmark::State& state)
{
    SlicedLayer rig;
    juce::Image image (juce::Image::ARGB, 996, 200, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        rig.grid.paintEntireComponent (g, false);
    }
    state.SetLabel ("one paint, overlaps from one walk");
}
BENCHMARK (KeyGridPaint1000Zones)->Unit (benchmark::kMillisecond);

void KeyGridPaintSelection (benchmark::State& state)
{
    SlicedLayer rig ((int) state.range (0));
    if (state.range (1) != 0)
        rig.grid.handleMenuResult (1); // "Select all"
    juce::Image image (juce::Image::ARGB, 996, 200, true);

    std::atomic<bool> stop { false };
    std::atomic<double> longestWaitMs { 0.0 };
    std::thread waiter ([&] {
        while (! stop.load())
        {
            const auto before = std::chrono::steady_clock::now();
            {
                const juce::ScopedLock lock (rig.store().getLock());
                const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - before;
                if (waited.count() > longestWaitMs.load())
                    longestWaitMs = waited.count();
            }
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    for (auto _ : state)
    {
        juce::Graphics g (image);
        rig.grid.paintEntireComponent (g, false);
    }
    stop = true;
    waiter.join();
    state.counters["selected"] = (double) rig.grid.getSelectedMappings().size();
    state.counters["longest_lock_wait_ms"] = longestWaitMs.load();
}
BENCHMARK (KeyGridPaintSelection)->ArgNames ({ "zones", "all_selected" })->ArgsProduct ({ { 20000 }, { 0, 1 } })->Unit (benchmark::kMillisecond);

void KeyGridOverlapsPairwisePerKey1000Zones (benchmark::State& state)
{
    SlicedLayer rig;
    int overlapping = 0;
    for (auto _ : state)
    {
        overlapping = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (int k = 0; k < 128; ++k)
                overlapping += MappingDialogKeyComponent::hasOverlappingZonesAtKey (rig.store(), k, layer) ? 1 : 0;
        benchmark::DoNotOptimize (overlapping);
    }
    state.counters["keys"] = overlapping / 2;
}
BENCHMARK (KeyGridOverlapsPairwisePerKey1000Zones)->Unit (benchmark::kMillisecond);

void KeyGridOverlapsOneWalk1000Zones (benchmark::State& state)
{
    SlicedLayer rig;
    int overlapping = 0;
    for (auto _ : state)
    {
        overlapping = 0;
        const juce::ScopedLock lock (rig.store().getLock());
        for (bool b : MappingDialogKeyComponent::overlappingKeys (rig.store(), layer))
            overlapping += b ? 1 : 0;
        benchmark::DoNotOptimize (overlapping);
    }
    state.counters["keys"] = overlapping;
}
BENCHMARK (KeyGridOverlapsOneWalk1000Zones)->Unit (benchmark::kMillisecond);
} // namespace
