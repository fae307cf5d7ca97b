// Heap memory of one instance, counted by the allocation hook this program
// links (every malloc and operator new of every thread, by usable size):
//   construct_bytes   left in use by constructing a KivCore (its worker
//                     threads' allocations included)
//   prepare_bytes     added by prepareToPlay at the benchmark's rate
//   instance_bytes    the two together: what a prepared instance with no
//                     samples holds (the built-in "Saw" is all it plays)
//   prepare_own_bytes what prepareToPlay's own thread allocated and kept
// Not counted: thread stacks and other memory mapped without the allocator.

#include <benchmark/benchmark.h>

#include <thread>

#include "common/AllocationCounter.h"
#include "processor/KivCore.h"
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
} // namespace

BENCHMARK (InstanceHeap)->Arg (44100)->Arg (48000)->Arg (96000)->Iterations (1)->Unit (benchmark::kMillisecond);
