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
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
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
} // namespace

BENCHMARK (BM_EngineRenderTwelveVoices)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderTwelveVoicesLadderAndEffects)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderTwelveVoicesSixPoleAndEffects)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EngineRenderTwelveVoicesFullMatrix)->Unit (benchmark::kMillisecond);
#ifdef KIV_FAKE_MTS_LIBRARY
BENCHMARK (BM_EngineRenderTwelveVoicesTuningMaster)->Arg (1)->Arg (256)->Unit (benchmark::kMillisecond);
#endif
