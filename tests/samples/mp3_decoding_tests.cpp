/*
 * Checks the MP3 path from encoded bytes to decoded zone against signals whose frame count, pitch
 * and level are known in advance. Sines are written as WAV, encoded by an external program, read
 * back as bytes and decoded through the store into a zone, which is then measured or compared with
 * the source. The damaged inputs are made by cutting, patching and joining such bytes in memory.
 * The fixture shares one temporary folder and one set of lists between the decodes of a test, so
 * decoded files need distinct names. Two tests bypass the store and drive the audio format itself,
 * to check seeking and who owns the stream.
 */
#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "samples/Mpg123AudioFormat.h"

using namespace samplefixtures;

namespace
{
/** MP3 files are encoded at run time with the lame program; the tests skip
    where it is missing. */
class Mp3Decoding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lame = findProgram ("lame");
        // An empty File stands for "not found". Skipping here, in SetUp, keeps the test body from
        // running, so encode() can rely on a usable path.
        if (lame == juce::File())
            GTEST_SKIP() << "the lame encoder is not installed (scripts/setup.sh installs it); no MP3 fixture";
    }

    /** The source encoded with lame and the given options; empty on failure. */
    juce::MemoryBlock encode (const juce::AudioBuffer<float>& source, double rate, const juce::StringArray& options)
    {
        auto wav = temp.file ("source.wav");
        auto mp3 = temp.file ("encoded.mp3");
        // Each call reuses both names. The old output goes first, so that a run which writes
        // nothing cannot hand back the previous encode.
        mp3.deleteFile();
        juce::MemoryBlock bytes;
        if (! writeWav (wav, source, rate, 16))
            return bytes;

        // Options go before the two paths, which lame takes in the order input, output.
        juce::StringArray arguments { lame.getFullPathName(), "--quiet" };
        arguments.addArray (options);
        arguments.add (wav.getFullPathName());
        arguments.add (mp3.getFullPathName());
        // If the encoder fails, the block stays empty, which callers detect by its size before
        // they decode.
        if (runProgram (arguments))
            mp3.loadFileAsData (bytes);
        return bytes;
    }

    /** Decodes the bytes through the decoding entry point, from a file of a new
        name each time (decoded files are pooled by path). */
    MappedSample* decode (const juce::MemoryBlock& bytes)
    {
        auto file = temp.file ("sample" + juce::String (++files) + ".mp3");
        file.replaceWithData (bytes.getData(), bytes.getSize());
        file.create(); // writing no bytes removes the file

        // The caller gets a plain pointer into the fixture's lists and must not delete it, nor use
        // it once the lists are cleared.
        auto* zone = lists.addMappedSample (0);
        juce::String path = file.getFullPathName();
        // The tests read the status, frame count and samples as soon as this returns, so the
        // decode has to be complete by then.
        store.decodeIntoZone (path, zone, false, true);
        return zone;
    }

    juce::File lame;
    int files = 0;
    TempFolder temp;
    MappingLists lists;
    // Initialised from lists and therefore declared after it: members are constructed in order of
    // declaration and destroyed in reverse.
    MappingStore store { lists, nullptr };
};

// Zone data is interleaved stereo even when the source was mono, hence the fixed stride of 2:
// frame 3 of channel 1 is element 7. There is no range check, so callers keep frame within 0 to
// frameCount - 1.
float sampleOf (const MappedSample& zone, int channel, int frame)
{
    return zone.sampleData->data()[2 * frame + channel];
}

/** A sine per channel: 441 Hz at 0.5 on the left, 661.5 Hz at 0.25 on the right. */
juce::AudioBuffer<float> twoTones (int channels, int frames, double rate)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    // Two entries each, so channels may be at most 2. Both tones start at phase zero; at 44.1 kHz
    // the left one repeats every 100 frames.
    const double hz[] = { 441.0, 661.5 };
    const float level[] = { 0.5f, 0.25f };
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, level[c] * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz[c] * i / rate));
    return buffer;
}

// Level and pitch of one channel. The pitch stays 0 when fewer than two rising zero crossings were
// found, as in silence or an empty zone.
struct Measure
{
    double rms = 0.0, hz = 0.0;
};

