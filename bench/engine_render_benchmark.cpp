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
// BM_Instrument*: the whole instrument through KivCore::processBlock at
// 48 kHz in 64-frame blocks with a generated two-second stereo sample in real
// zones, timed in thread CPU time: idle; a typical chord (layer A, "LP 4P"
// with its envelope, LFO 1 on the cutoff, LFO 2 on the tune, chorus, delay,
// reverb); a heavy one (four layers in the four stretch modes, "S 1000",
// "BW 6P" moved every sample, every effect). "ns_per_voice_layer_sample" is
// the CPU time over the voice-layer-samples that sounded. Their "rms" depends
// on how many times the library ran the case (each run builds an instance,
// and the effects' seeds follow the C library's rand); the render
// fingerprints (tests/fingerprints) are the proof of an unchanged sound.
//
// BM_InstanceMemory: heap bytes a new instance holds once prepared at a rate.
//
// The voices play through the default converter model ("Variable" at 44.1 kHz
// and 16 bits), whose anti-aliasing filter ends its pass band at 14.06 kHz: a
// saw keeps the power of its lines below that, 0.9963 of its level at key 60
// and less for the higher notes (a sampled saw of period P has line powers in
// proportion to 1 / sin²(πk/P)).

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <ctime>
#include <vector>

#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/EngineIndex.h"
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
#endif
//==============================================================================
// Whole-instrument cases through KivCore::processBlock: 48 kHz, 64-frame
// blocks, real zones holding a generated two-second stereo sample. Besides
// "x_realtime", "ns_per_voice_layer_sample" divides the CPU time by the
// voice-layer-samples that sounded (0 for the idle case).
namespace instrument
{
constexpr double rate = 48000.0;
constexpr int block = 64;
constexpr int secondsPerIteration = 1;

PooledSampleData::Ptr makeStereoTone()
{
    const int frames = (int) (2.0 * rate);
    std::vector<float> interleaved ((size_t) (2 * frames));
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        double l = 0.0, r = 0.0;
        for (int k = 1; k <= 6; ++k)
        {
            l += std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * k * t) / k;
            r += std::sin (2.0 * juce::MathConstants<double>::pi * 221.5 * k * t + 0.3 * k) / (k * k);
        }
        interleaved[(size_t) (2 * i)] = (float) (0.4 * l);
        interleaved[(size_t) (2 * i + 1)] = (float) (0.5 * r);
    }
    PooledSampleData::Ptr data (new PooledSampleData ("bench"));
    data->setFrames (interleaved.data(), interleaved.size());
    data->sampleRate = (float) rate;
    return data;
}

struct Instrument : EngineBench
{
    Instrument()
    {
        core->setRateAndBufferSizeDetails (rate, block);
        core->prepareToPlay (rate, block);
        tone = makeStereoTone();
    }

    MappedSample& useZone (int layer, int stretchMode)
    {
        auto& loader = *core->getAudioDataLoader();
        core->setLoading (true, true);
        auto* zone = loader.getMappingLists().getZone (layer, 0);
        if (zone == nullptr)
            zone = loader.addMappedSample (layer);
        zone->sampleData = tone.get();
        zone->sampleRate = tone->sampleRate;
        zone->frameCount = tone->getNumFrames();
        zone->startsample = 0;
        zone->endsample = tone->getNumFrames() - 1;
        zone->loopstartsample = tone->getNumFrames() / 4;
        zone->loopendsample = tone->getNumFrames() - 1;
        zone->loopenabled = 1;
        zone->isromsample = 0;
        zone->lowkey = 0;
        zone->highkey = 127;
        zone->stretchmode = stretchMode;
        core->setLoading (false, false);
        return *zone;
    }

    void useMatrix (const std::vector<std::pair<int, int>>& slots, float amount)
    {
        auto& helper = *core->getParamHelper();
        for (int slot = 0; slot < (int) slots.size(); ++slot)
        {
            helper.setMatrixTarget (slot, slots[(size_t) slot].first);
            helper.setMatrixSource (slot, slots[(size_t) slot].second);
            core->getParams()->getParameterByIndex (EngineIndex::matrixAmount0 + slot)->setValueNotifyingHost (amount);
        }
    }

    void allEffectsOn()
    {
        namespace id = ParameterIds;
        for (const auto* on : { &id::chorusenabled, &id::chorusone, &id::effectdelayon, &id::effectreverbon })
            set (*on, 1.0f);
    }

    /** Twelve notes over three octaves. */
    void holdChord()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int i = 0; i < numVoices; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * i, (juce::uint8) 100), i);
        buffer.clear();
        core->processBlock (buffer, midi);
    }

    /** One second in blocks; returns the RMS of the left channel (0 unless measured). */
    double renderSecond (bool measure = true)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        double sum = 0.0;
        const int blocks = (int) rate / block;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            core->processBlock (buffer, midi);
            if (measure)
                for (int i = 0; i < block; ++i)
                    sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
        }
        return std::sqrt (sum / (blocks * block));
    }

    PooledSampleData::Ptr tone;
};

