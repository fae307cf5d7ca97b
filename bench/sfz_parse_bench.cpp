// SFZ import at growing sizes: the text walk (comments, #define expansion,
// sections and opcodes) without the file system, the whole import into an
// instance (zones created, sample jobs queued), and texts built to grow the
// work faster than the file (a run of "<", many defines used many times).
// Time per element should stay flat from one size to the next.

#include <benchmark/benchmark.h>

#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "state/SfzImporter.h"

namespace
{
// Texts are built as std::string: appending to a juce::String grows it by
// the piece appended, which would make building a large text quadratic.
juce::String toJuce (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String makeSfz (int regions)
{
    // One group: every further group would move on to the next layer.
    std::string text ("// generated\n#define $VEL 64\n<control> default_path=Samples\\\\Piano\\\\\n"
                      "<group> lovel=1 hivel=$VEL\n");
    for (int i = 0; i < regions; ++i)
    {
        const auto key = std::to_string (i % 128);
        text += "<region> sample=Note " + std::to_string (i) + ".wav lokey=" + key + " hikey=" + key
              + " pitch_keycenter=" + key + " tune=-3 volume=-6 loop_start=100 loop_end=20000 // note\n";
    }
    return toJuce (text);
}

void setElements (benchmark::State& state, int64_t perIteration, int64_t bytes)
{
    state.SetItemsProcessed ((int64_t) state.iterations() * perIteration);
    state.SetBytesProcessed ((int64_t) state.iterations() * bytes);
}

void sfzParse (benchmark::State& state)
{
    const auto text = makeSfz ((int) state.range (0));
    const juce::File folder ("/nonexistent-kiv-bench");
    SfzImporter importer;
    for (auto _ : state)
    {
        const auto program = importer.parseText (text, folder, -1, false);
        benchmark::DoNotOptimize (program.regions.data());
    }
    setElements (state, state.range (0), (int64_t) text.getNumBytesAsUTF8());
}

/** The whole import of a file into an instance: read, parse, clear, create
    every zone, queue every sample job (the samples are missing, so the jobs
    that run meanwhile end at once; the queue is emptied between rounds). */
void sfzImportFile (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    KivCore core;
    const auto folder = juce::File::createTempFile ("kiv-sfz-bench");
    folder.createDirectory();
    const auto sfz = folder.getChildFile ("big.sfz");
    sfz.replaceWithText (makeSfz ((int) state.range (0)));

    for (auto _ : state)
    {
        const auto result = SfzImporter().importFile (sfz.getFullPathName(), core, -1);
        if (result.failed())
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
        state.PauseTiming();
        core.getAudioDataLoader()->removePendingJobs (10000);
        state.ResumeTiming();
    }
    setElements (state, state.range (0), sfz.getSize());
    folder.deleteRecursively();
}

/** "<" after "<": every one starts a section of an unknown header. */
void sfzManyAngles (benchmark::State& state)
{
    const auto text = toJuce ("<region> sample=a.wav " + std::string ((size_t) state.range (0), '<'));
    SfzImporter importer;
    for (auto _ : state)
        benchmark::DoNotOptimize (importer.parseText (text, juce::File ("/nonexistent-kiv-bench"), -1, false).regions.data());
    setElements (state, state.range (0), (int64_t) text.length());
}

/** n defines, then 10 n uses of them, spread over regions. */
void sfzManyDefines (benchmark::State& state)
{
    const int defines = (int) state.range (0);
    std::string built;
    for (int i = 0; i < defines; ++i)
        built += "#define $V" + std::to_string (i) + " " + std::to_string (i % 100) + "\n";
    for (int i = 0; i < defines; ++i)
    {
        built += "<region> sample=s.wav";
        for (int k = 0; k < 10; ++k)
            built += " $V" + std::to_string ((i * 7 + k) % defines);
        built += "\n";
    }
    const auto text = toJuce (built);
    SfzImporter importer;
    for (auto _ : state)
        benchmark::DoNotOptimize (importer.parseText (text, juce::File ("/nonexistent-kiv-bench"), -1, false).regions.data());
    setElements (state, 10 * (int64_t) defines, (int64_t) text.getNumBytesAsUTF8());
}
} // namespace

BENCHMARK (sfzParse)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond);
BENCHMARK (sfzImportFile)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (sfzManyAngles)->Arg (10000)->Arg (100000)->Arg (1000000)->Unit (benchmark::kMillisecond);
BENCHMARK (sfzManyDefines)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond);