// Over the middle 80%: the codec smears the edges.
Measure measure (const MappedSample& zone, int channel)
{
    // Starts at 1 or later because the loop looks at the frame before. For an empty zone this
    // gives 1 to 0, so the loop does not run and both results are 0.
    const int from = juce::jmax (1, zone.frameCount / 10), to = zone.frameCount * 9 / 10;
    double sum = 0.0;
    int first = -1, last = -1, crossings = 0;
    for (int i = from; i < to; ++i)
    {
        const float value = sampleOf (zone, channel, i);
        sum += (double) value * value;
        // Counts rising crossings only. The strict test on one side and >= on the other make a
        // sample of exactly zero count once, not twice.
        if (sampleOf (zone, channel, i - 1) < 0.0f && value >= 0.0f)
        {
            first = first < 0 ? i : first;
            last = i;
            ++crossings;
        }
    }
    Measure m;
    m.rms = std::sqrt (sum / juce::jmax (1, to - from));
    // The crossings enclose one period fewer than their number: five of them at frames 100, 200,
    // 300, 400 and 500 give 44100 * 4 / 400 = 441 Hz.
    if (crossings > 1)
        m.hz = zone.sampleRate * (crossings - 1) / (double) (last - first);
    return m;
}

/** What is left of the source once the decoded signal at its best gain is
    taken away, relative to the source's level, over the middle 80%. The gain is
    fitted because the encoder itself scales some signals by up to 0.5 dB; a
    decode that is shifted in time leaves a large remainder. */
double remainderAfterGain (const MappedSample& zone, int channel, const juce::AudioBuffer<float>& source, int sourceChannel)
{
    // Frame i of the source is compared with frame i of the zone, with no search for an offset, so
    // the source must be at least as long as this range reaches.
    const int from = zone.frameCount / 10, to = zone.frameCount * 9 / 10;
    double cross = 0.0, decodedPower = 0.0, sourcePower = 0.0;
    for (int i = from; i < to; ++i)
    {
        const double s = source.getSample (sourceChannel, i), d = sampleOf (zone, channel, i);
        cross += s * d;
        decodedPower += d * d;
        sourcePower += s * s;
    }
    // The least-squares gain: the sum of (s - gain * d)^2 is smallest at sum(s * d) / sum(d * d).
    // The floor avoids a division by zero; a silent decode gets gain 0 and so a remainder of 1,
    // the whole source.
    const double gain = cross / juce::jmax (1e-12, decodedPower);
    double remainder = 0.0;
    for (int i = from; i < to; ++i)
    {
        const double r = source.getSample (sourceChannel, i) - gain * sampleOf (zone, channel, i);
        remainder += r * r;
    }
    return std::sqrt (remainder / juce::jmax (1e-12, sourcePower));
}

// Overwrites four bytes in place, highest first: 0x01020304 becomes 01 02 03 04. The block must
// already reach to offset + 4.
void putBigEndian (juce::MemoryBlock& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = (char) ((value >> (8 * (3 - i))) & 0xff);
}

// The seed fixes the bytes, so a failing case gets the same input on each run.
juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::Random random (seed);
    juce::MemoryBlock bytes (size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) random.nextInt (256);
    return bytes;
}

juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (const auto& part : parts)
        all.append (part.getData(), part.getSize());
    return all;
}

// A size beyond the end gives the whole block.
juce::MemoryBlock firstBytes (const juce::MemoryBlock& bytes, size_t size)
{
    return juce::MemoryBlock (bytes.getData(), juce::jmin (size, bytes.getSize()));
}

/** An ID3v2.3 header whose tag claims the given size (at most 2^28 - 1), then that many bytes of it up to actualBytes. */
juce::MemoryBlock id3Tag (uint32_t claimedSize, size_t actualBytes)
{
    // The body is zero-filled and its length is independent of the claimed size, so a tag can
    // promise more than it holds.
    juce::MemoryBlock tag (10 + actualBytes, true);
    memcpy (tag.getData(), "ID3\x03\x00\x00", 6);
    // Seven bits per byte, highest group first: 500 = 3 * 128 + 116 is stored as 00 00 03 74.
    for (int i = 0; i < 4; ++i)
        tag[(size_t) (6 + i)] = (char) ((claimedSize >> (7 * (3 - i))) & 0x7f); // sync-safe
    return tag;
}

