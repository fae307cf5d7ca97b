// The values a zone gets from a file, bit for bit: every format and layout is
// compared with a reference that reads the whole file through a reader in one
// call and converts it the plain way (floats as they come, integers times
// 2^-31, mono copied to both sides, 32 wrap values copied from the start).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "SampleFixtures.h"
#include "samples/KivWavFile.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "samples/Mpg123AudioFormat.h"
#include "samples/PooledSampleData.h"

using namespace samplefixtures;

namespace
{
// Expected result of one decode, in the form the store's zones are checked against.
// referenceDecode fills it from a stream made by the same store, so a container or a built-in
// waveform reaches both sides through the same stream and the comparison covers the conversion
// after it. The tests write or name a source, build this first, then decode into a zone and
// compare values, scale and rate.
struct Reference
{
    // Left and right interleaved, so n frames give 2n + 32 values. Stays empty when no reader
    // could be made or the source has no frames.
    std::vector<float> values; // frames, then the wrap values
    float viewScaleFactor = 1.0f;
    float sampleRate = 0.0f;
};

Reference referenceDecode (juce::AudioFormat& format, std::unique_ptr<juce::InputStream> stream)
{
    Reference result;
    // The reader takes over the stream, hence release(); true has the format delete it when
    // opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return result;

    const auto n = (int) reader->lengthInSamples;
    std::vector<int> left ((size_t) n), right ((size_t) n);
    int* channels[2] = { left.data(), right.data() };
    // The last argument copies a mono channel into the second buffer. Of a file with three or six
    // channels, the first two are read.
    reader->read (channels, 2, 0, n, true);

    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        for (const int raw : { left[(size_t) i], right[(size_t) i] })
        {
            float value;
            if (reader->usesFloatingPointData)
            {
                // A floating-point reader puts float bits into the int buffers, so they are copied
                // as bits; a numeric conversion would give huge wrong values.
                std::memcpy (&value, &raw, sizeof (value));
                // Zeroed before the peak is taken, as an infinite peak would turn the view scale
                // into 0.
                value = std::isfinite (value) ? value : 0.0f;
            }
            else
            {
                // Integer readers fill the full 32-bit range whatever the file's depth: a 16-bit
                // 16384 arrives as 1073741824 and becomes 0.5.
                value = (float) raw * (1.0f / 2147483648.0f);
            }
            result.values.push_back (value);
            peak = std::max (peak, std::abs (value));
        }

    // Sources shorter than 16 frames run into the wrap values already appended and so repeat: with
    // 5 frames, j = 10 reads the copy of value 0. The empty check keeps index 0 from being read
    // when there is nothing.
    for (size_t j = 0; j < 32 && ! result.values.empty(); ++j)
        result.values.push_back (result.values[j]);
    // A peak of 0.5 gives 2; silence keeps 1 and avoids dividing by zero.
    result.viewScaleFactor = peak > 0.0f ? 1.0f / peak : 1.0f;
    result.sampleRate = (float) reader->sampleRate;
    return result;
}

/** Noise over the whole range, each channel its own, with both full-scale ends. */
juce::AudioBuffer<float> testSignal (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    // Seeded from the shape, so a case gets the same noise on every run and a failure can be
    // repeated.
    juce::Random random (frames * 7 + channels);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, 1.98f * random.nextFloat() - 0.99f);
    // The noise stays within about 0.99, so these two set the peak. In a one-frame mono signal
    // both land on sample 0 and the -1 stays.
    buffer.setSample (0, frames / 2, 1.0f);
    buffer.setSample (channels - 1, frames / 3, -1.0f);
    return buffer;
}

/** Overwrites float values of a written float WAV with NaN and infinities,
    found by their bit patterns (the writer stores them unchanged). */
