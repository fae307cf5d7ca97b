// The mapping editor's waveform: one paint of a 10-minute 48 kHz stereo zone
// at full view (peak traces) and at one frame per pixel (detail traces), and
// the overview's outline update of that sample.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "mapping/KivWaveAreaComponent.h"
#include "mapping/MappingDialog.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "samples/PooledSampleData.h"

namespace
{
// 28,800,000 frames. As interleaved stereo floats that is 57,600,000 values, about 230 MB, held
// for as long as one fixture lives.
constexpr int tenMinutesFrames = 10 * 60 * 48000;

// Builds a core and the wave area over it, maps one synthetic zone straight into the loader's
// lists without decoding a file, and selects it so that the wave editor and the overview have
// something to draw. It needs JUCE's GUI initialised first.
struct WaveformBench
{
    WaveformBench()
    {
        auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("kiv-bench-home-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        // HOME has to change before the core is constructed, so that anything it looks up there
        // lands in this new, empty folder.
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        core = std::make_unique<KivCore>();
        content.setSize (1330, 720);
        area = std::make_unique<KivWaveAreaComponent> (&content, layer, core.get(), nullptr, nullptr);

        data = new PooledSampleData ("bench.wav");
        auto* values = data->allocateValues (2 * (size_t) tenMinutesFrames);
        for (int f = 0; f < tenMinutesFrames; ++f)
        {
            // A fast sine of about 203 frames per cycle under a slow one of about 628,000, so the
            // peaks swell and fade some 90 times across the full view instead of forming a solid
            // block.
            const float v = 0.6f * (float) std::sin (f * 0.031) * (float) std::sin (f * 1.0e-5);
            values[2 * (size_t) f] = v;
            values[2 * (size_t) f + 1] = -v;
        }
        data->writeWrapValues();

        auto& loader = *core->getAudioDataLoader();
        loader.setLoading (true, true);
        {
            // The lock covers the whole setup of the zone, and its scope ends before loading is
            // switched off below.
            const juce::ScopedLock lock (loader.getMappingStore().getLock());
            zone = loader.getMappingLists().addMappedSample (layer);
            zone->sampleData = data.get();
            zone->frameCount = tenMinutesFrames;
            zone->url = "/bench/ten-minutes.wav";
            // Playback is trimmed by one second at each end, and the loop, frames 7,200,000 to
            // 14,400,000, lies inside that range.
            zone->startsample = 48000;
            zone->endsample = tenMinutesFrames - 48000;
            zone->loopenabled = 1;
            zone->loopstartsample = tenMinutesFrames / 4;
            zone->loopendsample = tenMinutesFrames / 2;
            zone->fadeinsamples = 0.1f;
            zone->attack = 0.1f;
            zone->release = 0.1f;
        }
        loader.setLoading (false, false);

        auto& dialog = area->getMappingDialog();
        // The benchmarks take the image size and the visible range from the laid-out wave editor,
        // so the bounds must be set first.
        dialog.setBounds (0, 0, 1004, 682);
        dialog.getView().selectMapping (zone);
    }

    ~WaveformBench()
    {
        // The area was given a raw pointer to the core, so it goes first.
        area.reset();
        core.reset();
    }

    MappingDialogWaveComponent& wave() { return area->getMappingDialog().getView().getWaveEditor(); }
    MappingDialogWaveOverviewComponent& overview() { return area->getMappingDialog().getView().getOverview(); }

    static constexpr int layer = 0;
    std::unique_ptr<KivCore> core;
    juce::Component content;
    std::unique_ptr<KivWaveAreaComponent> area;
    PooledSampleData::Ptr data;
    // Belongs to the loader's mapping lists, so it must not be used once the core is gone.
    MappedSample* zone = nullptr;
};

void paintOnce (benchmark::State& state, bool fullView)
{
    // Declared before the fixture so that it is also destroyed after it: the components need the
    // message manager throughout.
    juce::ScopedJuceInitialiser_GUI gui;
    WaveformBench bench;
    auto& wave = bench.wave();
    // At full view 1,000 columns would each cover 28,800 frames; otherwise the range starts at
    // frame 9,600,000 and is one frame longer than the width.
    if (fullView)
        bench.overview().setVisibleRange (0, tenMinutesFrames);
    else
        bench.overview().setVisibleRange (tenMinutesFrames / 3, tenMinutesFrames / 3 + wave.getWidth() + 1);
    // Allocated once outside the loop, so the timing holds only the painting and its graphics
    // context.
    juce::Image image (juce::Image::RGB, wave.getWidth(), wave.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        wave.paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (100, 100));
    }
    state.counters["columns"] = wave.getWidth();
}

void WaveformPaintTenMinutesFullView (benchmark::State& state)
{
    paintOnce (state, true);
}
BENCHMARK (WaveformPaintTenMinutesFullView)->Unit (benchmark::kMillisecond);

void WaveformPaintTenMinutesOneFramePerPixel (benchmark::State& state)
{
    paintOnce (state, false);
}
BENCHMARK (WaveformPaintTenMinutesOneFramePerPixel)->Unit (benchmark::kMillisecond);

void WaveOverviewUpdateTenMinutes (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    WaveformBench bench;
    auto& overview = bench.overview();
    // Odd turns take a.wav and even ones b.wav, so the path differs from the previous one even on
    // the first pass.
    int turn = 0;
    for (auto _ : state)
    {
        // A new path each time, so that the outline is rebuilt.
        bench.zone->url = (++turn & 1) != 0 ? "/bench/a.wav" : "/bench/b.wav";
        overview.updateOverview();
        benchmark::DoNotOptimize (overview.getOutline().getBounds());
    }
    state.counters["frames"] = tenMinutesFrames;
}
BENCHMARK (WaveOverviewUpdateTenMinutes)->Unit (benchmark::kMillisecond);
} // namespace
