// Sample decoding throughput: every format through the product's own decode
// (MappingStore::decodeIntoZone, the function the loader calls, producing the
// zone's interleaved floats with their wrap values), beside reading the same
// bytes from memory and beside the codec library alone on the same file.
//
// Each BM_Decode_* reports, on the thread's CPU time and medians of its runs:
//   MB_per_s       file bytes decoded per second
//   x_memory_read  decode time / time to read the file's bytes from memory
//   x_codec_alone  decode time / the codec alone (libFLAC's stream decoder
//                  into a float buffer, libvorbisfile's ov_read_float,
//                  libmpg123 decoding to float, the .kivwav decipher alone)
// BM_Codec_* and BM_MemoryRead_* time the baselines by themselves.
// BM_Decode_Wav16*_FreshPages decode into memory never touched before, as a
// first load does: the difference to BM_Decode_Wav16 is the system's page
// faults (the 20-second file's floats are large enough for huge pages).
// BM_Decode_WavSet100MB_FreshZones loads a kit: twenty 24-bit WAV files of
// 5 MB each into the zones of a fresh zone store, every float a page the
// process has not touched; MB_per_s on the thread's CPU time (page faults
// included), wall_MB_per_s on the clock.
//
// The files are five seconds of stereo 44.1 kHz tone and noise, written once
// per run into a temp folder: WAV and FLAC by the framework's writers, Ogg
// Vorbis through libvorbisenc (the framework's writer), MP3 by the lame
// encoder (scripts/setup.sh installs it; without it the MP3 figures are
// skipped), .kivwav by the program's own container writer.

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "samples/KivWavFile.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

namespace
{
constexpr int fixtureFrames = 5 * 44100;
constexpr int baselineRuns = 15;

double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** Median thread time of a few runs of the work. */
double medianSeconds (const std::function<void()>& work, int runs = baselineRuns)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run)
    {
        const auto start = threadSeconds();
        work();
        times.push_back (threadSeconds() - start);
    }
    return median (times);
}

struct Fixtures
{
    Fixtures()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kiv-bench-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();

        juce::AudioBuffer<float> buffer (2, fixtureFrames);
        juce::Random random (1);
        for (int i = 0; i < fixtureFrames; ++i)
        {
            const float tone = 0.4f * std::sin (2.0f * 3.14159265f * 440.0f * (float) i / 44100.0f);
            buffer.setSample (0, i, tone + 0.05f * (random.nextFloat() - 0.5f));
            buffer.setSample (1, i, -tone + 0.05f * (random.nextFloat() - 0.5f));
        }

        wav16 = folder.getChildFile ("tone16.wav");
        wav24 = folder.getChildFile ("tone24.wav");
        flac = folder.getChildFile ("tone.flac");
        ogg = folder.getChildFile ("tone.ogg");
        mp3 = folder.getChildFile ("tone.mp3");
        kivwav = folder.getChildFile ("tone.kivwav");

        juce::WavAudioFormat wavFormat;
        juce::FlacAudioFormat flacFormat;
        juce::OggVorbisAudioFormat oggFormat;
        write (wavFormat, wav16, buffer, 16, 0);
        write (wavFormat, wav24, buffer, 24, 0);
        write (flacFormat, flac, buffer, 16, 0);
        write (oggFormat, ogg, buffer, 16, oggFormat.getQualityOptions().indexOf ("192 kbps"));
        juce::AudioBuffer<float> longer (2, 4 * fixtureFrames);
        for (int part = 0; part < 4; ++part)
            for (int c = 0; c < 2; ++c)
                longer.copyFrom (c, part * fixtureFrames, buffer, c, 0, fixtureFrames);
        wav16Long = folder.getChildFile ("tone16-long.wav");
        write (wavFormat, wav16Long, longer, 16, 0);
        KivWavFile::writeContainer (wav16, kivwav, KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex()));

        const juce::File lame ("/usr/bin/lame");
        juce::ChildProcess encoder;
        if (lame.existsAsFile()
            && encoder.start (juce::StringArray { lame.getFullPathName(), "--quiet", "-b", "192",
                                                  wav16.getFullPathName(), mp3.getFullPathName() }))
        {
            encoder.readAllProcessOutput();
            encoder.waitForProcessToFinish (60000);
        }
    }

    ~Fixtures() { folder.deleteRecursively(); }

    static void write (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer, int bits,
                       int quality)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), 44100.0, 2, bits, {}, juce::jmax (0, quality)));
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    juce::File folder, wav16, wav16Long, wav24, flac, ogg, mp3, kivwav;
};

Fixtures& fixtures()
{
    static Fixtures instance;
    return instance;
}