int poisonFloatWav (const juce::File& file, const juce::AudioBuffer<float>& written)
{
    int replaced = 0;
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const float replacements[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity() };
    // For 70001 frames these are 1, 17500 and 70000, none of them the full-scale frames set by
    // testSignal.
    const int frames[] = { 1, written.getNumSamples() / 4, written.getNumSamples() - 1 };
    for (int k = 0; k < 3; ++k)
    {
        const float original = written.getSample (0, frames[k]);
        auto* data = static_cast<char*> (bytes.getData());
        // Tries every byte offset, so nothing is assumed about the header's length. The first
        // match is replaced, and the caller checks that all three were found.
        for (size_t at = 0; at + 4 <= bytes.getSize(); ++at)
            if (std::memcmp (data + at, &original, 4) == 0)
            {
                std::memcpy (data + at, &replacements[k], 4);
                ++replaced;
                break;
            }
    }
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return replaced;
}

/** 32-bit integer PCM, which the framework's writer does not write (it
    stores 32 bits as floats). */
bool writeInt32Wav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    const int channels = buffer.getNumChannels(), frames = buffer.getNumSamples();
    juce::MemoryOutputStream out;
    const auto dataBytes = 4 * channels * frames;
    out.write ("RIFF", 4);
    // Counts everything after these first eight bytes: "WAVE", the format chunk, the data header
    // and the data. Stereo with 70001 frames has 560008 data bytes, giving 560044.
    out.writeInt (4 + 8 + 16 + 8 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Tag 1 marks integer PCM; with the 32 bits below it keeps a reader from taking the samples
    // for floats.
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) rate * 4 * channels);
    out.writeShort ((short) (4 * channels));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    // Full scale 1.0 would become 2147483648, one more than an int holds, so it is limited before
    // the cast. Floats from 0.5 up leave the low seven bits zero at this scale; the XOR with the
    // frame index fills them, so the conversion back to float has to round.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeInt ((int) juce::jlimit (-2147483648.0, 2147483647.0, std::round (buffer.getSample (c, i) * 2147483648.0)) ^ (i & 0x7f));
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** A WAV whose last bytes are gone: its data chunk claims a few frames more
    than the file holds, the last one cut in the middle. */
void cutOffTheEnd (const juce::File& file, int bytesCut)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    // The header is left as it was, so the data chunk still claims its old length. bytesCut must
    // not exceed the file size, as the unsigned subtraction would wrap.
    file.replaceWithData (bytes.getData(), bytes.getSize() - (size_t) bytesCut);
}
} // namespace

