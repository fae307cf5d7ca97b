// Rendering cost of the sound engine.
//
// BM_EngineRender*: twelve voices of the built-in saw for one second of
// 44.1 kHz audio, sample by sample as the audio callback drives it.
// "x_realtime" is seconds of audio per second of CPU time; "rms" is the
// rendered second's level, a fingerprint that shows whether an optimisation
// changed the sound (it must stay the same to the last digits; with the voice
// filter and effects, whose noise and reverb modulation are seeded in the
// order objects are built, for the same selection of benchmarks).
//
// The whole instrument through KivCore::processBlock with real zones, beside
// a reference kernel and FluidSynth, and an instance's memory, are measured in
// bench/instrument_render_bench.cpp and bench/memory.
//
// The voices play through the default converter model ("Variable" at 44.1 kHz
// and 16 bits), whose anti-aliasing filter ends its pass band at 14.06 kHz: a
// saw keeps the power of its lines below that, 0.9963 of its level at key 60
// and less for the higher notes (a sampled saw of period P has line powers in
// proportion to 1 / sin²(πk/P)).

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <ctime>
#include <limits>
#include <vector>

#include "engine/KivMpeProcessor.h"
#include "engine/LayerSamplePlayer.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/EngineIndex.h"
#include "params/FastMath.h"
#include "params/MtsEspClient.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "samples/PooledSampleData.h"