//==============================================================================
// The baselines.

/** Reads the file's bytes through a memory stream, as the decoders read. */
std::function<void()> memoryRead (const juce::File& file)
{
    auto bytes = std::make_shared<juce::MemoryBlock>();
    file.loadFileAsData (*bytes);
    auto destination = std::make_shared<juce::HeapBlock<char>> (bytes->getSize());
    return [bytes, destination] {
        juce::MemoryInputStream stream (*bytes, false);
        while (! stream.isExhausted())
            stream.read (destination->get() + stream.getPosition(), 65536);
        benchmark::DoNotOptimize (destination->get()[bytes->getSize() / 2]);
    };
}

/** libFLAC's stream decoder on the file, each frame straight into interleaved floats. */
std::function<void()> flacAlone (const juce::File& file)
{
    struct Sink
    {
        std::vector<float> out;
        size_t written = 0;
    };
    auto sink = std::make_shared<Sink>();
    sink->out.resize (2 * (size_t) fixtureFrames + 64);

    return [sink, path = file.getFullPathName().toStdString()] {
        auto* decoder = FLAC__stream_decoder_new();
        FLAC__stream_decoder_set_md5_checking (decoder, false);
        sink->written = 0;
        const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                               void* self) -> FLAC__StreamDecoderWriteStatus {
            auto& s = *static_cast<Sink*> (self);
            const auto frames = (size_t) frame->header.blocksize;
            const float scale = 1.0f / (float) (1 << (frame->header.bits_per_sample - 1));
            const auto* right = buffer[frame->header.channels > 1 ? 1 : 0];
            if (s.written + 2 * frames > s.out.size())
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            float* out = s.out.data() + s.written;
            for (size_t i = 0; i < frames; ++i)
            {
                out[2 * i] = (float) buffer[0][i] * scale;
                out[2 * i + 1] = (float) right[i] * scale;
            }
            s.written += 2 * frames;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        };
        const auto metadata = [] (const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {};
        const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
        FLAC__stream_decoder_init_file (decoder, path.c_str(), write, metadata, error, sink.get());
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        FLAC__stream_decoder_delete (decoder);
        benchmark::DoNotOptimize (sink->out[sink->written / 2]);
    };
}

/** libvorbisfile's ov_read_float on the file, into interleaved floats. */
std::function<void()> vorbisAlone (const juce::File& file)
{
    auto out = std::make_shared<std::vector<float>> (2 * (size_t) fixtureFrames + 64);
    return [out, path = file.getFullPathName().toStdString()] {
        OggVorbis_File vf;
        if (ov_fopen (path.c_str(), &vf) != 0)
            return;
        const int channels = ov_info (&vf, -1)->channels;
        size_t frame = 0;
        int section = 0;
        for (;;)
        {
            float** pcm = nullptr;
            const long got = ov_read_float (&vf, &pcm, 4096, &section);
            if (got <= 0 || frame + (size_t) got > out->size() / 2)
                break;
            float* place = out->data() + 2 * frame;
            for (long i = 0; i < got; ++i)
            {
                place[2 * i] = pcm[0][i];
                place[2 * i + 1] = pcm[channels > 1 ? 1 : 0][i];
            }
            frame += (size_t) got;
        }
        ov_clear (&vf);
        benchmark::DoNotOptimize ((*out)[frame]);
    };
}

/** libmpg123 on the file, decoding to interleaved floats. */
std::function<void()> mpg123Alone (const juce::File& file)
{
    mpg123_init();
    auto out = std::make_shared<std::vector<float>> (2 * (size_t) fixtureFrames + 8192);
    return [out, path = file.getFullPathName().toStdString()] {
        int error = 0;
        auto* handle = mpg123_new (nullptr, &error);
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_GAPLESS, 0.0);
        mpg123_format_none (handle);
        mpg123_format (handle, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32);
        size_t done = 0;
        if (mpg123_open (handle, path.c_str()) == MPG123_OK)
        {
            for (;;)
            {
                size_t bytes = 0;
                const size_t room = (out->size() - done) * sizeof (float);
                const int result = mpg123_read (handle, out->data() + done, juce::jmin (room, (size_t) 65536), &bytes);
                done += bytes / sizeof (float);
                if ((result != MPG123_OK && result != MPG123_NEW_FORMAT) || done >= out->size())
                    break;
            }
            mpg123_close (handle);
        }
        mpg123_delete (handle);
        benchmark::DoNotOptimize ((*out)[done / 2]);
    };
}

/** The .kivwav decipher alone over the container's bytes, in memory. It works
    in place; deciphering the result again costs the same, whatever the bytes. */