// Gives the offset of the first match of four characters, and 0 both for a match at the start and
// for none, so callers use it on blocks known to contain the tag.
size_t find (const juce::MemoryBlock& bytes, const char* tag)
{
    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (memcmp ((const char*) bytes.getData() + i, tag, 4) == 0)
            return i;
    return 0;
}
} // namespace

TEST_F (Mp3Decoding, FramesRateLevelAndPitchMatchTheSource)
{
    const struct
    {
        const char* what;
        int channels;
        double rate;
        juce::StringArray options;
    } cases[] = {
        { "stereo 44.1 kHz, 192 kbit/s", 2, 44100.0, { "-b", "192" } },
        { "joint stereo 48 kHz, VBR", 2, 48000.0, { "-V", "2" } },
        { "mono 22.05 kHz (MPEG-2)", 1, 22050.0, { "-m", "m", "-b", "64" } },
        { "mono 8 kHz (MPEG-2.5)", 1, 8000.0, { "-m", "m", "-b", "24" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int frames = (int) c.rate * 2;
        const auto source = twoTones (c.channels, frames, c.rate);
        const auto bytes = encode (source, c.rate, c.options);
        ASSERT_GT (bytes.getSize(), 0u);

        auto* zone = decode (bytes);
        ASSERT_EQ (zone->statusText, "");
        // The encoder's tag names its delay and padding: the decoder removes both.
        EXPECT_EQ (zone->frameCount, frames);
        EXPECT_FLOAT_EQ (zone->sampleRate, (float) c.rate);

        for (int channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE (channel);
            // A mono source has to appear on both sides of the zone, so channel 1 is then compared
            // with source channel 0; a stereo source is compared side by side.
            const int sourceChannel = juce::jmin (channel, c.channels - 1);
            const auto m = measure (*zone, channel);
            const double hz = sourceChannel == 0 ? 441.0 : 661.5;
            // A sine's RMS is its peak over the square root of 2: about 0.354 on the left and
            // 0.177 on the right.
            const double rms = (sourceChannel == 0 ? 0.5 : 0.25) / std::sqrt (2.0);
            EXPECT_NEAR (m.hz, hz, hz * 0.002);
            EXPECT_NEAR (m.rms, rms, rms * 0.06); // the encoder itself moves the level by up to 0.5 dB
            // Sample for sample: a decode one sample early or late leaves 0.06 or more.
            EXPECT_LT (remainderAfterGain (*zone, channel, source, sourceChannel), 0.01);
        }
    }
}

TEST_F (Mp3Decoding, WithoutAnEncoderTagEveryDecodedFrameIsKept)
{
    const auto source = twoTones (2, 44100, 44100.0);
    auto* zone = decode (encode (source, 44100.0, { "-t", "-b", "128" }));
    ASSERT_EQ (zone->statusText, "");
    // The encoder's delay and padding stay, rounded up to whole MPEG frames of 1152.
    EXPECT_EQ (zone->frameCount % 1152, 0);
    // 44100 frames need at least 39 MPEG frames (44928), and the upper bound admits up to 41
    // (47232).
    EXPECT_GE (zone->frameCount, 44100);
    EXPECT_LE (zone->frameCount, 44100 + 3 * 1152);
    EXPECT_NEAR (measure (*zone, 0).hz, 441.0, 1.0);
    EXPECT_NEAR (measure (*zone, 1).hz, 661.5, 1.5);
}

TEST_F (Mp3Decoding, TheReaderReadsAnyRangeAsTheWholeDecodeHasIt)
{
    const auto bytes = encode (twoTones (2, 30000, 44100.0), 44100.0, { "-b", "160" });
    ASSERT_GT (bytes.getSize(), 0u);
    // The MP3 starts 37 bytes into the stream: the reader starts where the stream stands.
    const auto prefixed = joined ({ juce::MemoryBlock (37, true), bytes });

    Mpg123AudioFormat format;
    auto makeReader = [&] {
        // The stream reads prefixed without copying it, so that block must outlive the readers
        // made here.
        auto stream = std::make_unique<juce::MemoryInputStream> (prefixed, false);
        stream->setPosition (37);
        // Passing true hands the stream over in either outcome: the reader owns it on success, and
        // it is deleted if opening fails.
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (stream.release(), true));
    };

    auto whole = makeReader();
    ASSERT_NE (whole, nullptr);
    ASSERT_EQ (whole->lengthInSamples, 30000);
    EXPECT_EQ (whole->numChannels, 2u);
    EXPECT_TRUE (whole->usesFloatingPointData);
    juce::AudioBuffer<float> reference (2, 30000);
    ASSERT_TRUE (whole->read (&reference, 0, 30000, 0, true, true));

    // A second reader serves the ranges, while the reference comes from one straight read, so an
    // error in seeking cannot affect both sides alike.
    auto reader = makeReader();
    ASSERT_NE (reader, nullptr);
    const struct
    {
        // The order matters, since each read starts from where the last one left the reader: it
        // jumps back from 20000 to 1, then to 1151, just before the previous end at 1153. The
        // range at 29900 has 100 real frames and 400 past the end; the one at 30000 lies wholly
        // past it.
        int start, count;
    } ranges[] = { { 20000, 500 }, { 1, 1152 }, { 1151, 3 }, { 29900, 500 }, { 0, 10 }, { 11000, 7000 }, { 30000, 4 } };
    for (const auto& range : ranges)
    {
        SCOPED_TRACE (juce::String (range.start) + " + " + juce::String (range.count));
        juce::AudioBuffer<float> part (2, range.count);
        part.clear();
        ASSERT_TRUE (reader->read (&part, 0, range.count, range.start, true, true));
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < range.count; ++i)
            {
                const int frame = range.start + i;
                const float expected = frame < 30000 ? reference.getSample (c, frame) : 0.0f;
                worst = juce::jmax (worst, std::abs (part.getSample (c, i) - expected));
            }
        EXPECT_LT (worst, 1.0e-4f);
    }
}