TEST (DecodedValues, EveryFormatAndLayoutMatchesAWholeFileReadBitForBit)
{
    TempFolder temp;
    const auto key = KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex());
    const auto lame = findProgram ("lame");

    using Make = std::function<std::unique_ptr<juce::AudioFormat>()>;
    // Factories, because a case makes one format object for writing and a fresh one for the
    // reference.
    const Make wav = [] { return std::make_unique<juce::WavAudioFormat>(); };
    const Make aiff = [] { return std::make_unique<juce::AiffAudioFormat>(); };
    const Make flac = [] { return std::make_unique<juce::FlacAudioFormat>(); };
    const Make ogg = [] { return std::make_unique<juce::OggVorbisAudioFormat>(); };

    enum class Damage
    {
        none,
        poisonedFloats,
        cutEnd
    };

    struct Case
    {
        // Also steers the case: the "s32" prefix selects writeInt32Wav, and the kivwav extension,
        // in either letter case, wraps the file in a container.
        const char* name;
        Make writer;
        int channels, frames, bits;
        Damage damage = Damage::none;
    };
    // 70001 frames cross every chunk size the decoder uses, at an odd end.
    const Case cases[] = {
        { "u8-mono.wav", wav, 1, 70001, 8 },          { "u8-stereo.wav", wav, 2, 70001, 8 },
        { "s16-mono.wav", wav, 1, 70001, 16 },        { "s16-stereo.wav", wav, 2, 70001, 16 },
        { "s24-mono.wav", wav, 1, 70001, 24 },        { "s24-stereo.wav", wav, 2, 70001, 24 },
        { "s32-stereo.wav", wav, 2, 70001, 32 },      { "f32-stereo.wav", wav, 2, 70001, 32, Damage::poisonedFloats },
        { "f32-mono.wav", wav, 1, 70001, 32 },        { "s16-3ch.wav", wav, 3, 70001, 16 },
        { "s24-6ch.wav", wav, 6, 9001, 24 },          { "s16-five.wav", wav, 2, 5, 16 },
        { "s24-one.wav", wav, 1, 1, 24 },             { "s32-mono.wav", wav, 1, 70001, 32 },
        { "s16-cut.wav", wav, 2, 70001, 16, Damage::cutEnd },
        { "s16-stereo.aiff", aiff, 2, 70001, 16 },    { "s24-mono.aif", aiff, 1, 70001, 24 },
        { "s16-stereo.flac", flac, 2, 70001, 16 },    { "s24-mono.flac", flac, 1, 70001, 24 },
        { "q5-stereo.ogg", ogg, 2, 70001, 16 },       { "q5-mono.ogg", ogg, 1, 70001, 16 },
        { "s24-stereo.kivwav", wav, 2, 70001, 24 },   { "s16-mono.KIVWAV", wav, 1, 333, 16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto signal = testSignal (c.channels, c.frames);
        auto file = temp.file (c.name);
        const bool container = file.hasFileExtension ("kivwav");
        auto writer = c.writer();
        // A container is made from a plain WAV written beside it, such as s24-stereo.kivwav.wav.
        // Damage goes into that WAV, before it is wrapped.
        const auto written = container ? temp.file (juce::String (c.name) + ".wav") : file;
        const bool wrote = juce::String (c.name).startsWith ("s32")
                             ? writeInt32Wav (written, signal, 48000.0)
                             : writeAudio (*writer, written, signal, 48000.0, c.bits, {}, 5);
        ASSERT_TRUE (wrote);
        if (c.damage == Damage::poisonedFloats)
        {
            ASSERT_EQ (poisonFloatWav (written, signal), 3);
        }
        if (c.damage == Damage::cutEnd)
            cutOffTheEnd (written, 30);
        if (container)
        {
            ASSERT_TRUE (KivWavFile::writeContainer (written, file, key));
        }

        // New for each case, so no zone or stored data from an earlier one takes part. The store
        // refers to the lists, so they are declared first and destroyed last.
        MappingLists lists;
        MappingStore store (lists, nullptr);
        auto referenceFormat = c.writer();
        const auto expected = referenceDecode (*referenceFormat, store.createInputStream (file.getFullPathName(), nullptr, false));
        // More than the 32 wrap values means a reader was made and gave frames; otherwise two
        // empty results could pass as equal.
        ASSERT_GT (expected.values.size(), 32u);

        auto* zone = lists.addMappedSample (0);
        juce::String path = file.getFullPathName();
        store.decodeIntoZone (path, zone, false, true);
        ASSERT_EQ (zone->statusText, "");
        ASSERT_NE (zone->sampleData, nullptr);
        const auto& values = zone->sampleData->samples;
        // Must stop the test on a mismatch, since memcmp below reads this many floats from both
        // sides.
        ASSERT_EQ (values.size(), expected.values.size());
        // 70001 frames are 140002 values plus 32, and (140034 - 32) / 2 is 70001 again.
        EXPECT_EQ (zone->frameCount, (int) (expected.values.size() - 32) / 2);
        EXPECT_EQ (zone->sampleData->wrapCount, 32);
        // Compares bits, so 0 and -0 count as different, which == would let pass.
        EXPECT_EQ (std::memcmp (values.data(), expected.values.data(), values.size() * sizeof (float)), 0);
        // Repeats the comparison value by value to report where the first difference lies.
        for (size_t i = 0; i < values.size(); ++i)
            if (std::memcmp (&values[i], &expected.values[i], sizeof (float)) != 0)
            {
                ADD_FAILURE() << "first difference at value " << i << ": " << values[i] << " instead of "
                              << expected.values[i];
                break;
            }
        EXPECT_EQ (zone->viewScaleFactor, expected.viewScaleFactor);
        EXPECT_EQ (zone->sampleRate, expected.sampleRate);
        if (c.damage == Damage::poisonedFloats)
        {
            EXPECT_TRUE (std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); }));
        }
    }

    // Skipping leaves the test function, so the MP3 part has to stay behind the cases that need no
    // encoder.
    if (lame == juce::File())
        GTEST_SKIP() << "the lame encoder is not installed (scripts/setup.sh installs it); MP3 not compared";

    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto source = temp.file ("mp3-source" + juce::String (channels) + ".wav");
        ASSERT_TRUE (writeWav (source, testSignal (channels, 70001), 44100.0, 16));
        auto mp3 = temp.file ("lame" + juce::String (channels) + ".mp3");
        ASSERT_TRUE (runProgram ({ lame.getFullPathName(), "--quiet", "-b", "160", source.getFullPathName(),
                                   mp3.getFullPathName() }));

        MappingLists lists;
        MappingStore store (lists, nullptr);
        Mpg123AudioFormat format;
        // MP3 is lossy, so the reference comes from decoding the encoded file, not from the source
        // signal. The frame count is likewise taken from the decoder, not expected to be 70001.
        const auto expected = referenceDecode (format, store.createInputStream (mp3.getFullPathName(), nullptr, false));
        auto* zone = lists.addMappedSample (0);
        juce::String path = mp3.getFullPathName();
        store.decodeIntoZone (path, zone, false, true);
        ASSERT_EQ (zone->statusText, "");
        const auto& values = zone->sampleData->samples;
        ASSERT_EQ (values.size(), expected.values.size());
        EXPECT_EQ (std::memcmp (values.data(), expected.values.data(), values.size() * sizeof (float)), 0);
        EXPECT_EQ (zone->viewScaleFactor, expected.viewScaleFactor);
    }
}

