// Decoding throughput of the sample readers, as a multiple of the time it
// takes to read the same bytes from memory: the "x_memory_read" counter is
// decode time / memory read time for the file, so it compares across
// machines. The file is ten seconds of 16-bit stereo 44.1 kHz noise-shaped
// tone, written once per run into a temp folder.

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>

#include "samples/KivWavFile.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

namespace
{
struct Fixtures
{
    Fixtures()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kiv-bench-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();

        constexpr int frames = 441000;
        juce::AudioBuffer<float> buffer (2, frames);
        juce::Random random (1);
        for (int i = 0; i < frames; ++i)
        {
            const float tone = 0.4f * std::sin (2.0f * 3.14159265f * 440.0f * (float) i / 44100.0f);
            buffer.setSample (0, i, tone + 0.05f * (random.nextFloat() - 0.5f));
            buffer.setSample (1, i, -tone + 0.05f * (random.nextFloat() - 0.5f));
        }

        wav = folder.getChildFile ("tone.wav");
        flac = folder.getChildFile ("tone.flac");
        kivwav = folder.getChildFile ("tone.kivwav");
        juce::WavAudioFormat wavFormat;
        juce::FlacAudioFormat flacFormat;
        write (wavFormat, wav, buffer);
        write (flacFormat, flac, buffer);
        KivWavFile::writeContainer (wav, kivwav, KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex()));
    }

    ~Fixtures() { folder.deleteRecursively(); }

    static void write (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    juce::File folder, wav, flac, kivwav;
};

Fixtures& fixtures()
{
    static Fixtures instance;
    return instance;
}

/** Seconds to read the file's bytes through a memory stream, best of several runs. */
double memoryReadSeconds (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    juce::HeapBlock<char> destination (bytes.getSize());
    double best = 1.0e9;
    for (int run = 0; run < 20; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        juce::MemoryInputStream stream (bytes, false);
        while (! stream.isExhausted())
            stream.read (destination.get() + stream.getPosition(), 65536);
        benchmark::DoNotOptimize (destination.get()[bytes.getSize() / 2]);
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void decodeFile (benchmark::State& state, const juce::File& file)
{
    const auto bytes = file.getSize();
    int frames = 0;
    double total = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        MappingLists lists;
        MappingStore store (lists, nullptr);
        auto* zone = lists.addMappedSample (0);
        juce::String path = file.getFullPathName();
        store.decodeIntoZone (path, zone, false, true);
        frames = zone->frameCount;
        benchmark::DoNotOptimize (zone->sampleData);
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    if (frames == 0)
        state.SkipWithError ("the file did not decode");
    state.SetBytesProcessed ((int64_t) state.iterations() * bytes);
    state.counters["frames"] = frames;
    state.counters["x_memory_read"] = (total / (double) state.iterations()) / memoryReadSeconds (file);
}

void BM_DecodeWav (benchmark::State& state) { decodeFile (state, fixtures().wav); }
void BM_DecodeFlac (benchmark::State& state) { decodeFile (state, fixtures().flac); }
void BM_DecodeKivwav (benchmark::State& state) { decodeFile (state, fixtures().kivwav); }
} // namespace

BENCHMARK (BM_DecodeWav)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodeFlac)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodeKivwav)->Unit (benchmark::kMillisecond);