namespace
{
constexpr int sampleRate = 44100;
constexpr int numVoices = 12;

struct EngineBench
{
    EngineBench()
    {
        // The processor opens its settings file under HOME: keep it away from the user's.
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("kiv-engine-bench-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        core = std::make_unique<KivCore>();
        set (ParameterIds::numvoices, 1.0f); // 12 voices
    }

    ~EngineBench()
    {
        core.reset();
        initialiser.reset();
        home.deleteRecursively();
    }

    void set (const juce::String& identifier, float normalised)
    {
        core->getParams()->getParameter (identifier)->setValueNotifyingHost (normalised);
    }

    /** Every matrix slot busy: LFOs and envelopes into pitch, volume, pan and the LFO rates. */
    void useFullMatrix()
    {
        namespace ix = EngineIndex;
        const std::pair<int, int> slots[] = {
            { ix::masterTune, 3 },
            { ix::volume, 4 },
            { ix::layerParameter (0, ix::layerPan), 5 },
            { ix::lfoRate1 + ix::lfoStride, 0 },
            { ix::layerParameter (0, ix::layerVolume), 2 },
            { ix::lfoRate1, 14 },
            { ix::layerParameter (0, ix::layerFineTune), 1 },
            { ix::velocityCurve, 6 },
            { ix::portamentoIntensity, 9 },
            { ix::matrixAmount0, 16 },
        };

        auto& helper = *core->getParamHelper();
        for (int slot = 0; slot < ParamHelper::numMatrixSlots; ++slot)
        {
            helper.setMatrixTarget (slot, slots[slot].first);
            helper.setMatrixSource (slot, slots[slot].second);
        }
        for (const auto* amount : { &ParameterIds::mod_amount_index_start, &ParameterIds::mod_amount_index_start_1,
                                    &ParameterIds::mod_amount_index_start_2, &ParameterIds::mod_amount_index_start_3,
                                    &ParameterIds::mod_amount_index_start_4, &ParameterIds::mod_amount_index_start_5,
                                    &ParameterIds::mod_amount_index_start_6, &ParameterIds::mod_amount_index_start_7,
                                    &ParameterIds::mod_amount_index_start_8, &ParameterIds::mod_amount_index_start_9 })
            set (*amount, 0.7f);

        for (const auto* trigger : { &ParameterIds::lfotrigger1, &ParameterIds::lfotrigger2, &ParameterIds::lfotrigger3 })
            set (*trigger, 1.0f);
        set (ParameterIds::lfowaveform2, 1.0f); // sine
        set (ParameterIds::adsrmodcrush, 1.0f);
        set (ParameterIds::adsrvcfattack, 0.4f);
    }

    /** Every voice through the voice filter in a mode, and every global effect on. */
    void useFilterAndEffects (float filterMode)
    {
        namespace id = ParameterIds;
        set (id::filterlayera, 1.0f);
        set (id::filtermode, filterMode / 12.0f);
        set (id::filtercutoff, 0.6f);
        set (id::filterresonance, 0.4f);
        set (id::samplehiss, 0.5f);
        for (const auto* on : { &id::effecteq1enabled, &id::chorusenabled, &id::chorusone, &id::chorustwo,
                                &id::effectdelayon, &id::effectreverbon })
            set (*on, 1.0f);
    }

    /** One second of twelve voices from a fresh start; returns the left channel's RMS.
        With a block size, the tuning master's retuning is refreshed at the start
        of every block, as the audio callback does. */
    double renderSecond (int blockSize = 0)
    {
        auto& engine = *core->getSynthEngine();
        auto& voices = engine.getVoiceController();
        voices.requestResetAllVoices();
        for (int i = 0; i < numVoices; ++i)
            voices.noteOn (1, 43 + 3 * i, 0.9f);

        double sum = 0.0;
        for (int i = 0; i < sampleRate; ++i)
        {
            if (blockSize > 0 && i % blockSize == 0)
                engine.refreshRetuning();

            float left = 0.0f, right = 0.0f;
            engine.renderNextSample (&left, &right);
            sum += (double) left * left;
        }
        return std::sqrt (sum / sampleRate);
    }

    juce::File home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    std::unique_ptr<KivCore> core;
};

constexpr int timedBlock = 512;

/** Layer A's zone over every key: a second of a 441 Hz sine at the zone's
    own rate (at most 768 kHz), looped; the zone declares zoneRate. The
    caller keeps the data while the zone plays. */
PooledSampleData::Ptr loopedSineData (float zoneRate)
{
    const float dataRate = std::min (zoneRate, 768000.0f);
    const int frames = (int) dataRate;
    std::vector<float> values ((size_t) (2 * frames));
    for (int i = 0; i < frames; ++i)
        values[(size_t) (2 * i)] = values[(size_t) (2 * i + 1)] = 0.5f * (float) std::sin (2.0 * M_PI * 441.0 * i / dataRate);
    PooledSampleData::Ptr data (new PooledSampleData ("bench"));
    data->setFrames (values.data(), values.size());
    return data;
}

PooledSampleData::Ptr useLoopedSine (EngineBench& bench, float zoneRate, int rootKey, int stretchMode = 0)
{
    auto data = loopedSineData (zoneRate);
    const int frames = data->getNumFrames();

    auto& loader = *bench.core->getAudioDataLoader();
    loader.setLoading (true, true);
    {
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        auto* zone = loader.getMappingLists().getZone (0, 0);
        zone->sampleData = data.get();
        zone->frameCount = frames;
        zone->sampleRate = zoneRate;
        zone->isromsample = 0;
        zone->startsample = zone->loopstartsample = 0;
        zone->endsample = zone->loopendsample = frames - 1;
        zone->loopenabled = 1;
        zone->lowkey = 0;
        zone->highkey = 127;
        zone->rootkey = rootKey;
        zone->stretchmode = stretchMode;
        loader.getMappingLists().noteStretchModesChanged (0);
    }
    loader.setLoading (false, false);
    return data;
}

/** Times blocks of the host's size at its rate, the notes already started:
    "ms_per_block" and "slowest_ms" are the blocks' mean and largest time on
    the clock, "cpu_ms_per_block", "slowest_cpu_ms" and "p99_cpu_ms" (the
    least time of the slowest hundredth of the first iteration's blocks)
    in the thread's processor time, "budgets" that time per block over the block's
    duration; per sounding voice and output frame, "reads" counts the frames
    the players of the first layers layers handed out, "grain_frames" the
    frames their grains played (each interpolated from five source frames)
    and "grain_reads" the source frames the grains took, "spawns" the
    grains started; the label's fp is
    the hash of the first timed blocks. */
void timeHostBlocks (benchmark::State& state, EngineBench& bench, int blockSize, double hostRate, int blocks, int layers,
                     const char* name = nullptr)
{
    auto& engine = *bench.core->getSynthEngine();
    auto& voices = engine.getVoiceController();
    struct Counts
    {
        uint64_t reads = 0, grainReads = 0, grainFrames = 0, spawns = 0;
    };
    const auto counts = [&voices, layers] {
        Counts c;
        for (int v = 0; v < ManualVoiceController::voiceCount; ++v)
            for (int layer = 0; layer < layers; ++layer)
            {
                auto& player = voices.getVoice (v).getLayer (layer).getPlayer();
                const auto& grains = player.getGrainOscillator().getDistributor().grains;
                c.reads += player.getFramesServed();
                c.grainReads += grains.getSourceFramesRead();
                c.grainFrames += grains.getFramesPlayed();
                c.spawns += grains.getGrainsStarted();
            }
        return c;
    };
    const int sounding = std::max (1, voices.soundingVoiceCount.load());

    const auto threadSeconds = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    };

    uint64_t hash = 1469598103934665603ull;
    double seconds = 0.0, slowest = 0.0, cpuSeconds = 0.0, slowestCpu = 0.0;
    double reads = 0.0, grainReads = 0.0, grainFrames = 0.0, spawns = 0.0;
    int iterations = 0;
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    std::vector<double> blockCpus;
    blockCpus.reserve ((size_t) blocks);
    for (auto _ : state)
    {
        const bool first = iterations++ == 0;
        const auto before = counts();
        for (int b = 0; b < blocks; ++b)
        {
            const double cpuStart = threadSeconds();
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < blockSize; ++i)
            {
                left[(size_t) i] = right[(size_t) i] = 0.0f;
                engine.renderNextSample (&left[(size_t) i], &right[(size_t) i]);
            }
            const double blockSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            const double blockCpu = threadSeconds() - cpuStart;
            cpuSeconds += blockCpu;
            slowestCpu = std::max (slowestCpu, blockCpu);
            if (first)
                blockCpus.push_back (blockCpu);
            seconds += blockSeconds;
            slowest = std::max (slowest, blockSeconds);
            if (first)
                for (int i = 0; i < blockSize; ++i)
                    for (float x : { left[(size_t) i], right[(size_t) i] })
                    {
                        uint32_t bits;
                        std::memcpy (&bits, &x, sizeof (bits));
                        hash = (hash ^ bits) * 1099511628211ull;
                    }
        }
        if (first)
        {
            const auto after = counts();
            const double frames = (double) blocks * blockSize * sounding;
            reads = (double) (after.reads - before.reads) / frames;
            grainReads = (double) (after.grainReads - before.grainReads) / frames;
            grainFrames = (double) (after.grainFrames - before.grainFrames) / frames;
            spawns = (double) (after.spawns - before.spawns) / frames;
        }
    }

