// Parsing an SFZ file of many regions: the text walk, comments and #define
// expansion, without touching the file system. Prints regions per second.

#include <benchmark/benchmark.h>

#include "state/SfzImporter.h"

namespace
{
juce::String makeSfz (int regions)
{
    // One group: every further group would move on to the next layer.
    juce::String text ("// generated\n#define $VEL 64\n<control> default_path=Samples\\\\Piano\\\\\n"
                       "<group> lovel=1 hivel=$VEL\n");
    for (int i = 0; i < regions; ++i)
    {
        text << "<region> sample=Note " << i << ".wav lokey=" << (i % 128) << " hikey=" << (i % 128)
             << " pitch_keycenter=" << (i % 128) << " tune=-3 volume=-6 loop_start=100 loop_end=20000 // note\n";
    }
    return text;
}

void sfzParse (benchmark::State& state)
{
    const auto text = makeSfz ((int) state.range (0));
    const juce::File folder ("/nonexistent-kiv-bench");
    SfzImporter importer;
    size_t regions = 0;
    for (auto _ : state)
    {
        const auto program = importer.parseText (text, folder, -1, false);
        regions += program.regions.size();
        benchmark::DoNotOptimize (program.regions.data());
    }
    state.counters["regions/s"] = benchmark::Counter ((double) regions, benchmark::Counter::kIsRate);
    state.SetBytesProcessed ((int64_t) state.iterations() * text.getNumBytesAsUTF8());
}
} // namespace

BENCHMARK (sfzParse)->Arg (256)->Arg (4096)->Unit (benchmark::kMillisecond);
