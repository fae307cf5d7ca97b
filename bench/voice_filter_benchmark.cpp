// Cost of one voice filter per stereo sample in each mode, and of the global
// effects per stereo sample, without the rest of the engine. "level" is the
// output's RMS, a fingerprint that shows whether an optimisation changed the
// sound.

#include <benchmark/benchmark.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/AdsrEnvelope.h"
#include "engine/EnvelopeLanes.h"
#include "engine/KivGrainBank.h"
#include "engine/LaneDispatch.h"
#include "engine/PitchRatioLanes.h"
#include "engine/VoiceModulation.h"
#include "engine/VoiceOutputSection.h"
#include "engine/VoiceSampleLayer.h"
#include "engine/VoiceTuning.h"
#include "params/EngineIndex.h"
#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"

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

/** The three envelopes of twelve voices, each one's block worked out every
    16 samples: one after another (range 0 = 2), or gathered into the lanes
    (0 SSE2, 1 AVX2 where usable) and read back. The notes start range 1
    samples apart at every pass (0: a chord, whose blocks fall due together;
    5: one voice's blocks at a time) and go through attack, decay and
    release in it, so every block computes. Items are voice-samples. */
void BM_EnvelopesOfTwelveVoices (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int voices = 12, envelopes = 3 * voices;
    const int width = (int) state.range (0);
    const int stagger = (int) state.range (1);
    const auto chosen = lanes::activePath();
    lanes::forcePath (width == 1 ? lanes::Path::avx2 : lanes::Path::sse2);
    state.SetLabel (width == 2 ? "one by one" : lanes::nameOf (lanes::activePath()));

    ParamHelper helper (44100.0f);
    const float settings[] = { 0.00005f, 0.0f, 0.0002f, 0.4f, 0.001f };
    for (int base : { EngineIndex::ampEnvelopeBase, EngineIndex::filterEnvelopeBase, EngineIndex::modEnvelopeBase })
        for (int i = 0; i < 5; ++i)
            helper.values[(size_t) (base + i)] = settings[i];
    MatrixRouting routing;
    VoiceModulation modulation (helper, routing);
    VoiceTuning tuning;
    std::vector<std::unique_ptr<AdsrEnvelope>> all;
    for (int e = 0; e < envelopes; ++e)
    {
        const int base = e % 3 == 0 ? EngineIndex::ampEnvelopeBase
                                    : (e % 3 == 1 ? EngineIndex::filterEnvelopeBase : EngineIndex::modEnvelopeBase);
        const int crush = e % 3 == 0 ? EngineIndex::ampCrush : (e % 3 == 1 ? EngineIndex::filterCrush : EngineIndex::modCrush);
        all.push_back (std::make_unique<AdsrEnvelope> (modulation, base, crush, tuning));
        all.back()->setSampleRate (44100.0f);
    }

    auto blocks = std::make_unique<lanes::EnvelopeBlocks>();
    double sum = 0.0;
    for (auto _ : state)
    {
        sum = 0.0;
        for (int i = 0; i < blockLength; ++i)
        {
            const bool gate = i < 3 * blockLength / 4;
            for (int e = 0; e < envelopes; ++e)
                if (i == (e / 3) * stagger)
                    all[(size_t) e]->reset (AdsrEnvelope::attack);

            if (width != 2)
            {
                AdsrEnvelope* laned[envelopes];
                int count = 0;
                for (auto& envelope : all)
                    if (envelope->isBlockDue() && envelope->beginBlock (gate, *blocks, count))
                        laned[count++] = envelope.get();
                if (count > 0)
                {
                    blocks->pad (count);
                    lanes::envelopeBlocks() (*blocks, count);
                    for (int j = 0; j < count; ++j)
                        laned[j]->endBlock (*blocks, j);
                }
            }
            for (auto& envelope : all)
                sum += envelope->process (gate);
        }
        benchmark::DoNotOptimize (sum);
    }

    lanes::forcePath (chosen);
    state.counters["level"] = sum / (blockLength * envelopes);
    state.SetItemsProcessed (state.iterations() * blockLength * voices);
}

/** The pitch ratios of 48 voice-layers whose pitch moves every sample: the
    scalar formula one after another (range 0 = 2), or in the lanes (0 SSE2,
    1 AVX2 where usable). Items are voice-layer-samples. */