std::function<void()> decipherAlone (const juce::File& file)
{
    auto work = std::make_shared<juce::MemoryBlock>();
    file.loadFileAsData (*work);
    auto key = KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex());
    return [work, key] {
        KivWavFile::decipher (work->getData(), work->getSize(), key);
        benchmark::DoNotOptimize (work->getData());
    };
}

//==============================================================================
/** The product's decode: a fresh zone store, as a loader has for a new file. */
int decodeOnce (const juce::File& file)
{
    MappingLists lists;
    MappingStore store (lists, nullptr);
    auto* zone = lists.addMappedSample (0);
    juce::String path = file.getFullPathName();
    store.decodeIntoZone (path, zone, false, true);
    benchmark::DoNotOptimize (zone->sampleData);
    return zone->frameCount;
}

void runDecode (benchmark::State& state, const juce::File& file, const std::function<void()>& codecAlone)
{
    if (! file.existsAsFile())
    {
        state.SkipWithError ("no fixture (the encoder is missing)");
        return;
    }

    int frames = 0;
    std::vector<double> times;
    for (auto _ : state)
    {
        const auto start = threadSeconds();
        frames = decodeOnce (file);
        const auto elapsed = threadSeconds() - start;
        times.push_back (elapsed);
        state.SetIterationTime (elapsed);
    }
    if (frames == 0)
    {
        state.SkipWithError ("the file did not decode");
        return;
    }

    const auto decode = median (times);
    const auto bytes = (double) file.getSize();
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
    state.counters["frames"] = frames;
    state.counters["MB_per_s"] = bytes / decode / 1.0e6;
    state.counters["x_memory_read"] = decode / medianSeconds (memoryRead (file));
    if (codecAlone)
        state.counters["x_codec_alone"] = decode / medianSeconds (codecAlone);
}

/** The same decode into memory the process has never touched, as when a kit
    of new samples loads: every page of the floats is then a page fault (the
    loop above reuses what the C library kept from the previous run). The
    decoded zones are kept alive between runs and freed, and the memory
    handed back to the system, outside the timed part. */
void runDecodeIntoFreshPages (benchmark::State& state, const juce::File& file)
{
    struct Kept
    {
        MappingLists lists;
        MappingStore store { lists, nullptr };
    };
    std::vector<std::unique_ptr<Kept>> kept;
    std::vector<double> times;
    for (auto _ : state)
    {
        if (kept.size() >= 16)
        {
            kept.clear();
            malloc_trim (0);
        }
        kept.push_back (std::make_unique<Kept>());
        auto* zone = kept.back()->lists.addMappedSample (0);
        juce::String path = file.getFullPathName();
        const auto start = threadSeconds();
        kept.back()->store.decodeIntoZone (path, zone, false, true);
        const auto elapsed = threadSeconds() - start;
        times.push_back (elapsed);
        state.SetIterationTime (elapsed);
    }
    kept.clear();
    malloc_trim (0);

    const auto decode = median (times);
    const auto bytes = (double) file.getSize();
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
    state.counters["MB_per_s"] = bytes / decode / 1.0e6;
    state.counters["x_memory_read"] = decode / medianSeconds (memoryRead (file));
}

void runBaseline (benchmark::State& state, const juce::File& file, const std::function<void()>& work)
{
    if (! file.existsAsFile())
    {
        state.SkipWithError ("no fixture (the encoder is missing)");
        return;
    }
    for (auto _ : state)
    {
        const auto start = threadSeconds();
        work();
        state.SetIterationTime (threadSeconds() - start);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * file.getSize());
}

/** A kit's worth of WAV files, written on first use: 100 MB of 24-bit stereo. */
struct WavSet
{
    static constexpr int numFiles = 20;
    static constexpr int64_t bytesPerFile = 5000000;

    WavSet()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kiv-bench-set-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();

        const int frames = (int) (bytesPerFile / 6);
        juce::AudioBuffer<float> buffer (2, frames);
        juce::Random random (2);
        for (int i = 0; i < frames; ++i)
        {
            const float tone = 0.4f * std::sin (2.0f * 3.14159265f * 220.0f * (float) i / 44100.0f);
            buffer.setSample (0, i, tone + 0.05f * (random.nextFloat() - 0.5f));
            buffer.setSample (1, i, -tone + 0.05f * (random.nextFloat() - 0.5f));
        }

        juce::WavAudioFormat wavFormat;
        for (int n = 0; n < numFiles; ++n)
        {
            files.add (folder.getChildFile ("kit-" + juce::String (n) + ".wav"));
            Fixtures::write (wavFormat, files.getReference (n), buffer, 24, 0);
            bytes += (double) files.getReference (n).getSize();
        }
    }

    ~WavSet() { folder.deleteRecursively(); }

    juce::File folder;
    juce::Array<juce::File> files;
    double bytes = 0.0;
};

double wallSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

/** The whole set into the zones of a fresh store, as loading a new kit does.
    The store and its samples are freed, and the memory handed back to the
    system, after each timed pass. */
void BM_Decode_WavSet100MB_FreshZones (benchmark::State& state)
{
    static WavSet set;
    std::vector<double> cpuTimes, wallTimes;
    int frames = 0;
    for (auto _ : state)
    {
        auto lists = std::make_unique<MappingLists>();
        auto store = std::make_unique<MappingStore> (*lists, nullptr);
        std::vector<MappedSample*> zones;
        for (int n = 0; n < WavSet::numFiles; ++n)
            zones.push_back (lists->addMappedSample (0));

        const auto cpuStart = threadSeconds();
        const auto wallStart = wallSeconds();
        for (int n = 0; n < WavSet::numFiles; ++n)
        {
            juce::String path = set.files.getReference (n).getFullPathName();
            store->decodeIntoZone (path, zones[(size_t) n], false, true);
        }
        const auto cpu = threadSeconds() - cpuStart;
        wallTimes.push_back (wallSeconds() - wallStart);
        cpuTimes.push_back (cpu);
        state.SetIterationTime (cpu);

        frames = 0;
        for (auto* zone : zones)
            frames += std::max (0, (int) zone->frameCount);
        store.reset();
        lists.reset();
        malloc_trim (0);
    }
    if (frames < WavSet::numFiles * (int) (WavSet::bytesPerFile / 6) - WavSet::numFiles)
    {
        state.SkipWithError ("the set did not decode");
        return;
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) set.bytes);
    state.counters["set_MB"] = set.bytes / 1.0e6;
    state.counters["MB_per_s"] = set.bytes / median (cpuTimes) / 1.0e6;
    state.counters["wall_MB_per_s"] = set.bytes / median (wallTimes) / 1.0e6;
}

void BM_Decode_Wav16 (benchmark::State& state) { runDecode (state, fixtures().wav16, {}); }
void BM_Decode_Wav24 (benchmark::State& state) { runDecode (state, fixtures().wav24, {}); }
void BM_Decode_Flac (benchmark::State& state) { runDecode (state, fixtures().flac, flacAlone (fixtures().flac)); }
void BM_Decode_Ogg (benchmark::State& state) { runDecode (state, fixtures().ogg, vorbisAlone (fixtures().ogg)); }
void BM_Decode_Mp3 (benchmark::State& state)
{
    runDecode (state, fixtures().mp3, fixtures().mp3.existsAsFile() ? mpg123Alone (fixtures().mp3) : nullptr);
}
void BM_Decode_Kivwav (benchmark::State& state)
{
    runDecode (state, fixtures().kivwav, decipherAlone (fixtures().kivwav));
}

void BM_Decode_Wav16_FreshPages (benchmark::State& state) { runDecodeIntoFreshPages (state, fixtures().wav16); }
void BM_Decode_Wav16Long_FreshPages (benchmark::State& state)
{
    runDecodeIntoFreshPages (state, fixtures().wav16Long);
}

void BM_MemoryRead_Wav16 (benchmark::State& state) { runBaseline (state, fixtures().wav16, memoryRead (fixtures().wav16)); }
void BM_Codec_Flac (benchmark::State& state) { runBaseline (state, fixtures().flac, flacAlone (fixtures().flac)); }
void BM_Codec_Ogg (benchmark::State& state) { runBaseline (state, fixtures().ogg, vorbisAlone (fixtures().ogg)); }
void BM_Codec_Mp3 (benchmark::State& state)
{
    if (fixtures().mp3.existsAsFile())
        runBaseline (state, fixtures().mp3, mpg123Alone (fixtures().mp3));
    else
        state.SkipWithError ("no fixture (the encoder is missing)");
}
void BM_Codec_KivwavDecipher (benchmark::State& state)
{
    runBaseline (state, fixtures().kivwav, decipherAlone (fixtures().kivwav));
}
} // namespace

BENCHMARK (BM_Decode_Wav16)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Decode_Wav24)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Decode_Flac)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Decode_Ogg)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Decode_Mp3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Decode_Kivwav)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Decode_Wav16_FreshPages)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Decode_Wav16Long_FreshPages)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Decode_WavSet100MB_FreshZones)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_MemoryRead_Wav16)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Codec_Flac)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Codec_Ogg)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Codec_Mp3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Codec_KivwavDecipher)->UseManualTime()->Unit (benchmark::kMillisecond);
