// The paths on which GRAIN voices once stalled hosts, timed through
// KivCore::processBlock beside the same voices in NO STRETCH and beside the
// block's own time, and the first block after a host changes its rate. The
// tests check what these play and count the work per output frame
// (ReadBound, GrainPlayback); the time is measured here, on Linux, by the
// processor time of the thread that runs the blocks (a busy machine's waits
// are not the plug-in's; Wine's thread clock moves in 10 ms steps, so the
// Windows build is not timed).
//
// Rows (12 voices of layer A, grain settings of a zone made in the editor:
// size 0.5, density 0.5, spreads 0.2, the zone looped whole):
//   GrainPath/<path>/<host>  GRAIN and NO STRETCH a block of each in turn,
//                            over a second once the pitch has risen
//     path 0  a 768 kHz zone, key tracking off, tuned 10 semitones up, "Variable"
//     path 1  a 44.1 kHz zone raised 48 semitones a quarter second after the
//             notes started, by the wheel and two matrix slots on the tune
//     path 2  a 768 kHz zone rooted at key 0, keys 116 to 127, the layer and
//             zone transposes and the wheel all the way up (the top pitch)
//     host 0  44.1 kHz in blocks of 512; host 1  96 kHz in blocks of 256
//   counters: grain_ms and nostretch_ms (mean per block), budget_ms (the
//   block's time), x_nostretch (GRAIN over NO STRETCH), x_budget (GRAIN over
//   the block's time), rms (GRAIN's level), grain_frames (the frames GRAIN's
//   grains played per output frame, summed over the voices: the engine's
//   own counter, which shows the grains at work)
//   FirstBlockAtNewRate      a chord struck in the first 64-frame block after
//                            prepareToPlay at 192 kHz (from 44.1 kHz), five
//                            switches: first_us (the middle one), later_us
//                            (the median of later blocks), budget_us (the
//                            block's own length)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/LayerSamplePlayer.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/EngineIndex.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "support/BenchEnvironment.h"

namespace
{
namespace id = ParameterIds;
namespace ix = EngineIndex;

/** A second of a sine at the rate, mono, 16 bits. */
juce::File writeSine (const juce::File& file, int rate, double hz)
{
    juce::AudioBuffer<float> buffer (1, rate);
    for (int i = 0; i < rate; ++i)
        buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    file.deleteFile();
    juce::WavAudioFormat wav;
    if (auto stream = std::unique_ptr<juce::OutputStream> (file.createOutputStream()))
        if (auto writer = std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0)))
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (buffer, 0, rate);
        }
    return file;
}

/** Layer A's first zone (a new instance has one) with the WAV loaded into
    it, once the loader has landed it. */
MappedSample* loadedZone (KivCore& core, const juce::File& wav)
{
    auto& loader = *core.getAudioDataLoader();
    auto& lists = loader.getMappingLists();
    if (lists.getNumZones (0) == 0)
        loader.addMappedSample (0);
    auto* zone = lists.getZone (0, 0);
    loader.loadSample (wav, zone, true);
    for (int waited = 0; (loader.getThreadPool().getNumJobs() > 0 || zone->frameCount <= 0 || zone->loading) && waited < 20000; waited += 2)
        juce::Thread::sleep (2);
    return zone;
}

void setNormalised (KivCore& core, const juce::String& identifier, float value)
{
    if (auto* parameter = core.getParams()->getParameter (identifier))
        parameter->setValueNotifyingHost (value);
}

struct Path
{
    const char* name;
    int zoneRate;
    bool tracked;
    int rootKey, firstKey;
    bool raisedAfterStart, topPitch;
};

const Path paths[] = {
    { "768 kHz, untracked, +10, Variable", 768000, false, 60, 60, false, false },
    { "44.1 kHz, wheel and two slots +48 after the start", 44100, true, 60, 60, true, false },
    { "768 kHz at the top pitch", 768000, true, 0, 116, false, true },
};