    const double perBlock = 1000.0 * cpuSeconds / ((double) iterations * blocks);
    state.counters["ms_per_block"] = 1000.0 * seconds / ((double) iterations * blocks);
    state.counters["slowest_ms"] = 1000.0 * slowest;
    state.counters["cpu_ms_per_block"] = perBlock;
    state.counters["slowest_cpu_ms"] = 1000.0 * slowestCpu;
    // A stall that comes back every few blocks shows in the hundredth of
    // the blocks that took longest, a single preemption of the thread
    // does not.
    std::sort (blockCpus.begin(), blockCpus.end());
    if (! blockCpus.empty())
        state.counters["p99_cpu_ms"] = 1000.0 * blockCpus[(size_t) (0.99 * (double) (blockCpus.size() - 1))];
    state.counters["budgets"] = perBlock / (1000.0 * blockSize / hostRate);
    state.counters["reads"] = reads;
    state.counters["grain_reads"] = grainReads;
    state.counters["grain_frames"] = grainFrames;
    state.counters["spawns"] = spawns;
    state.counters["sounding"] = sounding;
    // The frames the counters are per (each sounding voice's), for a count
    // of instructions or time over the timed blocks.
    state.counters["voice_frames"] = (double) blocks * blockSize * sounding;
    state.counters["layers"] = layers;
    char label[120];
    std::snprintf (label, sizeof (label), "fp=%016llx%s%s", (unsigned long long) hash, name != nullptr ? " " : "",
                   name != nullptr ? name : "");
    state.SetLabel (label);
}

/** Renders the notes already started for settleFrames, then times blocks of
    512 frames at 44.1 kHz (timeHostBlocks gives the counters). */
void timeBlocks (benchmark::State& state, EngineBench& bench, int settleFrames, int blocks)
{
    auto& engine = *bench.core->getSynthEngine();
    for (int i = 0; i < settleFrames; ++i)
    {
        float left = 0.0f, right = 0.0f;
        engine.renderNextSample (&left, &right);
    }
    timeHostBlocks (state, bench, timedBlock, (double) sampleRate, blocks, 1);
}

void runRender (benchmark::State& state, bool fullMatrix, bool tuningMaster = false, int blockSize = 0, int filterMode = -1)
{
    juce::ScopedNoDenormals noDenormals;
    EngineBench bench;
    if (fullMatrix)
        bench.useFullMatrix();
    if (tuningMaster)
        bench.set (ParameterIds::mtsenabled, 1.0f);
    if (filterMode >= 0)
        bench.useFilterAndEffects ((float) filterMode);
    bench.renderSecond (blockSize); // settles the smoothers

    // The delay and reverb carry their tails from one second into the next,
    // so the fingerprint is the first timed second's.
    double rms = -1.0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const double secondRms = bench.renderSecond (blockSize);
        if (rms < 0.0)
            rms = secondRms;
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (rms);
    }

    state.counters["rms"] = rms;
    state.counters["x_realtime"] = seconds > 0.0 ? (double) state.iterations() / seconds : 0.0;
    state.counters["sounding"] = bench.core->getSynthEngine()->getVoiceController().soundingVoiceCount.load();
    state.SetItemsProcessed (state.iterations() * sampleRate);
}

void BM_EngineRenderTwelveVoices (benchmark::State& state)
{
    runRender (state, false);
}

void BM_EngineRenderTwelveVoicesFullMatrix (benchmark::State& state)
{
    runRender (state, true);
}

// The voice filter's costliest modes (the oversampled ladder, the six-pole
// cascade) with every effect of the global chain on.
void BM_EngineRenderTwelveVoicesLadderAndEffects (benchmark::State& state)
{
    runRender (state, false, false, 0, 0);
}

void BM_EngineRenderTwelveVoicesSixPoleAndEffects (benchmark::State& state)
{
    runRender (state, false, false, 0, 12);
}

/** One voice of layer A whose zone makes a voice read far more than one frame
    per output frame, beside the same voice at its root: a rate of 2 GHz (as a
    damaged header declared it; the loader refuses such a sample, so the rate
    is set on the zone itself here) and a 768 kHz zone seven octaves up
    through an 8 kHz converter. Each case renders its note for a second, then
    a second is timed in blocks of 512 frames: "ms_per_block" and
    "slowest_ms" are the blocks' mean and largest time, "reads" the frames
    the voice read per output frame, the label's fp the timed second's hash. */
