// The parts of the instrument one at a time, each still played through
// KivCore::processBlock (48 kHz, 64-frame blocks, thread CPU time) with zones
// loaded through the loader, so that what is timed is what a host pays:
//   PlayHead/<loop>        12 voices, layer A, NO STRETCH, "Linear": one-shot, loop, ping-pong, reverse
//   Stretch/<mode>         the same in CYCLIC and INTELL
//   Grains/<density>       the same in GRAIN at density 0, 0.5 and 1
//   Converter/<model>      the same (NO STRETCH, loop) through each converter model
//   Effect/<effect>        the same (NO STRETCH, loop, "Linear") with one global effect on,
//                          and the same voices without it timed in turn, pass by pass
//   NoteOnStorm/zones_per_layer/<n>
//                          1000 note-ons per second over four layers of 1 or 16
//                          zones each, every note let go twelve notes later
// Each pass restarts its notes, so a one-shot zone sounds throughout. Counters:
//   ns_per_sample   CPU nanoseconds per output sample of the whole instrument
//   net_ns_per_vls  over the idle engine, per voice-layer-sample: what one
//                   playing layer of one voice adds
//   plain_ns_per_sample  (effects) the same voices without the effect, timed
//                   between the effect's passes: both are gross figures, set
//                   side by side (a difference of two noisy figures of a
//                   cheap effect under twelve voices would be mostly noise)
//   alone_ns_per_sample  (effects) the instrument with the effect on and no
//                   note held, timed in turn too: the effect's own gross cost
//                   per output sample (the global chain runs on while any
//                   effect is on; B0_idle is the floor with none)
//   ns_per_note     (storm) CPU per note-on, the rendering of the voices included
//   rms             the level of the first pass (the engine seeds its random
//                   sources per process, so parts with random grains or
//                   modulation can differ a little between runs; the
//                   Instrument rows carry the run-independent fingerprints)
// The voice filter's modes are timed on their own in voice_filter_benchmark.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "common/InstrumentScenarios.h"
#include "support/BenchEnvironment.h"

namespace
{
using namespace kivscenario;

constexpr int passFrames = (int) sampleRate / 4;

Scenario plainVoices (const char* name)
{
    Scenario s;
    s.name = name;
    s.numNotes = 12;
    s.layers[0] = { true, noStretch, 0.5f };
    s.converterModel = linear;
    return s;
}

/** Notes let go and struck again at the start of the pass, so one-shot zones play throughout. */
juce::MidiBuffer restartMidi (const InstrumentRig& rig)
{
    juce::MidiBuffer midi = rig.notesOff();
    for (const auto metadata : rig.notesOn())
        midi.addEvent (metadata.getMessage(), 0);
    return midi;
}

/** One pass: CPU seconds of the thread; the level into rms when given. */
double timePass (InstrumentRig& rig, int frames, juce::MidiBuffer midi, double* rms = nullptr)
{
    const double start = kivbench::threadCpuSeconds();
    const double level = rig.render (frames, midi);
    const double seconds = kivbench::threadCpuSeconds() - start;
    if (rms != nullptr)
        *rms = level;
    return seconds;
}

/** ns per output sample of a scenario, the best of a few passes; remembered per name. */
double baselineNs (const Scenario& scenario)
{
    static std::map<std::string, double> measured;
    if (auto found = measured.find (scenario.name); found != measured.end())
        return found->second;

    InstrumentRig rig (scenario, kivbench::prepareEnvironment());
    timePass (rig, passFrames, restartMidi (rig));
    double best = 1e30;
    for (int i = 0; i < 4; ++i)
        best = std::min (best, timePass (rig, passFrames, restartMidi (rig)));
    return measured[scenario.name] = 1e9 * best / passFrames;
}

void runPart (benchmark::State& state, const Scenario& scenario, const Scenario* without)
{
    kivbench::prepareEnvironment();
    const double idleNs = baselineNs (idle());

    InstrumentRig rig (scenario, kivbench::prepareEnvironment());
    timePass (rig, passFrames, restartMidi (rig));
    std::unique_ptr<InstrumentRig> plain, alone;
    if (without != nullptr)
    {
        plain = std::make_unique<InstrumentRig> (*without, kivbench::prepareEnvironment());
        timePass (*plain, passFrames, restartMidi (*plain));
        auto silent = scenario;
        silent.numNotes = 0;
        alone = std::make_unique<InstrumentRig> (silent, kivbench::prepareEnvironment());
        timePass (*alone, passFrames, {});
    }

    double cpu = 0.0, plainCpu = 0.0, aloneCpu = 0.0, rms = -1.0;
    for (auto _ : state)
    {
        auto midi = restartMidi (rig);
        double level = 0.0;
        const double seconds = timePass (rig, passFrames, midi, &level);
        state.SetIterationTime (seconds);
        cpu += seconds;
        if (rms < 0.0)
            rms = level;
        if (plain != nullptr)
            plainCpu += timePass (*plain, passFrames, restartMidi (*plain));
        if (alone != nullptr)
            aloneCpu += timePass (*alone, passFrames, {});
    }

    const double passes = (double) state.iterations();
    const double ns = 1e9 * cpu / (passes * passFrames);
    state.counters["ns_per_sample"] = ns;
    if (plain != nullptr)
    {
        state.counters["plain_ns_per_sample"] = 1e9 * plainCpu / (passes * passFrames);
        state.counters["alone_ns_per_sample"] = 1e9 * aloneCpu / (passes * passFrames);
    }
    else
        state.counters["net_ns_per_vls"] = (ns - idleNs) / std::max (1, scenario.voiceLayers());
    state.counters["rms"] = rms;
}

/** Four layers of the given number of zones each over the keyboard. */
Scenario stormInstrument (int zonesPerLayer)
{
    Scenario s;
    s.name = "storm";
    s.numNotes = 12;
    for (auto& layer : s.layers)
        layer = { true, noStretch, 0.5f };
    s.zonesPerLayer = zonesPerLayer;
    return s;
}

void runNoteOnStorm (benchmark::State& state)
{
    const auto scenario = stormInstrument ((int) state.range (0));
    InstrumentRig rig (scenario, kivbench::prepareEnvironment());

    // One note-on every 48 samples (1000 per second), each letting go of the
    // note struck twelve notes before, keys walking the zones.
    constexpr int spacing = (int) sampleRate / 1000;
    constexpr int blocks = passFrames / blockSize;
    int noteCount = 0;
    const auto stormBlocks = [&] {
        std::vector<juce::MidiBuffer> midi ((size_t) blocks);
        for (int frame = 0; frame < passFrames; frame += spacing)
        {
            const int n = noteCount++;
            auto& block = midi[(size_t) (frame / blockSize)];
            block.addEvent (juce::MidiMessage::noteOff (1, 24 + ((n + 68) * 7) % 80, (juce::uint8) 0), frame % blockSize);
            block.addEvent (juce::MidiMessage::noteOn (1, 24 + (n * 7) % 80, (juce::uint8) (40 + n % 80)), frame % blockSize);
        }
        return midi;
    };

    juce::AudioBuffer<float> buffer (2, blockSize);
    double cpu = 0.0;
    long notes = 0;
    for (auto _ : state)
    {
        auto midi = stormBlocks();
        const double start = kivbench::threadCpuSeconds();
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            rig.process (buffer, midi[(size_t) b]);
        }
        const double seconds = kivbench::threadCpuSeconds() - start;
        state.SetIterationTime (seconds);
        cpu += seconds;
        notes += passFrames / spacing;
    }