void BM_PitchRatiosOfFortyEightLayers (benchmark::State& state)
{
    constexpr int layers = 48;
    const int width = (int) state.range (0);
    const auto chosen = lanes::activePath();
    lanes::forcePath (width == 1 ? lanes::Path::avx2 : lanes::Path::sse2);
    state.SetLabel (width == 2 ? "one by one" : lanes::nameOf (lanes::activePath()));

    auto ratios = std::make_unique<lanes::PitchRatios>();
    double sum = 0.0;
    for (auto _ : state)
    {
        sum = 0.0;
        for (int i = 0; i < blockLength; ++i)
        {
            for (int k = 0; k < layers; ++k)
            {
                ratios->notes[k] = 40.0f + (float) k + 0.001f * (float) ((i + 7 * k) & 1023);
                ratios->references[k] = 261.62558f;
            }
            if (width == 2)
            {
                for (int k = 0; k < layers; ++k)
                {
                    const float ratio = VoiceSampleLayer::pitchToFrequency (ratios->notes[k]) / ratios->references[k];
                    ratios->ratios[k] = ratio < 127.0f ? ratio : 127.0f;
                }
            }
            else
            {
                lanes::pitchRatios() (*ratios, layers);
            }
            for (int k = 0; k < layers; ++k)
                sum += ratios->ratios[k];
        }
        benchmark::DoNotOptimize (sum);
    }

    lanes::forcePath (chosen);
    state.counters["level"] = sum / (blockLength * layers);
    state.SetItemsProcessed (state.iterations() * blockLength * layers);
}
/** The grains of 48 voice-layers (twelve voices of four "GRAIN" layers, as
    the grain ceiling scenario plays them): each bank keeps its 24 slots busy,
    a slot spawned again as soon as its grain ends, at a step of 1 +- 3 %
    (the pitch spread of a zone's defaults), anywhere in a zone of 96000
    frames of its own. range 0 picks the window type (0 a rectangle, 1 a
    triangle: 0.5, 2 a triangle blended towards Hann: 0.8), range 1 the lane
    width (0 SSE2, 1 AVX2 where usable), range 2 the steps (0 all near 1; 1
    each bank at its voice's key as the scenario plays them, 48, 51, ... 81
    over a root of 60: steps from 0.5 to 3.4, so that grains take no source
    frame at some ticks and several at others). Items are grain-frames (busy
    slots per tick). */
void BM_GrainsOfFortyEightLayers (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int banks = 48, zones = 4, frames = 96000, grainLength = 2000;
    const float windowType = state.range (0) == 0 ? 0.0f : (state.range (0) == 1 ? 0.5f : 0.8f);
    const int width = (int) state.range (1);
    const bool keySteps = state.range (2) == 1;
    const auto chosen = lanes::activePath();
    lanes::forcePath (width == 1 ? lanes::Path::avx2 : lanes::Path::sse2);
    state.SetLabel (lanes::nameOf (lanes::activePath()));

    std::vector<PooledSampleData::Ptr> data;
    auto zone = std::make_unique<MappedSample[]> (zones);
    for (int z = 0; z < zones; ++z)
    {
        std::vector<float> interleaved ((size_t) (2 * frames));
        for (int i = 0; i < 2 * frames; ++i)
            interleaved[(size_t) i] = 0.5f * (float) std::sin (0.01 * (i / 2) * (1 + i % 2) + z);
        data.push_back (new PooledSampleData ("grains"));
        data.back()->setFrames (interleaved.data(), interleaved.size());
        zone[(size_t) z].sampleData = data.back().get();
        zone[(size_t) z].frameCount = frames;
    }

    auto bank = std::make_unique<KivGrainBank[]> (banks);
    for (int b = 0; b < banks; ++b)
        bank[(size_t) b].reset (&zone[(size_t) (b % zones)]);

    uint32_t random = 12345u;
    const auto next = [&random] { return (random = random * 1664525u + 1013904223u) >> 8; };
    double sum = 0.0, firstPass = -1.0;
    long grainFrames = 0;
    for (auto _ : state)
    {
        sum = 0.0;
        for (int i = 0; i < blockLength; ++i)
        {
            for (int b = 0; b < banks; ++b)
            {
                auto& grains = bank[(size_t) b];
                for (int k = 0; k < KivGrainBank::numGrains; ++k)
                {
                    if (grains.isPlaying (k))
                    {
                        ++grainFrames;
                        continue;
                    }
                    KivGrainBank::Start start;
                    start.step = 0.97f + 0.06f * (float) (next() & 0xFFFF) / 65536.0f;
                    if (keySteps)
                        start.step *= std::exp2 ((float) (3 * (b % 12) - 12) / 12.0f);
                    start.length = grainLength;
                    start.windowType = windowType;
                    start.startCount = (int) (next() % (uint32_t) grainLength);
                    start.position = 100 + (int) (next() % (uint32_t) (frames - 4 * grainLength));
                    start.direction = (next() & 1u) != 0u ? 1 : -1;
                    if (start.direction < 0)
                        start.position += 2 * grainLength;
                    grains.start (k, start);
                }
                float l = 0.0f, r = 0.0f;
                grains.tick (l, r);
                sum += (double) l * l + (double) r * r;
            }
        }
        benchmark::DoNotOptimize (sum);
        if (firstPass < 0.0)
            firstPass = sum;
    }

    lanes::forcePath (chosen);
    // The first pass's level: the same at both widths and before and after
    // a change that keeps the bits.
    state.counters["level"] = std::sqrt (firstPass / (2 * blockLength * banks));
    state.SetItemsProcessed (grainFrames);
}
} // namespace

BENCHMARK (BM_VoiceFilterMode)->DenseRange (0, 12)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_VoiceFiltersOfTwelveVoices)
    ->ArgsProduct ({ { 0, 5, 12 }, { 0, 1, 2 } })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EnvelopesOfTwelveVoices)->ArgsProduct ({ { 0, 1, 2 }, { 0, 5 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PitchRatiosOfFortyEightLayers)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GrainsOfFortyEightLayers)->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