TEST (Mp3Format, AStreamTheReaderRefusesIsLeftToTheCaller)
{
    Mpg123AudioFormat format;
    const auto junk = randomBytes (5000, 11);
    auto stream = std::make_unique<juce::MemoryInputStream> (junk, false);
    stream->setPosition (100);
    // With false, a refused stream remains the caller's, here the unique_ptr's. Its position must
    // be back at 100, not at 0, so that another format can be tried from the same place.
    EXPECT_EQ (format.createReaderFor (stream.get(), false), nullptr);
    EXPECT_EQ (stream->getPosition(), 100);
    EXPECT_EQ (format.createWriterFor (nullptr, 44100.0, 2, 16, {}, 0), nullptr);
    EXPECT_TRUE (format.getFileExtensions().contains (".mp3"));
}

TEST_F (Mp3Decoding, DamagedFilesEndEmptyOrKeepWhatIsSound)
{
    const int frames = 44100;
    const auto tagged = encode (twoTones (2, frames, 44100.0), 44100.0, { "-b", "128" });
    const auto untagged = encode (twoTones (2, frames, 44100.0), 44100.0, { "-t", "-b", "128" });
    ASSERT_GT (tagged.getSize(), 0u);
    ASSERT_GT (untagged.getSize(), 0u);
    const auto otherRate = encode (twoTones (1, 11025, 22050.0), 22050.0, { "-m", "m", "-b", "64" });
    ASSERT_GT (otherRate.getSize(), 0u);
    // The baseline for the untagged cases is itself a decode, because without the tag the
    // encoder's delay and padding remain and the count exceeds the source's 44100.
    const int untaggedFrames = decode (untagged)->frameCount;
    ASSERT_GT (untaggedFrames, frames);

    juce::MemoryBlock hugeTagClaim (tagged);
    // At constant bit rate lame marks its tag "Info". Four bytes of name and four of flags precede
    // the frame count, hence the 8.
    putBigEndian (hugeTagClaim, find (hugeTagClaim, "Info") + 8, 0xffffffffu); // the tag's frame count

    // The bytes are loaded into memory before returning, so the calls can share one file name.
    const auto other = [this] (juce::AudioFormat&& format) {
        auto file = temp.file ("other");
        writeAudio (format, file, rampBuffer (2, 1000), 44100.0, 16);
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    };

    // The tag promises a length, so a tagged file that falls short is refused whole, while an
    // untagged one keeps what decodes. Foreign data after the sound frames must add nothing to the
    // count in either case.
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        // Empty: the zone loads with expected frames (-1: between 40% and 60% of the untagged file).
        const char* status;
        int expectedFrames;
    } cases[] = {
        { "cut in half, with the encoder's tag", firstBytes (tagged, tagged.getSize() / 2), "Invalid Format", 0 },
        { "the encoder's tag frame only", firstBytes (tagged, find (tagged, "Info") + 400), "Invalid Format", 0 },
        { "cut in half, without a tag", firstBytes (untagged, untagged.getSize() / 2), "", -1 },
        { "random bytes, 1", randomBytes (1, 1), "Invalid Format", 0 },
        { "random bytes, 417", randomBytes (417, 2), "Invalid Format", 0 },
        { "random bytes, 5000", randomBytes (5000, 3), "Invalid Format", 0 },
        { "random bytes, 300000", randomBytes (300000, 4), "Invalid Format", 0 },
        { "zero bytes, 100000", juce::MemoryBlock (100000, true), "Invalid Format", 0 },
        { "garbage appended, with the encoder's tag", joined ({ tagged, randomBytes (100000, 5) }), "", frames },
        { "garbage appended, without a tag", joined ({ untagged, randomBytes (100000, 6) }), "", untaggedFrames },
        { "a file of another rate and layout glued on, with the encoder's tag", joined ({ tagged, otherRate }), "",
          frames },
        { "a file of another rate and layout glued on, without a tag", joined ({ untagged, otherRate }), "",
          untaggedFrames },
        { "silence before the first frame", joined ({ juce::MemoryBlock (3000, true), tagged }), "", frames },
        { "an ID3v2 tag of its true size", joined ({ id3Tag (500, 500), tagged }), "", frames },
        { "an ID3v2 tag claiming 256 MB", joined ({ id3Tag (0x0fffffff, 20), tagged }), "Invalid Format", 0 },
        { "an ID3v2 tag claiming past the end", joined ({ id3Tag (tagged.getSize() + 1000, 0), tagged }),
          "Invalid Format", 0 },
        { "the encoder's tag claims 2^32 - 1 frames", hugeTagClaim, "Invalid Format", 0 },
        { "a FLAC file", other (juce::FlacAudioFormat()), "Invalid Format", 0 },
        { "an Ogg Vorbis file", other (juce::OggVorbisAudioFormat()), "Invalid Format", 0 },
        { "an AIFF file", other (juce::AiffAudioFormat()), "Invalid Format", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* zone = decode (c.bytes);
        EXPECT_EQ (zone->statusText, c.status);
        if (c.expectedFrames >= 0)
            EXPECT_EQ (zone->frameCount, c.expectedFrames);
        else
        {
            // Half the bytes need not be exactly half the frames, since the cut can fall inside an
            // MPEG frame, so a range is checked: for 46080 untagged frames, 18433 to 27647.
            EXPECT_GT (zone->frameCount, untaggedFrames * 2 / 5);
            EXPECT_LT (zone->frameCount, untaggedFrames * 3 / 5);
        }
        // An empty zone has no pitch to measure. For the others, a correct count is not enough:
        // the tone must also have survived the damage around it.
        if (zone->frameCount > 0)
        {
            EXPECT_NEAR (measure (*zone, 0).hz, 441.0, 1.0);
            EXPECT_NEAR (measure (*zone, 0).rms, 0.5 / std::sqrt (2.0), 0.02);
        }
        // Drops this case's zone before the next decode; the pointer is not used after this.
        lists.clearAllLayers();
    }
}