/** An instance playing one path in one stretch mode. */
std::unique_ptr<KivCore> pathInstance (const Path& path, bool grain, double rate, int blockSize)
{
    const auto& folder = kivbench::prepareEnvironment();
    const auto wav = path.zoneRate == 768000 ? writeSine (folder.getChildFile ("grain-path-fast.wav"), 768000, 441.0 * 44100.0 / 768000.0)
                                             : writeSine (folder.getChildFile ("grain-path-plain.wav"), 44100, 100.0);
    auto core = std::make_unique<KivCore>();
    core->setRateAndBufferSizeDetails (rate, blockSize);
    core->prepareToPlay (rate, blockSize);

    auto* zone = loadedZone (*core, wav);
    auto& loader = *core->getAudioDataLoader();
    loader.setLoading (true, true);
    zone->lowkey = 0;
    zone->highkey = 127;
    zone->rootkey = path.rootKey;
    zone->track = path.tracked ? 1 : 0;
    zone->startsample = 0;
    zone->endsample = zone->frameCount - 1;
    zone->loopenabled = 1;
    zone->loopstartsample = 0;
    zone->loopendsample = zone->frameCount - 1;
    zone->stretchmode = grain ? 3 : 0;
    zone->stretchgrainsize = 0.5f;
    zone->graindensity = 0.5f;
    zone->grainpositionspread = 0.2f;
    zone->grainpitchspread = 0.2f;
    zone->grainwindowtype = 0.0f;
    zone->transpose = path.topPitch ? 1.0f : 0.5f;
    loader.getMappingLists().noteStretchModesChanged (0);
    loader.setLoading (false, false);

    setNormalised (*core, id::sampleenableda, 1.0f);
    setNormalised (*core, id::numvoices, 1.0f); // twelve
    setNormalised (*core, id::sampleresamplermode, 0.0f); // "Variable"
    if (path.topPitch)
    {
        setNormalised (*core, id::layertransposea, 1.0f);
        setNormalised (*core, id::globalpitchbendrange, 1.0f);
    }
    else if (path.raisedAfterStart)
    {
        // The wheel's 24 semitones, and two slots routing it to the tune with 12 each.
        setNormalised (*core, id::globalpitchbendrange, 1.0f);
        const juce::String* amounts[] = { &id::mod_amount_index_start, &id::mod_amount_index_start_1 };
        for (int slot = 0; slot < 2; ++slot)
        {
            core->getParamHelper()->setMatrixTarget (slot, ix::layerParameter (0, ix::layerTune));
            core->getParamHelper()->setMatrixSource (slot, ix::source::pitchWheel);
            setNormalised (*core, *amounts[slot], 0.5f * ((float) std::cbrt (0.5) + 1.0f));
        }
    }
    else
        setNormalised (*core, id::sampletunea, (10.0f + 24.25f) / 48.0f);
    return core;
}

/** The frames layer A's grains have played, summed over the voices (the
    engine's own counter, as the read-bound tests count it). */
double grainFramesPlayed (KivCore& core)
{
    auto& voices = core.getSynthEngine()->getVoiceController();
    double frames = 0.0;
    for (int v = 0; v < ManualVoiceController::voiceCount; ++v)
        frames += (double) std::as_const (voices.getVoice (v).getLayer (0).getPlayer()).getGrainBank().getFramesPlayed();
    return frames;
}