void BM_EngineRenderOneVoiceAtAnyRate (benchmark::State& state)
{
    struct Case
    {
        float zoneRate;
        float model, rateKnob; // normalised
        int rootKey, note;
    };
    const Case cases[] = { { 44100.0f, 0.0f, 1.0f, 60, 60 },    // at its root
                           { 2.0e9f, 0.0f, 1.0f, 60, 60 },      // 2 GHz, "Variable" at 44.1 kHz
                           { 768000.0f, 0.0f, 0.0f, 0, 127 } }; // 768 kHz through 8 kHz, seven octaves up
    const auto& c = cases[state.range (0)];

    juce::ScopedNoDenormals noDenormals;
    EngineBench bench;
    bench.set (ParameterIds::sampleresamplermode, c.model);
    bench.set (ParameterIds::samplesamplerate, c.rateKnob);

    const auto data = useLoopedSine (bench, c.zoneRate, c.rootKey);
    auto& engine = *bench.core->getSynthEngine();
    engine.getVoiceController().requestResetAllVoices();
    engine.getVoiceController().noteOn (1, c.note, 0.9f);
    timeBlocks (state, bench, sampleRate, sampleRate / timedBlock);
}

/** Twelve voices of layer A at the highest pitch a voice reaches, in each
    stretch mode (the argument: 0 "NO STRETCH", 1 "CYCLIC", 2 "INTELL", 3
    "GRAIN"; 4 "GRAIN" on a 44.1 kHz zone rooted at key 24): a 768 kHz zone
    rooted at key 0, keys 116 to 127 with the layer and zone transposes and
    the wheel all the way up (24 semitones), the default converter
    ("Variable" at 44.1 kHz) and the zone's grain settings as a new zone has
    them. The grains' random draws start as in a fresh process, so the
    fingerprint does not depend on the rows run before. A quarter second
    settles, then a second is timed in blocks of 512 frames (counters as
    timeBlocks gives them). */
void BM_EngineRenderStretchModeAtTopPitch (benchmark::State& state)
{
    const int which = (int) state.range (0);
    const bool ordinaryRate = which == 4;

    juce::ScopedNoDenormals noDenormals;
    ParkMillerRandom::restartSeeds();
    EngineBench bench;
    bench.set (ParameterIds::layertransposea, 1.0f);
    bench.set (ParameterIds::globalpitchbendrange, 1.0f);
    const auto data = useLoopedSine (bench, ordinaryRate ? 44100.0f : 768000.0f, ordinaryRate ? 24 : 0, std::min (which, 3));
    {
        auto& loader = *bench.core->getAudioDataLoader();
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        loader.getMappingLists().getZone (0, 0)->transpose = 1.0f;
    }
    bench.core->getParamHelper()->pitchBend = 1.0f;

    auto& voices = bench.core->getSynthEngine()->getVoiceController();
    voices.requestResetAllVoices();
    for (int i = 0; i < numVoices; ++i)
        voices.noteOn (1, 116 + i, 0.9f);
    timeBlocks (state, bench, sampleRate / 4, sampleRate / timedBlock);
}

/** How a grain path raises the pitch after its notes have started (the
    octave is chosen at note start): the wheel bent 24 semitones with two
    matrix slots routing it to the layer's tune (12 each), the mod envelope
    (attack 0) on two slots to the tune (24 each), an MPE bend of 48
    semitones on every note, a mono legato from key 70 to 119, an LFO on
    three slots to the tune (24 each), the mod wheel on three slots to the
    tune (24 each). */
enum class Raise
{
    none,
    bendAndMatrix,
    modEnvelope,
    mpeBend,
    legato,
    lfo,
    modWheel
};

struct GrainPath
{
    const char* name;
    float zoneRate;
    int rootKey;
    bool keyTracking;
    int model;          // "sampleresamplermode", 0 to 5
    int tune;           // the layer's tune, semitones
    bool zoneTransposed; // the zone transposed 24 semitones up
    double hostRate;
    int blockSize;
    int firstKey;       // twelve keys from here, one apart
    bool extremes;      // every grain setting at its top
    int layers;         // the same zone on this many layers
    Raise raise;
    // The zone's own grain settings (a new zone's unless given) and the
    // converter's rate knob.
    struct Grains
    {
        float size = 0.5f, density = 0.5f, positionSpread = 0.2f, pitchSpread = 0.2f, randomOctave = 0.0f;
        float windowType = 0.0f, direction = 0.0f, stretch = 0.5f;
    };
    Grains grains {};
    float rateKnob = 1.0f;
    int mode = 3; // the stretch mode timed beside "NO STRETCH"
    // The zone rates of layers B to D where they differ from zoneRate (0:
    // the same), each a sine of its own.
    float otherLayerRates[3] {};
};