    const double passes = (double) state.iterations();
    state.counters["ns_per_sample"] = 1e9 * cpu / (passes * passFrames);
    state.counters["ns_per_note"] = 1e9 * cpu / (double) notes;
    state.counters["x_realtime"] = passes * passFrames / sampleRate / cpu;
}

const bool registered = [] {
    const auto add = [] (const std::string& name, const Scenario& scenario, bool againstPlain = false) {
        static const Scenario plain = plainVoices ("plain");
        const Scenario* without = againstPlain ? &plain : nullptr;
        benchmark::RegisterBenchmark (name.c_str(), [scenario, without] (benchmark::State& state) { runPart (state, scenario, without); })
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond);
    };

    const std::pair<const char*, LoopMode> loops[] = {
        { "one_shot", LoopMode::oneShot }, { "loop", LoopMode::forward }, { "ping_pong", LoopMode::pingPong }, { "reverse", LoopMode::reverse }
    };
    for (const auto& [name, mode] : loops)
    {
        auto s = plainVoices (name);
        s.name = std::string ("playhead_") + name;
        s.loop = mode;
        // A loop of 0.1 s near where the play head starts (the end, played
        // backwards), so that every pass crosses the seam many times; a
        // one-shot zone plays on towards its end, which no pass reaches.
        s.loopStart = mode == LoopMode::reverse ? 86000 : 12000;
        s.loopEnd = s.loopStart + 4800;
        add (std::string ("PlayHead/") + name, s);
    }

    for (const auto& [name, mode] : { std::pair<const char*, int> { "cyclic", cyclic }, { "intell", intelligent } })
    {
        auto s = plainVoices (name);
        s.name = std::string ("stretch_") + name;
        s.layers[0].stretchMode = mode;
        add (std::string ("Stretch/") + name, s);
    }

    for (const auto& [name, density] : { std::pair<const char*, float> { "0", 0.0f }, { "0.5", 0.5f }, { "1", 1.0f } })
    {
        auto s = plainVoices (name);
        s.name = std::string ("grain_") + name;
        s.layers[0] = { true, grain, density };
        add (std::string ("Grains/density_") + name, s);
    }

    const char* models[] = { "Variable", "Linear", "AM6070", "Emu_II", "Clean", "S_1000" };
    for (int model = 0; model < 6; ++model)
    {
        auto s = plainVoices (models[model]);
        s.name = std::string ("converter_") + models[model];
        s.converterModel = model;
        add (std::string ("Converter/") + models[model], s);
    }

    const std::pair<const char*, bool Scenario::*> effects[] = {
        { "reverb", &Scenario::reverb }, { "delay", &Scenario::delay }, { "chorus", &Scenario::chorus }, { "eq", &Scenario::eq }
    };
    for (const auto& [name, flag] : effects)
    {
        auto s = plainVoices (name);
        s.name = std::string ("effect_") + name;
        s.*flag = true;
        add (std::string ("Effect/") + name, s, true);
    }

    // One zone per layer and 16: the difference is the zone lookups' share.
    benchmark::RegisterBenchmark ("NoteOnStorm/zones_per_layer", runNoteOnStorm)
        ->Arg (1)
        ->Arg (16)
        ->UseManualTime()
        ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
