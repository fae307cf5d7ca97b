// The FLAC reader that decodes front to back and never asks libFLAC to seek.

#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "samples/SequentialFlacAudioFormat.h"

using namespace samplefixtures;

namespace
{
// Encodes through a real file in a temporary folder and returns the file's bytes. A failed write
// gives an empty block instead of a test failure here, so tests that edit or cut the bytes check
// the size first.
juce::MemoryBlock encodeFlac (const juce::AudioBuffer<float>& buffer, double rate, int bits)
{
    TempFolder temp;
    const auto file = temp.file ("encoded.flac");
    juce::FlacAudioFormat flac;
    juce::MemoryBlock bytes;
    if (writeAudio (flac, file, buffer, rate, bits))
        file.loadFileAsData (bytes);
    return bytes;
}

// The generator has a fixed seed, so two calls with the same arguments give the same samples, and
// a test may call this again to get its source back. The noise lies between -0.025 and 0.025.
juce::AudioBuffer<float> noisyTone (int channels, int frames)
{
    auto buffer = sineBuffer (channels, frames, 44100.0, 441.0, 0.4f);
    juce::Random random (3);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.addSample (c, i, 0.05f * (random.nextFloat() - 0.5f));
    return buffer;
}

// The stream refers to the caller's bytes without copying them, so the block must outlive the
// reader. Null when the format refuses the stream.
std::unique_ptr<juce::AudioFormatReader> readerAt (const juce::MemoryBlock& bytes, int offset)
{
    auto stream = std::make_unique<juce::MemoryInputStream> (bytes, false);
    stream->setPosition (offset);
    SequentialFlacAudioFormat format;
    // With true the format deletes the stream when it cannot open it; otherwise the reader owns
    // it. Either way nothing is left to free here.
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (stream.release(), true));
}

// Puts size zero bytes in front, so a reader that went back to position 0 instead of the offset
// would find no FLAC marker there.
juce::MemoryBlock withPrefix (int size, const juce::MemoryBlock& bytes)
{
    juce::MemoryBlock joined ((size_t) size, true);
    joined.append (bytes.getData(), bytes.getSize());
    return joined;
}
} // namespace

TEST (FlacDecoding, AnyRangeReadsAsTheSource)
{
    const int frames = 30000;
    for (const int bits : { 16, 24 })
    {
        SCOPED_TRACE (juce::String (bits) + " bits");
        const auto source = noisyTone (2, frames);
        // The FLAC starts 37 bytes into the stream: the reader starts where the stream stands.
        const auto bytes = withPrefix (37, encodeFlac (source, 44100.0, bits));

        auto reader = readerAt (bytes, 37);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, (unsigned int) bits);
        EXPECT_EQ (reader->sampleRate, 44100.0);

        // Forward jumps skip frames, backward ones read the stream again from its start.
        const struct
        {
            // One reader serves these in turn, so their order matters: 1 lies behind the end of
            // the first read, and 4095 lies two frames behind 4097, where the second ended. 29900
            // + 500 crosses the end, with 100 frames of sound and 400 of silence; 30000 + 4 lies
            // wholly past it.
            int start, count;
        } ranges[] = { { 20000, 500 }, { 1, 4096 }, { 4095, 3 }, { 29900, 500 }, { 0, 10 }, { 11000, 7000 }, { 30000, 4 } };
        // One 16-bit step is 1/32768, just under the 1/32000 allowed, so an error of a whole step
        // passes. At 24 bits the limit is about eight steps.
        const float tolerance = bits == 16 ? 1.0f / 32000.0f : 1.0e-6f;
        for (const auto& range : ranges)
        {
            SCOPED_TRACE (juce::String (range.start) + " + " + juce::String (range.count));
            juce::AudioBuffer<float> part (2, range.count);
            // A new JUCE buffer holds undefined samples; clearing it gives any the reader does not
            // write a known value.
            part.clear();
            ASSERT_TRUE (reader->read (&part, 0, range.count, range.start, true, true));
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < range.count; ++i)
                {
                    const int frame = range.start + i;
                    const float expected = frame < frames ? source.getSample (c, frame) : 0.0f;
                    worst = juce::jmax (worst, std::abs (part.getSample (c, i) - expected));
                }
            EXPECT_LT (worst, tolerance);
        }
    }
}