// The paths on which GRAIN voices cost most: converter models that choose no
// octave at note start for a zone far above the converter's rate, pitches
// raised after the note started, a 768 kHz zone at its root.
const GrainPath grainPaths[] = {
    { "768k +10 Variable", 768000.0f, 60, false, 0, 10, false, 44100.0, 512, 60, false, 1, Raise::none },
    { "768k +10 AM6070", 768000.0f, 60, false, 2, 10, false, 44100.0, 512, 60, false, 1, Raise::none },
    { "768k +10 Emu II", 768000.0f, 60, false, 3, 10, false, 44100.0, 512, 60, false, 1, Raise::none },
    { "768k +10 Variable extremes", 768000.0f, 60, false, 0, 10, false, 44100.0, 512, 60, true, 1, Raise::none },
    { "768k +10 Variable four layers", 768000.0f, 60, false, 0, 10, false, 44100.0, 512, 60, false, 4, Raise::none },
    { "768k +10 Variable host 192k", 768000.0f, 60, false, 0, 10, false, 192000.0, 512, 60, false, 1, Raise::none },
    { "768k +10 Variable host 96k/256", 768000.0f, 60, false, 0, 10, false, 96000.0, 256, 60, false, 1, Raise::none },
    { "192k +36 host 192k", 192000.0f, 60, false, 0, 12, true, 192000.0, 512, 60, false, 1, Raise::none },
    { "768k at root", 768000.0f, 60, false, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::none },
    { "44.1k bend + matrix", 44100.0f, 60, true, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::bendAndMatrix },
    { "44.1k bend + matrix 96k/256", 44100.0f, 60, true, 0, 0, false, 96000.0, 256, 60, false, 1, Raise::bendAndMatrix },
    { "44.1k mod envelope", 44100.0f, 60, true, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::modEnvelope },
    { "44.1k MPE bend", 44100.0f, 60, true, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::mpeBend },
    { "44.1k legato 70 to 119", 44100.0f, 60, true, 0, 0, false, 44100.0, 512, 70, false, 1, Raise::legato },
    { "44.1k LFO", 44100.0f, 60, true, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::lfo },
    // The configuration that reads most in the random configurations of
    // tests/engine/read_bound_tests.cpp (seed 5): "Variable" at 25.6 kHz,
    // grains at full density with every pitch spread and random octaves.
    { "worst found", 768000.0f, 21, false, 0, 17, false, 192000.0, 512, 60, false, 1, Raise::none,
      { 0.82f, 1.0f, 0.0f, 1.0f, 0.5f, 0.015f, 1.0f, 0.81f }, 0.487f },
    // "Linear" (no octaves: only the spawns' wait holds its grains' work)
    // and the matrix raising the pitch after the start.
    { "384k Linear 44.1k/333", 384000.0f, 60, false, 1, 0, false, 44100.0, 333, 60, false, 1, Raise::none },
    { "384k Linear four layers envelope", 384000.0f, 60, false, 1, 0, false, 44100.0, 333, 60, false, 4, Raise::modEnvelope },
    { "44.1k mod wheel x3", 44100.0f, 60, true, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::modWheel },
    // "INTELL", whose splice search and look-ahead run once per segment:
    // every voice's segments end in the same block.
    { "INTELL four layers 96k/64", 192000.0f, 60, true, 0, 0, false, 96000.0, 64, 60, false, 4, Raise::none, {}, 1.0f,
      2, { 44100.0f, 768000.0f, 768000.0f } },
    { "INTELL two layers 192k/17", 192000.0f, 60, true, 0, 0, false, 192000.0, 17, 60, false, 2, Raise::none, {}, 1.0f,
      2, { 768000.0f, 0.0f, 0.0f } },
    { "CYCLIC four layers 96k/64", 192000.0f, 60, true, 0, 0, false, 96000.0, 64, 60, false, 4, Raise::none, {}, 1.0f,
      1, { 44100.0f, 768000.0f, 768000.0f } },
    // "Linear" with grains at their densest and smallest: a spawn at every
    // few frames, 24 grains alive.
    { "384k Linear dense", 384000.0f, 60, false, 1, 0, false, 44100.0, 333, 60, false, 1, Raise::none,
      { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f } },
    { "384k Linear smallest dense", 384000.0f, 60, false, 1, 0, false, 44100.0, 333, 60, false, 1, Raise::none,
      { 0.0f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f } },
    // Grains at full density where the converter reads near three player
    // frames per output frame (the instrument rows' grain ceiling plays
    // there): the count near the bound without the octave moving.
    { "S 1000 48k +21 dense", 48000.0f, 60, false, 5, 21, false, 48000.0, 64, 60, false, 1, Raise::none,
      { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f } },
    { "Variable +18 dense", 44100.0f, 60, false, 0, 18, false, 44100.0, 512, 60, false, 1, Raise::none,
      { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f } },
    // The calibration of LayerReadBound's count (ARCHITECTURE.md): grain
    // steps from 0.25 to 64 in "Linear" (no octaves: the steps are the
    // zone's rate over the host's), the same behind "Variable", each
    // converter model, and "CYCLIC" and "INTELL" at the lowest and highest
    // steps, all at full density.
    { "cal Linear step 0.25", 11025.0f, 60, false, 1, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Linear step 0.5", 22050.0f, 60, false, 1, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Linear step 1", 44100.0f, 60, false, 1, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Linear step 2", 88200.0f, 60, false, 1, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Linear step 4", 176400.0f, 60, false, 1, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Linear step 8", 352800.0f, 60, false, 1, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Linear step 16", 705600.0f, 60, false, 1, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Linear step 32", 705600.0f, 60, false, 1, 12, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Linear step 64", 705600.0f, 60, false, 1, 24, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Linear step 128", 705600.0f, 60, false, 1, 24, false, 22050.0, 512, 60, false, 1, Raise::none,
      { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Linear step 512", 705600.0f, 60, false, 1, 24, true, 22050.0, 512, 60, false, 1, Raise::none,
      { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Variable step 0.25", 11025.0f, 60, false, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Variable step 1", 44100.0f, 60, false, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Variable step 4", 176400.0f, 60, false, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Variable step 16", 705600.0f, 60, false, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Variable step 64", 705600.0f, 60, false, 0, 24, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal AM6070 step 1", 44100.0f, 60, false, 2, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal AM6070 step 16", 705600.0f, 60, false, 2, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Emu II step 1", 44100.0f, 60, false, 3, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Emu II step 16", 705600.0f, 60, false, 3, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Clean step 1", 44100.0f, 60, false, 4, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal Clean step 16", 705600.0f, 60, false, 4, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal S 1000 step 1", 44100.0f, 60, false, 5, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal S 1000 step 16", 705600.0f, 60, false, 5, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 3 },
    { "cal CYCLIC Linear step 1", 44100.0f, 60, false, 1, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 1 },
    { "cal CYCLIC Linear step 16", 705600.0f, 60, false, 1, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 1 },
    { "cal CYCLIC Variable step 1", 44100.0f, 60, false, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 1 },
    { "cal CYCLIC Variable step 16", 705600.0f, 60, false, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 1 },
    { "cal INTELL Linear step 1", 44100.0f, 60, false, 1, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 2 },
    { "cal INTELL Linear step 16", 705600.0f, 60, false, 1, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 2 },
    { "cal INTELL Variable step 1", 44100.0f, 60, false, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 2 },
    { "cal INTELL Variable step 16", 705600.0f, 60, false, 0, 0, false, 44100.0, 512, 60, false, 1, Raise::none, { 0.5f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f }, 1.0f, 2 },
};

/** One of grainPaths (argument / 2) in its mode, "GRAIN" unless it says
    another (odd argument), or "NO STRETCH" (even): twelve voices (one in legato) on a second of a 441 Hz
    sine at the zone's rate, looped, the zone's grain settings as the editor
    makes them. The notes start, a quarter second later the pitch is raised
    (where the path does), a quarter second settles, then a second is timed
    in the host's blocks (counters as timeHostBlocks gives them, over every
    layer the path plays). The grains' random draws start as in a fresh
    process. */
void BM_EngineRenderGrainPath (benchmark::State& state)
{
    const auto& path = grainPaths[state.range (0) / 2];
    const bool grain = state.range (0) % 2 == 1;

    juce::ScopedNoDenormals noDenormals;
    ParkMillerRandom::restartSeeds();
    EngineBench bench;
    namespace id = ParameterIds;
    namespace ix = EngineIndex;
    auto& engine = *bench.core->getSynthEngine();
    bench.core->prepareToPlay (path.hostRate, path.blockSize);
    engine.setSampleRate ((float) path.hostRate);
    bench.core->getMpeProcessor()->prepare (path.hostRate);

    bench.set (id::sampleresamplermode, (float) path.model / 5.0f);
    bench.set (id::samplesamplerate, path.rateKnob);
    bench.set (id::samplestretcha, path.grains.stretch);
    const auto data = useLoopedSine (bench, path.zoneRate, path.rootKey, grain ? path.mode : 0);
    std::vector<PooledSampleData::Ptr> otherData;
    for (float layerRate : path.otherLayerRates)
        otherData.push_back (layerRate > 0.0f ? loopedSineData (layerRate) : data);
    {
        auto& loader = *bench.core->getAudioDataLoader();
        loader.setLoading (true, true);
        {
            const juce::ScopedLock sl (loader.getMappingStore().getLock());
            auto& lists = loader.getMappingLists();
            const auto& first = *lists.getZone (0, 0);
            for (int layer = 0; layer < path.layers; ++layer)
            {
                auto* zone = layer == 0 ? lists.getZone (0, 0) : lists.getZone (layer, 0);
                if (zone == nullptr)
                    zone = lists.addMappedSample (layer);
                if (layer > 0)
                {
                    const auto& layerData = otherData[(size_t) layer - 1];
                    zone->sampleData = layerData.get();
                    zone->frameCount = layerData->getNumFrames();
                    zone->sampleRate = path.otherLayerRates[layer - 1] > 0.0f ? path.otherLayerRates[layer - 1] : first.sampleRate;
                    zone->isromsample = 0;
                    zone->startsample = zone->loopstartsample = 0;
                    zone->endsample = zone->loopendsample = zone->frameCount - 1;
                    zone->loopenabled = 1;
                    zone->lowkey = 0;
                    zone->highkey = 127;
                    zone->rootkey = first.rootkey;
                    zone->stretchmode = first.stretchmode;
                }
                zone->track = path.keyTracking ? 1 : 0;
                zone->transpose = path.zoneTransposed ? 1.0f : 0.5f;
                zone->stretchgrainsize = path.grains.size;
                zone->graindensity = path.grains.density;
                zone->grainpositionspread = path.grains.positionSpread;
                zone->grainpitchspread = path.grains.pitchSpread;
                zone->grainrandomoctave = path.grains.randomOctave;
                zone->grainwindowtype = path.grains.windowType;
                zone->graindirection = path.grains.direction;
                if (path.extremes)
                {
                    zone->graindensity = zone->grainpositionspread = zone->grainpitchspread = 1.0f;
                    zone->grainrandomoctave = zone->grainwindowtype = 1.0f;
                }
                lists.noteStretchModesChanged (layer);
            }
        }
        loader.setLoading (false, false);
    }

    const juce::String letters = "abcd";
    for (int layer = 0; layer < path.layers; ++layer)
    {
        const auto letter = juce::String::charToString (letters[layer]);
        bench.set ("sampleenabled" + letter, 1.0f);
        bench.set ("sampletune" + letter, ((float) path.tune + 24.0f + 0.25f) / 48.0f);
        if (path.extremes)
            for (const auto* grainSetting : { "graindensity", "grainpositionspread", "grainpitchspread", "grainrandomoctave",
                                              "grainwindowtype" })
                bench.set (grainSetting + letter, 1.0f);
    }

    auto& helper = *bench.core->getParamHelper();
    const auto route = [&] (int slot, int source, float semitones) {
        helper.setMatrixTarget (slot, ix::layerParameter (0, ix::layerTune));
        helper.setMatrixSource (slot, source);
        // The amount is the cube of 2 x - 1 times 24 semitones.
        const float amount = 0.5f * (std::cbrt (semitones / 24.0f) + 1.0f);
        const juce::String slotName = slot == 0 ? juce::String ("mod_amount_index_start")
                                                : "mod_amount_index_start_" + juce::String (slot);
        bench.set (slotName, amount);
    };
    if (path.raise == Raise::modEnvelope)
    {
        bench.set (id::adsrmodattack, 0.0f);
        bench.set (id::adsrmodsustain, 1.0f);
        route (0, ix::source::modEnvelope, 24.0f);
        route (1, ix::source::modEnvelope, 24.0f);
    }
    if (path.raise == Raise::lfo)
        for (int slot = 0; slot < 3; ++slot)
            route (slot, ix::source::lfo1, 24.0f);
    if (path.raise == Raise::modWheel)
        for (int slot = 0; slot < 3; ++slot)
            route (slot, ix::source::modWheel, 24.0f);
    if (path.raise == Raise::legato)
    {
        bench.set (id::polymode, 0.0f);
        bench.set (id::portamentomode, 0.5f); // 1 of 0 to 2
    }
    auto& mpe = *bench.core->getMpeProcessor();
    if (path.raise == Raise::mpeBend)
        mpe.enableMpe (2);

    const auto renderFrames = [&engine] (int frames) {
        for (int i = 0; i < frames; ++i)
        {
            float left = 0.0f, right = 0.0f;
            engine.renderNextSample (&left, &right);
        }
    };
    const int rate = (int) path.hostRate;
    auto& voices = engine.getVoiceController();
    renderFrames (rate / 20);
    voices.requestResetAllVoices();
    if (path.raise == Raise::mpeBend)
    {
        renderFrames (1);
        for (int i = 0; i < numVoices; ++i)
            mpe.getInstrument().processNextMidiEvent (juce::MidiMessage::noteOn (2 + i, path.firstKey + i, (juce::uint8) 100));
    }
    else if (path.raise == Raise::legato)
        voices.noteOn (1, path.firstKey, 0.9f);
    else
        for (int i = 0; i < numVoices; ++i)
            voices.noteOn (1, path.firstKey + i, 0.9f);
    renderFrames (rate / 4);

    if (path.raise == Raise::bendAndMatrix)
    {
        bench.set (id::globalpitchbendrange, 1.0f);
        route (0, ix::source::pitchWheel, 12.0f);
        route (1, ix::source::pitchWheel, 12.0f);
        helper.pitchBend = 1.0f;
    }
    if (path.raise == Raise::mpeBend)
        for (int i = 0; i < numVoices; ++i)
            mpe.getInstrument().processNextMidiEvent (juce::MidiMessage::pitchWheel (2 + i, 16383));
    if (path.raise == Raise::legato)
        voices.noteOn (1, 119, 0.9f);
    if (path.raise == Raise::modWheel)
        helper.modWheel = 1.0f;
    renderFrames (rate / 4);

    timeHostBlocks (state, bench, path.blockSize, path.hostRate, rate / path.blockSize, path.layers, path.name);
}

#ifdef KIV_FAKE_MTS_LIBRARY
/** Twelve voices retuned by a tuning master (the tests' stand-in for the
    MTS-ESP library, which retunes every A) in blocks of the argument's size;
    a block of 1 asks the master every sample. */
void BM_EngineRenderTwelveVoicesTuningMaster (benchmark::State& state)
{
    if (! mts::bindLibraryForTesting (KIV_FAKE_MTS_LIBRARY))
    {
        state.SkipWithError ("the stand-in tuning library did not load");
        return;
    }

    void* library = ::dlopen (KIV_FAKE_MTS_LIBRARY, RTLD_NOW);
    auto setMaster = reinterpret_cast<void (*) (bool, double)> (::dlsym (library, "fake_mts_set_master"));
    setMaster (true, 30.0);
    runRender (state, false, true, (int) state.range (0));
    setMaster (false, 0.0);
    ::dlclose (library);
    mts::bindLibraryForTesting (nullptr);
}

/** Twelve voices of the built-in saw (keys 43 to 76, as renderSecond plays
    them) whose keys a tuning sends far out of the keyboard: a ".tun" file
    that sets every key to 1e7 cents (the argument 0), or a tuning master that
    answers 1e9 Hz (1), the largest double (2) or 150 semitones above equal
    temperament (3). Each iteration plays the same notes in equal temperament
    and then in the tuning, a second each from their note-ons, in blocks of
    128 frames with the master asked once per block, as the audio callback
    does; both timed on the thread's clock. "ms_per_block" and
    "slowest_ms" are the tuning's, "equal_ms_per_block" and
    "equal_slowest_ms" equal temperament's, "vs_equal" the ratio of their
    means (goal: at most 2). */
void BM_EngineRenderTuningExtremes (benchmark::State& state)
{
    const int which = (int) state.range (0);
    const bool master = which > 0;
    void (*setTable) (const double*) = nullptr;
    void* library = nullptr;
    if (master)
    {
        if (! mts::bindLibraryForTesting (KIV_FAKE_MTS_LIBRARY))
        {
            state.SkipWithError ("the stand-in tuning library did not load");
            return;
        }
        library = ::dlopen (KIV_FAKE_MTS_LIBRARY, RTLD_NOW);
        setTable = reinterpret_cast<void (*) (const double*)> (::dlsym (library, "fake_mts_set_table"));
    }

    {
        juce::ScopedNoDenormals noDenormals;
        EngineBench bench;
        auto& tuning = bench.core->getParams()->microTuning;
        if (master)
            bench.set (ParameterIds::mtsenabled, 1.0f);

        double equalTable[128], extremeTable[128];
        for (int note = 0; note < 128; ++note)
        {
            equalTable[note] = 440.0 * std::pow (2.0, (note - 69) / 12.0);
            extremeTable[note] = which == 1   ? 1.0e9
                               : which == 2 ? std::numeric_limits<double>::max()
                                            : equalTable[note] * std::pow (2.0, 150.0 / 12.0);
        }
        const auto useTuning = [&] (bool extreme) {
            if (master)
                setTable (extreme ? extremeTable : equalTable);
            else
                for (int note = 0; note < 128; ++note)
                    tuning.tuningTable[(size_t) note] = extreme ? 1.0e5f : (float) note;
        };

        const auto threadSeconds = [] {
            timespec t {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
            return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
        };
        auto& engine = *bench.core->getSynthEngine();
        constexpr int blockSize = 128;
        constexpr int blocks = sampleRate / blockSize;
        // One second of the notes from their note-ons: the time of the
        // blocks, the slowest.
        const auto playSecond = [&] (double& total, double& slowest) {
            auto& voices = engine.getVoiceController();
            voices.requestResetAllVoices();
            float left = 0.0f, right = 0.0f;
            engine.renderNextSample (&left, &right);
            for (int b = 0; b < blocks; ++b)
            {
                const double start = threadSeconds();
                engine.refreshRetuning();
                if (b == 0)
                    for (int i = 0; i < numVoices; ++i)
                        voices.noteOn (1, 43 + 3 * i, 0.9f);
                for (int i = 0; i < blockSize; ++i)
                {
                    left = right = 0.0f;
                    engine.renderNextSample (&left, &right);
                }
                const double seconds = threadSeconds() - start;
                total += seconds;
                slowest = std::max (slowest, seconds);
            }
        };

        double equal = 0.0, equalSlowest = 0.0, extreme = 0.0, extremeSlowest = 0.0;
        for (auto _ : state)
        {
            useTuning (false);
            playSecond (equal, equalSlowest);
            useTuning (true);
            playSecond (extreme, extremeSlowest);
        }
        const double perBlock = 1000.0 / (double) (state.iterations() * blocks);
        state.counters["ms_per_block"] = extreme * perBlock;
        state.counters["slowest_ms"] = 1000.0 * extremeSlowest;
        state.counters["equal_ms_per_block"] = equal * perBlock;
        state.counters["equal_slowest_ms"] = 1000.0 * equalSlowest;
        state.counters["vs_equal"] = equal > 0.0 ? extreme / equal : 0.0;
        state.counters["budget_ms"] = 1000.0 * blockSize / sampleRate;
        if (master)
            setTable (equalTable);
    }

    if (master)
    {
        ::dlclose (library);
        mts::bindLibraryForTesting (nullptr);
    }
}
#endif
} // namespace

BENCHMARK (BM_EngineRenderTwelveVoices)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderTwelveVoicesLadderAndEffects)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderTwelveVoicesSixPoleAndEffects)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderTwelveVoicesFullMatrix)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderOneVoiceAtAnyRate)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderStretchModeAtTopPitch)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderGrainPath)
    ->DenseRange (0, 2 * (int) (sizeof (grainPaths) / sizeof (grainPaths[0])) - 1)
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
#ifdef KIV_FAKE_MTS_LIBRARY
BENCHMARK (BM_EngineRenderTwelveVoicesTuningMaster)->Arg (1)->Arg (256)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderTuningExtremes)->DenseRange (0, 3)->Iterations (3)->Unit (benchmark::kMillisecond);
#endif
