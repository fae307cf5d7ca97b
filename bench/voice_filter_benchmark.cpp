// Cost of one voice filter per stereo sample in each mode, and of the global
// effects per stereo sample, without the rest of the engine. "level" is the
// output's RMS, a fingerprint that shows whether an optimisation changed the
// sound.

#include <benchmark/benchmark.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

#include "engine/VoiceOutputSection.h"

namespace
{
constexpr int blockLength = 4096;

std::vector<float> sawBlock()
{
    std::vector<float> saw (blockLength);
    for (int i = 0; i < blockLength; ++i)
        saw[(size_t) i] = 0.5f * (float) std::fmod (i * 0.01, 1.0) - 0.25f;
    return saw;
}

void BM_VoiceFilterMode (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int mode = (int) state.range (0);
    VoiceOutputSection section (44100.0f, 12345u);
    const auto input = sawBlock();

    double sum = 0.0;
    for (auto _ : state)
    {
        sum = 0.0;
        for (int i = 0; i < blockLength; ++i)
        {
            // A cutoff that moves a little every sample, as under an envelope.
            const float u = 0.5f + 0.1f * (float) (i & 255) / 256.0f;
            float l = input[(size_t) i], r = l;
            section.process (l, r, u, 0.5f, mode);
            sum += (double) l * l;
        }
        benchmark::DoNotOptimize (sum);
    }

    state.counters["level"] = std::sqrt (sum / blockLength);
    state.SetItemsProcessed (state.iterations() * blockLength);
}
} // namespace

BENCHMARK (BM_VoiceFilterMode)->DenseRange (0, 12)->Unit (benchmark::kMicrosecond);