void GrainPath (benchmark::State& state)
{
    const auto& path = paths[state.range (0)];
    const double rate = state.range (1) == 0 ? 44100.0 : 96000.0;
    const int blockSize = state.range (1) == 0 ? 512 : 256;
    state.SetLabel (juce::String (path.name).toStdString() + ", " + juce::String (rate / 1000.0, 1).toStdString() + " kHz in blocks of "
                    + std::to_string (blockSize));
    std::unique_ptr<KivCore> instances[2] = { pathInstance (path, false, rate, blockSize), pathInstance (path, true, rate, blockSize) };

    const int second = (int) rate / blockSize;
    const int raiseAt = second / 4, measureFrom = second / 2;
    double total[2] = {};
    double squares = 0.0, grainFrames = 0.0;
    long frames = 0, blocksTimed = 0;
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (auto _ : state)
    {
        double passTime = 0.0;
        for (int block = 0; block < measureFrom + second; ++block)
            for (int grain = 0; grain < 2; ++grain)
            {
                buffer.clear();
                juce::MidiBuffer midi;
                if (block == 0)
                {
                    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
                    midi.addEvent (juce::MidiMessage::pitchWheel (1, path.topPitch ? 16383 : 8192), 0);
                    for (int key = path.firstKey; key < path.firstKey + 12; ++key)
                        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 1);
                }
                if (block == raiseAt && path.raisedAfterStart)
                    midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
                const double framesBefore = grain == 1 ? grainFramesPlayed (*instances[1]) : 0.0;
                const double start = kivbench::threadCpuSeconds();
                instances[grain]->processBlock (buffer, midi);
                const double seconds = kivbench::threadCpuSeconds() - start;
                if (block < measureFrom)
                    continue;
                if (grain == 1)
                    grainFrames += grainFramesPlayed (*instances[1]) - framesBefore;
                total[grain] += seconds;
                if (grain == 1)
                {
                    passTime += seconds;
                    ++blocksTimed;
                    for (int i = 0; i < blockSize; ++i)
                        squares += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
                    frames += blockSize;
                }
            }
        state.SetIterationTime (passTime);
    }
    for (auto& instance : instances)
        instance->releaseResources();

    const double grainMs = 1000.0 * total[1] / (double) blocksTimed, noStretchMs = 1000.0 * total[0] / (double) blocksTimed;
    const double budgetMs = 1000.0 * blockSize / rate;
    state.counters["grain_ms"] = grainMs;
    state.counters["nostretch_ms"] = noStretchMs;
    state.counters["budget_ms"] = budgetMs;
    state.counters["x_nostretch"] = grainMs / std::max (noStretchMs, 1.0e-9);
    state.counters["x_budget"] = grainMs / budgetMs;
    state.counters["rms"] = std::sqrt (squares / (double) std::max (frames, 1L));
    state.counters["grain_frames"] = grainFrames / (double) std::max (frames, 1L);
}

void FirstBlockAtNewRate (benchmark::State& state)
{
    constexpr int frames = 64;
    constexpr double highRate = 192000.0;
    const auto& folder = kivbench::prepareEnvironment();
    const auto wav = writeSine (folder.getChildFile ("first-block.wav"), 44100, 220.0);
    KivCore core;
    core.prepareToPlay (44100.0, frames);
    loadedZone (core, wav);
    setNormalised (core, id::sampleenableda, 1.0f);
    setNormalised (core, id::numvoices, 1.0f);

    std::vector<double> firstBlocks, laterBlocks;
    juce::AudioBuffer<float> buffer (2, frames);
    for (auto _ : state)
    {
        double passTime = 0.0;
        for (int round = 0; round < 5; ++round)
            for (const double rate : { 44100.0, highRate })
            {
                core.releaseResources();
                core.setRateAndBufferSizeDetails (rate, frames);
                core.prepareToPlay (rate, frames);
                for (int block = 0; block < 40; ++block)
                {
                    buffer.clear();
                    juce::MidiBuffer midi;
                    if (block == 0)
                        for (const int key : { 60, 64, 67 })
                            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
                    if (block == 39)
                        midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
                    const double start = kivbench::threadCpuSeconds();
                    core.processBlock (buffer, midi);
                    const double seconds = kivbench::threadCpuSeconds() - start;
                    passTime += seconds;
                    if (rate == highRate)
                        (block == 0 ? firstBlocks : laterBlocks).push_back (1.0e6 * seconds);
                }
            }
        state.SetIterationTime (passTime);
    }
    core.releaseResources();

    std::sort (firstBlocks.begin(), firstBlocks.end());
    std::sort (laterBlocks.begin(), laterBlocks.end());
    state.counters["first_us"] = firstBlocks[firstBlocks.size() / 2];
    state.counters["later_us"] = laterBlocks[laterBlocks.size() / 2];
    state.counters["budget_us"] = 1.0e6 * frames / highRate;
}
} // namespace

BENCHMARK (GrainPath)
    ->ArgNames ({ "path", "host" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (2);
BENCHMARK (FirstBlockAtNewRate)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