/** Thread CPU time, as the host's meter sees one audio thread. */
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

void run (benchmark::State& state, Instrument& instrument, int layersPerVoice, bool hold)
{
    juce::ScopedNoDenormals noDenormals;
    if (hold)
        instrument.holdChord();
    instrument.renderSecond(); // settles smoothers and the stretch modes

    double seconds = 0.0, rms = -1.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        const double r = instrument.renderSecond (rms < 0.0);
        seconds += threadSeconds() - start;
        if (rms < 0.0)
            rms = r;
    }

    const double audioSeconds = (double) state.iterations() * secondsPerIteration;
    const int sounding = instrument.core->getSynthEngine()->getVoiceController().soundingVoiceCount.load();
    const double voiceLayerSamples = audioSeconds * rate * sounding * layersPerVoice;
    state.counters["x_realtime"] = seconds > 0.0 ? audioSeconds / seconds : 0.0;
    state.counters["ns_per_voice_layer_sample"] = voiceLayerSamples > 0.0 ? 1.0e9 * seconds / voiceLayerSamples : 0.0;
    state.counters["sounding"] = sounding;
    state.counters["rms"] = rms;
}
} // namespace instrument

/** No note: what an instance costs while nothing plays. */
void BM_InstrumentIdle (benchmark::State& state)
{
    instrument::Instrument i;
    i.useZone (0, 0);
    instrument::run (state, i, 1, false);
}

/** Twelve voices of a looped sample in layer A through "LP 4P" with its
    envelope, LFO 1 on the cutoff and LFO 2 on the tune, chorus, delay and
    reverb on, the default converter. */
void BM_InstrumentTypical (benchmark::State& state)
{
    namespace id = ParameterIds;
    instrument::Instrument i;
    i.useZone (0, 0);
    i.set (id::filterlayera, 1.0f);
    i.set (id::filtermode, 0.0f);
    i.set (id::filterenvelope, 0.8f);
    i.set (id::lforate1, 0.4f);
    i.set (id::lforate2, 0.6f);
    i.useMatrix ({ { EngineIndex::filterCutoff, 3 }, { EngineIndex::masterTune, 4 } }, 0.6f);
    i.allEffectsOn();
    instrument::run (state, i, 1, true);
}

/** Twelve voices of four layers ("NO STRETCH", "CYCLIC", "INTELL", "GRAIN"
    at density 0.5), "S 1000", "BW 6P" on layers A and C with LFO 1 moving the
    cutoff every sample, every effect on. */
void BM_InstrumentHeavy (benchmark::State& state)
{
    namespace id = ParameterIds;
    instrument::Instrument i;
    for (int layer = 0; layer < 4; ++layer)
        i.useZone (layer, layer).graindensity = 0.5f;
    for (const auto* enabled : { &id::sampleenabledb, &id::sampleenabledc, &id::sampleenabledd })
        i.set (*enabled, 1.0f);
    i.set (id::sampleresamplermode, 1.0f);
    i.set (id::filterlayera, 1.0f);
    i.set (id::filterlayerc, 1.0f);
    i.set (id::filtermode, 1.0f);
    i.set (id::lforate1, 0.7f);
    i.useMatrix ({ { EngineIndex::filterCutoff, 3 } }, 0.7f);
    i.allEffectsOn();
    i.set (id::effecteq1enabled, 1.0f);
    instrument::run (state, i, 4, true);
}
/** Heap bytes held by a new instance once prepared at a rate, as the C
    library counts them (live blocks, mapped ones included). No zone holds a
    sample but the built-in saw of the initial program. */
void BM_InstanceMemory (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    double megabytes = 0.0;
    for (auto _ : state)
    {
        auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kiv-memory-bench");
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        juce::ScopedJuceInitialiser_GUI juce;

        const auto before = mallinfo2();
        {
            KivCore core;
            core.setRateAndBufferSizeDetails (rate, 64);
            core.prepareToPlay (rate, 64);
            const auto after = mallinfo2();
            megabytes = ((double) (after.uordblks + after.hblkhd) - (double) (before.uordblks + before.hblkhd)) / 1.0e6;
        }
        home.deleteRecursively();
    }
    state.counters["MB"] = megabytes;
}
} // namespace

BENCHMARK (BM_InstanceMemory)->Arg (44100)->Arg (96000)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_InstrumentIdle)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_InstrumentTypical)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_InstrumentHeavy)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderTwelveVoices)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderTwelveVoicesLadderAndEffects)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderTwelveVoicesSixPoleAndEffects)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderTwelveVoicesFullMatrix)->Unit (benchmark::kMillisecond);
#ifdef KIV_FAKE_MTS_LIBRARY
BENCHMARK (BM_EngineRenderTwelveVoicesTuningMaster)->Arg (1)->Arg (256)->Unit (benchmark::kMillisecond);
#endif
