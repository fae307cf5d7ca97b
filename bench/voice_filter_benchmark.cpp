// Cost of one voice filter per stereo sample in each mode, and of the global
// effects per stereo sample, without the rest of the engine. "level" is the
// output's RMS, a fingerprint that shows whether an optimisation changed the
// sound.

#include <benchmark/benchmark.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/LaneDispatch.h"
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
/** Twelve voices' filters per stereo sample in one mode, as the engine runs
    them (processMany over voices bound to one bank of lanes; range 1 picks
    the lane width: 0 SSE2, 1 AVX2 where usable, 2 no bank, one voice after
    another). Items are voice-samples. */
void BM_VoiceFiltersOfTwelveVoices (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int voices = 12;
    const int mode = (int) state.range (0);
    const int width = (int) state.range (1);
    const auto chosen = lanes::activePath();
    lanes::forcePath (width == 1 ? lanes::Path::avx2 : lanes::Path::sse2);
    state.SetLabel (width == 2 ? "one by one" : lanes::nameOf (lanes::activePath()));

    auto bank = std::make_unique<lanes::LadderBank>();
    std::vector<std::unique_ptr<VoiceOutputSection>> sections;
    for (int v = 0; v < voices; ++v)
        sections.push_back (std::make_unique<VoiceOutputSection> (44100.0f, 100u + (uint32_t) v,
                                                                  width == 2 ? nullptr : bank.get(), v));
    const auto input = sawBlock();

    double sum = 0.0;
    for (auto _ : state)
    {
        sum = 0.0;
        for (int i = 0; i < blockLength; ++i)
        {
            float left[voices], right[voices];
            VoiceOutputSection::Job jobs[voices];
            for (int v = 0; v < voices; ++v)
            {
                // Each voice's cutoff moves a little every sample, as under an envelope.
                const float u = 0.4f + 0.02f * (float) v + 0.1f * (float) ((i + 37 * v) & 255) / 256.0f;
                left[v] = right[v] = input[(size_t) ((i + 101 * v) % blockLength)];
                jobs[v] = { sections[(size_t) v].get(), &left[v], &right[v], u, 0.5f, mode };
            }
            VoiceOutputSection::processMany (jobs, voices);
            for (int v = 0; v < voices; ++v)
                sum += (double) left[v] * left[v];
        }
        benchmark::DoNotOptimize (sum);
    }

    lanes::forcePath (chosen);
    state.counters["level"] = std::sqrt (sum / (blockLength * voices));
    state.SetItemsProcessed (state.iterations() * blockLength * voices);
}
} // namespace

BENCHMARK (BM_VoiceFilterMode)->DenseRange (0, 12)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_VoiceFiltersOfTwelveVoices)
    ->ArgsProduct ({ { 0, 5, 12 }, { 0, 1, 2 } })
    ->Unit (benchmark::kMicrosecond);