TEST (DecodedValues, BuiltInWaveformsMatchTheirBlocks)
{
    MappingLists lists;
    MappingStore store (lists, nullptr);
    for (const auto& name : store.builtInWaveformNames)
    {
        SCOPED_TRACE (name);
        juce::WavAudioFormat format;
        // The name stands in for a path here, and the flags of both store calls are the reverse of
        // those used for files.
        const auto expected = referenceDecode (format, store.createInputStream (name, nullptr, true));
        auto* zone = lists.addMappedSample (0);
        juce::String path = name;
        store.decodeIntoZone (path, zone, true, false);
        const auto& values = zone->sampleData->samples;
        ASSERT_EQ (values.size(), expected.values.size());
        EXPECT_EQ (std::memcmp (values.data(), expected.values.data(), values.size() * sizeof (float)), 0);
        EXPECT_EQ (zone->viewScaleFactor, expected.viewScaleFactor);
    }
}

TEST (DecodedValues, StoredFramesTakeOneAllocationWithTheirWrapValues)
{
    // Data shorter than the wrap repeats from its start; an odd count keeps its
    // last half frame; nothing leaves no wrap values either.
    const struct
    {
        // Single interleaved values, two to a frame, despite the name; setFrames takes their
        // count.
        std::vector<float> frames;
        std::vector<float> wrap; // the first values of the 32
    } cases[] = {
        { { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2 } },
        { { 1, 2, 3 }, { 1, 2, 3, 1, 2, 3 } },
        { {}, {} },
    };

    for (const auto& c : cases)
    {
        PooledSampleData entry ("x");
        entry.setFrames (c.frames.data(), c.frames.size());
        // Handled apart, because the size check below would expect 32 wrap values even for no
        // data.
        if (c.frames.empty())
        {
            EXPECT_TRUE (entry.samples.empty());
            EXPECT_EQ (entry.getNumFrames(), 0);
            continue;
        }
        ASSERT_EQ (entry.samples.size(), c.frames.size() + 32);
        // Spare capacity would mean the wrap values were appended to a buffer that then grew
        // beyond its need.
        EXPECT_EQ (entry.samples.capacity(), entry.samples.size()) << "no spare room kept";
        // Three values make one whole frame, as the division drops the half.
        EXPECT_EQ (entry.getNumFrames(), (int) c.frames.size() / 2);
        for (size_t i = 0; i < c.wrap.size(); ++i)
            EXPECT_EQ (entry.samples[c.frames.size() + i], c.wrap[i]) << i;
        // Holds for short data too: with three values, j = 3 compares index 6 with index 3, both
        // wrap values and both 1.
        for (size_t j = 0; j < 32; ++j)
            EXPECT_EQ (entry.samples[c.frames.size() + j], entry.samples[j]);
    }
}