// A total of zero means "unknown" in a FLAC header, so the length has to come from the frames
// themselves. Reading from 0 afterwards shows that finding it leaves the reader able to start at
// the beginning.
TEST (FlacDecoding, AHeaderWithoutALengthIsCountedOnce)
{
    const auto source = noisyTone (1, 10001);
    auto bytes = encodeFlac (source, 44100.0, 16);
    // The marker (4 bytes), the block header (4) and the stream info (34) make 42. The check also
    // keeps the edits below off an empty block when encoding failed.
    ASSERT_GT (bytes.getSize(), 42u);
    // Total samples: the low nibble of byte 21 and bytes 22 to 25.
    bytes[21] = (char) (bytes[21] & 0xf0);
    // Only the low nibble of byte 21 was cleared above, because its high nibble belongs to the
    // bits per sample.
    for (size_t i = 22; i < 26; ++i)
        bytes[i] = 0;

    auto reader = readerAt (bytes, 0);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 10001);
    juce::AudioBuffer<float> all (1, 10001);
    ASSERT_TRUE (reader->read (&all, 0, 10001, 0, true, false));
    for (int i = 0; i < 10001; i += 97)
        ASSERT_NEAR (all.getSample (0, i), source.getSample (0, i), 1.0f / 32000.0f) << i;
}

TEST (FlacDecoding, DamagedStreamsAreRefusedOrEndEmpty)
{
    const auto source = noisyTone (2, 100000);
    const auto sound = encodeFlac (source, 44100.0, 16);
    ASSERT_GT (sound.getSize(), 1000u);

    // Works on a copy, so each case starts from the same undamaged bytes.
    const auto damaged = [&] (std::function<void (juce::MemoryBlock&)> damage) {
        auto bytes = sound;
        damage (bytes);
        return bytes;
    };
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        // True where the header is still good: the reader is made, and the damage must show when
        // it reads.
        bool opens;
    } cases[] = {
        { "not FLAC", juce::MemoryBlock ("RIFF\0\0\0\0WAVE", 12), false },
        { "frames without a header", juce::MemoryBlock (sound.begin() + 42, sound.getSize() - 42), false },
        { "header without a length, then garbage",
          damaged ([] (auto& b) {
              // Without a total the frames must be read to learn the length, and here they are
              // garbage, so opening itself has to fail.
              b[21] = (char) (b[21] & 0xf0);
              for (size_t i = 22; i < 26; ++i)
                  b[i] = 0;
              juce::Random random (5);
              for (size_t i = 42; i < b.getSize(); ++i)
                  b[i] = (char) random.nextInt (256);
          }),
          false },
        { "a changed byte in a middle frame", damaged ([] (auto& b) { b[b.getSize() / 2] = (char) (b[b.getSize() / 2] ^ 0x5a); }), true },
        { "garbage after the first frame", damaged ([] (auto& b) {
              juce::Random random (9);
              for (size_t i = 2000; i < b.getSize(); ++i)
                  b[i] = (char) random.nextInt (256);
          }),
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto stream = std::make_unique<juce::MemoryInputStream> (c.bytes, false);
        SequentialFlacAudioFormat format;
        // With false a refused stream stays with the caller, which lets its position be checked
        // below. Once a reader is made it owns the stream, so the unique_ptr must release it or it
        // would be deleted twice.
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.get(), false));
        if (! c.opens)
        {
            EXPECT_EQ (reader, nullptr);
            EXPECT_EQ (stream->getPosition(), 0) << "a refused stream is left to the caller where it stood";
            continue;
        }
        ASSERT_NE (reader, nullptr);
        stream.release();

        // The damage is reported, not played: the read fails and what follows is silence.
        juce::AudioBuffer<float> all (2, 100000);
        // The buffer is not cleared first, so the silence in the last 10000 frames has to be
        // written by the read.
        EXPECT_FALSE (reader->read (&all, 0, 100000, 0, true, true));
        EXPECT_EQ (all.getMagnitude (90000, 10000), 0.0f);
    }

    // The zone store refuses such a file.
    TempFolder temp;
    MappingLists lists;
    MappingStore store (lists, nullptr);
    const auto file = temp.file ("damaged.flac");
    const auto bytes = damaged ([] (auto& b) { b[b.getSize() / 2] = (char) (b[b.getSize() / 2] ^ 0x5a); });
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    auto* zone = lists.addMappedSample (0);
    juce::String path = file.getFullPathName();
    // This damage leaves the header readable, as the same case above shows, so the refusal has to
    // come from the failed decoding. No frames are kept, not even those before the changed byte.
    store.decodeIntoZone (path, zone, false, true);
    EXPECT_EQ (zone->frameCount, 0);
    EXPECT_EQ (zone->statusText, "Invalid Format");
}

