// A region list dropped as text on a layer, at growing sizes: the call the
// editor waits for (parse, zones created, one load queued per region), the
// samples then loading on the loader's worker. Every region names the same
// short WAV file, so that after the first decode the loads share it and the
// figure is the list's own work. Time per region should stay flat from one
// size to the next; a list beyond the SFZ reader's region limit is refused
// before a zone is made (DroppedRegionListRefused).

#include <benchmark/benchmark.h>

#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

#include "mapping/DroppedRegions.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "support/BenchEnvironment.h"

namespace
{
juce::File writeShortWave (const juce::File& file)
{
    juce::AudioBuffer<float> buffer (1, 64);
    buffer.clear();
    juce::WavAudioFormat wav;
    file.deleteFile();
    if (auto stream = std::unique_ptr<juce::OutputStream> (file.createOutputStream()))
        if (auto writer = std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0)))
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }
    return file;
}

// Built as std::string: appending to a juce::String grows it by the piece
// appended, which would make building a large text quadratic.
juce::String regionList (const juce::String& path, int regions)
{
    const std::string region = "<region><filename>" + path.toStdString() + "</filename></region>\n";
    std::string text ("<regions>\n");
    text.reserve (text.size() + region.size() * (size_t) regions + 16);
    for (int i = 0; i < regions; ++i)
        text += region;
    text += "</regions>\n";
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

void dropOnEmptyLayer (benchmark::State& state, int regions)
{
    const auto& folder = kivbench::prepareEnvironment();
    const auto text = regionList (writeShortWave (folder.getChildFile ("drop.wav")).getFullPathName(), regions);
    int zones = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto core = std::make_unique<KivCore>();
        auto& loader = *core->getAudioDataLoader();
        state.ResumeTiming();

        addMappingsFromDroppedText (loader, 1, text, 0, nullptr);

        state.PauseTiming();
        zones = loader.getMappingLists().getNumZones (1);
        core.reset(); // its queued loads are removed unrun
        state.ResumeTiming();
    }
    state.counters["zones"] = zones;
    state.SetItemsProcessed ((int64_t) state.iterations() * regions);
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}

void droppedRegionList (benchmark::State& state)
{
    dropOnEmptyLayer (state, (int) state.range (0));
}

void droppedRegionListRefused (benchmark::State& state)
{
    dropOnEmptyLayer (state, (int) state.range (0));
}
} // namespace

BENCHMARK (droppedRegionList)->Arg (1000)->Arg (10000)->Arg (50000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (droppedRegionListRefused)->Arg (200000)->Arg (1000000)->Unit (benchmark::kMillisecond)->Iterations (1);
