// Heap memory of one instance, counted by the allocation hook this program
// links (every malloc and operator new of every thread, by usable size):
//   construct_bytes   left in use by constructing a KivCore (its worker
//                     threads' allocations included)
//   prepare_bytes     added by prepareToPlay at the benchmark's rate
//   instance_bytes    the two together: what a prepared instance with no
//                     samples holds (the built-in "Saw" is all it plays)
//   prepare_own_bytes what prepareToPlay's own thread allocated and kept
//   preview_held_MB   left in use after previewing twelve 30-second stereo
//                     files one after the other in the side browser's way
// Not counted: thread stacks and other memory mapped without the allocator.

#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "common/AllocationCounter.h"
#include "processor/KivCore.h"
#include "samples/AuditionPlayer.h"
#include "samples/KivAudioDataLoader.h"
#include "support/BenchEnvironment.h"

namespace
{
void settle()
{
    // The loader's first job (the built-in waveform) runs on its worker.
    for (int i = 0; i < 2000 && KivAudioDataLoader::getNumRunningJobs() > 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
}

void InstanceHeap (benchmark::State& state)
{
    if (! kivtest::allocations::available())
    {
        state.SkipWithError ("the allocation hook is not available in this build");
        return;
    }

    kivbench::prepareEnvironment();
    const double rate = (double) state.range (0);
    double constructBytes = 0.0, prepareBytes = 0.0, preparePeak = 0.0;

    for (auto _ : state)
    {
        const auto before = kivtest::allocations::liveBytes();
        auto core = std::make_unique<KivCore>();
        settle();
        const auto constructed = kivtest::allocations::liveBytes();

        core->setRateAndBufferSizeDetails (rate, 512);
        kivtest::allocations::begin();
        core->prepareToPlay (rate, 512);
        const auto own = kivtest::allocations::end();
        settle();
        const auto prepared = kivtest::allocations::liveBytes();

        constructBytes = (double) constructed - (double) before;
        prepareBytes = (double) prepared - (double) constructed;
        preparePeak = (double) own.bytesAllocated - (double) own.bytesReleased;

        core->releaseResources();
        core.reset();
    }

    state.counters["construct_bytes"] = constructBytes;
    state.counters["prepare_bytes"] = prepareBytes;
    state.counters["instance_bytes"] = constructBytes + prepareBytes;
    state.counters["instance_MB"] = (constructBytes + prepareBytes) / (1024.0 * 1024.0);
    state.counters["prepare_own_bytes"] = preparePeak;
}
void PreviewHeap (benchmark::State& state)
{
    if (! kivtest::allocations::available())
    {
        state.SkipWithError ("the allocation hook is not available in this build");
        return;
    }

    kivbench::prepareEnvironment();
    constexpr int previews = 12;
    constexpr int frames = 30 * 44100;
    const auto folder = juce::File::createTempFile ("kiv-preview-bench");
    folder.createDirectory();
    juce::Array<juce::File> files;
    {
        juce::AudioBuffer<float> tone (2, frames);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                tone.setSample (c, i, 0.25f * std::sin (0.01f * (float) (i * (c + 1))));
        juce::WavAudioFormat wav;
        for (int n = 0; n < previews; ++n)
        {
            const auto file = folder.getChildFile ("take" + juce::String (n) + ".wav");
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (tone, 0, frames);
            files.add (file);
        }
    }

    double heldBytes = 0.0;
    for (auto _ : state)
    {
        auto core = std::make_unique<KivCore>();
        settle();
        auto& pool = core->getAuditionPlayer()->getLoader().getThreadPool();
        const auto before = kivtest::allocations::liveBytes();
        for (const auto& file : files)
        {
            core->startAudition (file.getFullPathName(), 0.5f);
            for (int i = 0; i < 20000 && pool.getNumJobs() > 0; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        settle();
        heldBytes = (double) kivtest::allocations::liveBytes() - (double) before;
        core.reset();
    }
    folder.deleteRecursively();

    state.counters["preview_held_MB"] = heldBytes / (1024.0 * 1024.0);
    state.counters["one_preview_MB"] = (double) frames * 2.0 * sizeof (float) / (1024.0 * 1024.0);
}
} // namespace

BENCHMARK (PreviewHeap)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (InstanceHeap)->Arg (44100)->Arg (48000)->Arg (96000)->Iterations (1)->Unit (benchmark::kMillisecond);