TEST (FlacDecoding, LoopsAndRootKeyStoredAsAWavSamplerChunk)
{
    const auto flac = encodeFlac (noisyTone (1, 20000), 44100.0, 16);
    ASSERT_GT (flac.getSize(), 0u);
    // Two loops are stored, and the cases below expect the first, 2000 to 2999.
    const auto chunk = samplerChunk (67, { { 2000, 2999 }, { 5000, 6000 } });

    juce::MemoryOutputStream withHeader;
    withHeader.write ("RIFF", 4);
    // This size does not match the bytes that follow; the chunk is expected to be found all the
    // same.
    withHeader.writeInt (1000);
    withHeader.write ("WAVE", 4);
    withHeader << chunk;

    // A sampler chunk cut short of its claimed size, or of its loops.
    juce::MemoryBlock cut (chunk.getData(), 8 + 36 + 10);
    juce::MemoryBlock oversized (chunk);
    // Byte 7 is the highest byte of the chunk's little-endian size, so the claim becomes about two
    // thousand million bytes.
    static_cast<juce::uint8*> (oversized.getData())[7] = 0x7f; // chunk size beyond the block

    // A root of -1 means that no root key may be reported. The loop points are compared only where
    // looped is true.
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool looped;
        int loopStart, loopEnd, root;
    };
    // The cut chunk keeps its 8-byte header, the 36 bytes of fixed fields and 10 of a loop's 24
    // bytes. Though its root key is still there, nothing of it may be used: root is -1, as for the
    // oversized one. A loop count that is too high is milder: the loop that is present still
    // counts.
    const Case cases[] = {
        { "chunk alone", withRiffApplicationBlock (flac, chunk), true, 2000, 2999, 67 },
        { "after the RIFF header", withRiffApplicationBlock (flac, withHeader.getMemoryBlock()), true, 2000, 2999, 67 },
        { "loop count beyond the chunk", withRiffApplicationBlock (flac, samplerChunk (61, { { 100, 200 } }, 5000)), true, 100, 200, 61 },
        { "no loops", withRiffApplicationBlock (flac, samplerChunk (61, {})), false, 0, 0, 61 },
        { "truncated loop", withRiffApplicationBlock (flac, cut), false, 0, 0, -1 },
        { "chunk size beyond the block", withRiffApplicationBlock (flac, oversized), false, 0, 0, -1 },
        { "no riff block", flac, false, 0, 0, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reader = readerAt (c.bytes, 0);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 20000);
        const auto& values = reader->metadataValues;
        EXPECT_EQ (values.containsKey ("Loop0Start"), c.looped);
        if (c.looped)
        {
            EXPECT_EQ (values["Loop0Start"].getIntValue(), c.loopStart);
            EXPECT_EQ (values["Loop0End"].getIntValue(), c.loopEnd);
        }
        EXPECT_EQ (values.containsKey ("MidiUnityNote") ? values["MidiUnityNote"].getIntValue() : -1, c.root);

        // The audio reads as without the block.
        juce::AudioBuffer<float> decoded (1, 20000);
        EXPECT_TRUE (reader->read (&decoded, 0, 20000, 0, true, false));
        EXPECT_NEAR (decoded.getSample (0, 12345), noisyTone (1, 20000).getSample (0, 12345), 1e-4f);
    }

    // A block that claims more bytes than the stream holds is a damaged stream, never trusted.
    const auto lying = withRiffApplicationBlock (flac, chunk, 0xffffff);
    const auto reader = readerAt (lying, 0);
    // Refusing the stream and opening it without the loop are both accepted.
    if (reader != nullptr)
    {
        EXPECT_FALSE (reader->metadataValues.containsKey ("Loop0Start"));
    }
}

// Checks the stored loop by two ways, decoding into a zone and reading the markers from the file.
// Both must give the end as stored, 2999, without moving it by one.
TEST (FlacDecoding, ADecodedFlacZoneTakesTheStoredLoop)
{
    TempFolder temp;
    const auto file = temp.file ("looped.flac");
    const auto bytes = withRiffApplicationBlock (encodeFlac (noisyTone (2, 20000), 44100.0, 24),
                                                 samplerChunk (60, { { 2000, 2999 } }));
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    MappingLists lists;
    MappingStore store (lists, nullptr);
    MappedSample zone;
    juce::String path = file.getFullPathName();
    store.decodeIntoZone (path, &zone, false, true);
    EXPECT_EQ (zone.frameCount.load(), 20000);
    EXPECT_EQ (zone.loopenabled, 1);
    EXPECT_EQ (zone.loopstartsample, 2000);
    EXPECT_EQ (zone.loopendsample, 2999);

    // The root key is checked here alone, not on the zone.
    const auto markers = store.readStoredMarkers (path);
    EXPECT_EQ (markers.rootKey, 60);
    EXPECT_TRUE (markers.looped);
    EXPECT_EQ (markers.loopStart, 2000);
    EXPECT_EQ (markers.loopEnd, 2999);
}
