/*
 * Tests how sample files and built-in waveforms become playable zones, and how enciphered
 * containers are written and read back. Most tests write a fixture into a temporary folder, have a
 * `Decoder` decode it into a fresh zone, then check the zone's status text, ranges, rate and
 * interleaved stereo values. Byte-level tests open the store's input stream directly, which shows
 * the deciphered data before any audio parsing. The zones of one `Decoder` share its sample pool
 * and its all-samples-found flag, so a test that checks the flag more than once resets it between
 * cases.
 */
#include <gtest/gtest.h>

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "SampleFixtures.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/KivWavFile.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"
#include "samples/RomSamples.h"
#include "state/KivPropertiesBase.h"

using namespace samplefixtures;

namespace
{
/** A zone store that asks a real instrument for the preset path and tells it
    of missing samples (the all-samples-found flag). */
struct Decoder
{
    // The order of these members matters: `store` is built from a reference to `lists` and the
    // address of `core`, so both must be constructed before it and destroyed after it.
    KivCore core;
    MappingLists lists;
    MappingStore store { lists, &core };

    // Decodes `path` into a newly added zone and returns that zone even when decoding fails, so
    // that tests can inspect its status text. Callers use the pointer while the Decoder is alive
    // and do not delete it.
    MappedSample* load (const juce::String& path, bool isNewSample = true, bool isRom = false, int layer = 0)
    {
        auto* zone = lists.addMappedSample (layer);
        // `decodeIntoZone` may replace the path it is given, so it gets a local copy; a test that
        // wants to see the replacement calls the store directly.
        juce::String p (path);
        store.decodeIntoZone (p, zone, isRom, isNewSample);
        return zone;
    }

    bool allFound() { return core.getParamHelper()->allSamplesFound; }
    // A failed load leaves the flag false, so it has to be set again before the next failure can
    // be seen to clear it.
    void resetFlag() { core.getParamHelper()->allSamplesFound = true; }
};

float leftOf (const MappedSample& zone, int frame)
{
    // Values are interleaved as left, right: frame 3 has its left value at index 6 and its right
    // value at index 7. Nothing checks the range, so the zone must have sample data and `frame`
    // must be below its `frameCount`.
    return zone.sampleData->data()[2 * frame];
}

float rightOf (const MappedSample& zone, int frame)
{
    return zone.sampleData->data()[2 * frame + 1];
}

/** Frames per period, from the rising zero crossings of the left channel in
    the middle 80% (lossy codecs smear the edges). */
double measuredPeriod (const MappedSample& zone)
{
    int first = -1, last = -1, crossings = 0;
    // The scan starts at 1 or later because the test below reads frame `i - 1`; a clip under ten
    // frames would otherwise start at 0.
    for (int i = juce::jmax (1, zone.frameCount / 10); i < zone.frameCount * 9 / 10; ++i)
        if (leftOf (zone, i - 1) < 0.0f && leftOf (zone, i) >= 0.0f)
        {
            if (first < 0)
                first = i;
            last = i;
            ++crossings;
        }
    // A run of n crossings encloses n - 1 periods. With 352 crossings from frame 4500 to frame
    // 39600, the result is 35100 / 351 = 100 frames. Fewer than two crossings enclose no period,
    // so the result is 0 instead of a division by zero.
    return crossings > 1 ? (double) (last - first) / (crossings - 1) : 0.0;
}

float peakOf (const MappedSample& zone)
{
    // Takes the largest absolute value over both channels. The bound of 2 * `frameCount` leaves
    // out the wrap values stored after the last frame, and an empty zone gives 0 without touching
    // its data.
    float peak = 0.0f;
    for (int i = 0; i < 2 * zone.frameCount; ++i)
        peak = juce::jmax (peak, std::abs (zone.sampleData->data()[i]));
    return peak;
}
} // namespace

// Checks each waveform at three levels: the raw block, the WAV header as JUCE reads it, and the
// decoded zone. A failure therefore shows whether the data, the format or the decoding is at
// fault.
TEST (BuiltInWaveforms, BlocksAreCompleteWavFilesOfTheFixedSizes)
{
    const struct
    {
        const char* name;
        // `bytes` is the size of the whole block, not of its audio. Saw has 8256 mono frames of 3
        // bytes, which is 24768 of its 30042 bytes.
        int bytes, frames, bits;
        float peak;
    } waves[] = {
        { "Saw", 30042, 8256, 24, 0.6f },    { "Rect", 36876, 10622, 24, 0.42f }, { "Pulse", 78372, 24454, 24, 0.59f },
        { "Sine", 73100, 34218, 16, 0.707f }, { "Noise", 307158, 100329, 24, 0.78f },
    };

    Decoder d;
    EXPECT_EQ (d.store.builtInWaveformNames, juce::StringArray ({ "Saw", "Rect", "Pulse", "Sine", "Noise" }));

    for (const auto& wave : waves)
    {
        SCOPED_TRACE (wave.name);
        // The last argument asks for a built-in waveform by name; the container tests pass false
        // there to open a path.
        auto stream = d.store.createInputStream (wave.name, nullptr, true);
        ASSERT_NE (stream, nullptr);
        EXPECT_EQ (stream->getTotalLength(), wave.bytes);
        char riff[4] {};
        stream->read (riff, 4);
        EXPECT_EQ (juce::String (riff, 4), "RIFF");

        // Reading the four RIFF bytes moved the stream on, and the WAV reader must start parsing
        // at the beginning.
        stream->setPosition (0);
        juce::WavAudioFormat wav;
        // `release` hands the stream to the reader, which then owns it; the `true` has the stream
        // deleted if no reader can be made. The stream must not be used after this line.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 1u);
        EXPECT_EQ ((int) reader->bitsPerSample, wave.bits);
        EXPECT_EQ (reader->sampleRate, 44100.0);

        auto* zone = d.load (wave.name, false, true);
        EXPECT_EQ (zone->frameCount, wave.frames);
        EXPECT_EQ (zone->url, wave.name);
        EXPECT_TRUE (zone->isromsample);
        EXPECT_FLOAT_EQ (zone->sampleRate, 44100.0f);
        EXPECT_NEAR (peakOf (*zone), wave.peak, 0.01f);
        // Noise has no period to measure, so the pitch checks leave it out.
        if (juce::String (wave.name) != "Noise")
        {
            // Whole cycles in the waveform's frames (so a loop over all of them
            // wraps cleanly), at the pitch of key 60 within a cent.
            const double period = (double) wave.frames / std::round (wave.frames / (44100.0 / 261.63));
            // For Saw, key 60 would need 44100 / 261.63 = 168.56 frames per cycle, and 8256 /
            // 168.56 = 48.98 rounds to 49 cycles. Its true period is then 8256 / 49 = 168.49
            // frames, about 0.7 cents sharp and so inside the one-cent limit.
            EXPECT_NEAR (measuredPeriod (*zone), period, 0.04);
            EXPECT_NEAR (1200.0 * std::log2 (period * 261.63 / 44100.0), 0.0, 1.0) << "cents from key 60";
        }
    }

    // The saw rises through each period.
    auto* saw = d.load ("Saw", false, true);
    // Both frames fall within the first 168, less than one period, so the comparison looks at a
    // single rise.
    EXPECT_LT (leftOf (*saw, 10), leftOf (*saw, 100));

    // Pulse: a quarter high, and no DC.
    auto* pulse = d.load ("Pulse", false, true);
    // A two-level wave that is high for a quarter of the time averages zero only if its high level
    // is three times as far from zero as its low one: 0.25 * 3 - 0.75 * 1 = 0.
    double sum = 0.0;
    int high = 0;
    for (int i = 0; i < pulse->frameCount; ++i)
    {
        sum += leftOf (*pulse, i);
        high += leftOf (*pulse, i) > 0.0f ? 1 : 0;
    }
    EXPECT_NEAR (sum / pulse->frameCount, 0.0, 0.01);
    EXPECT_NEAR ((double) high / pulse->frameCount, 0.25, 0.01);
}

// A name that differs only in case counts as unknown: it gives a null stream and a null block, not
// the nearest match.
TEST (BuiltInWaveforms, NamesCompareWithCase)
{
    Decoder d;
    EXPECT_EQ (d.store.createInputStream ("saw", nullptr, true), nullptr);
    EXPECT_EQ (RomSamples::getBlock ("SINE"), nullptr);

    // An unknown waveform still has its name stored in `url`, and it clears the flag. A missing
    // file also clears the flag but leaves the old `url` alone.
    auto* zone = d.load ("Triangle", true, true);
    EXPECT_EQ (zone->statusText, "Invalid Format");
    EXPECT_EQ (zone->url, "Triangle");
    EXPECT_EQ (zone->frameCount, 0);
    EXPECT_FALSE (d.allFound());
}

// Checks the container from both sides: the stored bytes against the plain WAV, then the store's
// stream and the decoded zone against the same source.
TEST (SampleContainers, WriterAndReaderRoundTripExactly)
{
    TempFolder temp;
    const auto key = KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex());
    ASSERT_EQ (key.getSize(), 72u);

    auto wav = temp.file ("tone.wav");
    ASSERT_TRUE (writeWav (wav, rampBuffer (2, 777), 48000.0, 24));
    auto container = temp.file ("tone.KIVWAV");
    ASSERT_TRUE (KivWavFile::writeContainer (wav, container, key));

    juce::MemoryBlock plain, enciphered;
    wav.loadFileAsData (plain);
    container.loadFileAsData (enciphered);
    // This has to stop the test on failure, because the tail comparison below applies offsets
    // taken from the plain size to both buffers.
    ASSERT_EQ (plain.getSize(), enciphered.getSize()) << "no header, padding or length field";
    EXPECT_NE (plain, enciphered);
    // The cipher works on blocks of 8 bytes, so the remainder is the part that no block covers. A
    // remainder of 0 makes `memcmp` compare nothing and return 0.
    const auto tail = plain.getSize() % 8;
    EXPECT_EQ (memcmp ((const char*) plain.getData() + plain.getSize() - tail,
                       (const char*) enciphered.getData() + enciphered.getSize() - tail, tail), 0)
        << "the bytes after the last whole block stay as they are";

    Decoder d;
    auto stream = d.store.createInputStream (container.getFullPathName(), nullptr, false);
    ASSERT_NE (stream, nullptr);
    juce::MemoryBlock readBack;
    stream->readIntoMemoryBlock (readBack);
    EXPECT_EQ (readBack, plain) << "a capitalised extension is deciphered too";

    auto* zone = d.load (container.getFullPathName());
    EXPECT_EQ (zone->statusText, "");
    EXPECT_EQ (zone->frameCount, 777);
    EXPECT_FLOAT_EQ (zone->sampleRate, 48000.0f);
    EXPECT_NEAR (leftOf (*zone, 0), -0.5f, 1e-5f);
    // Frame 776 is the last of 777, so together with the check of frame 0 this covers both ends of
    // the decoded data.
    EXPECT_NEAR (rightOf (*zone, 776), -0.5f, 1e-5f);
}

// The sizes sit around the block length: 0 and 7 have no whole block, 8 is exactly one, and 13 is
// one block plus a tail of 5 bytes that must stay as it was.
TEST (SampleContainers, OnlyWholeBlocksAreDeciphered)
{
    TempFolder temp;
    const auto key = KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex());
    Decoder d;

    for (int size : { 0, 7, 8, 13 })
    {
        SCOPED_TRACE (size);
        juce::MemoryBlock original ((size_t) size);
        for (int i = 0; i < size; ++i)
            original[i] = (char) (i * 37 + 1);
        juce::MemoryBlock stored (original);
        KivWavFile::encipher (stored.getData(), stored.getSize(), key);
        if (size >= 8)
        {
            EXPECT_NE (memcmp (stored.getData(), original.getData(), 8), 0);
        }
        if (size > 8)
        {
            EXPECT_EQ (memcmp ((const char*) stored.getData() + 8, (const char*) original.getData() + 8, (size_t) size - 8), 0);
        }

        auto file = temp.file ("short" + juce::String (size) + ".kivwav");
        file.replaceWithData (stored.getData(), stored.getSize());
        // JUCE's `replaceWithData` deletes the file when given zero bytes, so size 0 needs
        // `create` to leave an empty file behind. For the other sizes the file already exists and
        // keeps its contents.
        file.create();
        auto stream = d.store.createInputStream (file.getFullPathName(), nullptr, false);
        ASSERT_NE (stream, nullptr);
        juce::MemoryBlock readBack;
        stream->readIntoMemoryBlock (readBack);
        // MemoryBlock's comparison hands memcmp null data when both are empty.
        ASSERT_EQ (readBack.getSize(), original.getSize());
        if (original.getSize() > 0)
        {
            EXPECT_EQ (readBack, original);
        }

        // None of these sizes can hold a WAV file. The file itself exists, so the status is
        // "Invalid Format" and not "File not found".
        auto* zone = d.load (file.getFullPathName());
        EXPECT_EQ (zone->statusText, "Invalid Format");
        EXPECT_EQ (zone->frameCount, 0);
    }
}

TEST (SampleContainers, TheKeyIsASettingWhoseDefaultIsTheBuiltInKey)
{
    TempFolder temp;
    auto wav = temp.file ("a.wav");
    ASSERT_TRUE (writeWav (wav, rampBuffer (1, 100), 44100.0, 16));

    KivCore core;
    auto* settings = core.getProperties();
    // The second argument is what `getValue` returns for an unset property, so without a stored
    // key the result is the built-in one.
    EXPECT_EQ (settings->getValue (KivWavFile::cipherKeyProperty, KivWavFile::getDefaultKeyHex()),
               KivWavFile::getDefaultKeyHex());
    // Text that is not a key in hex falls back to the built-in key instead of giving an empty or
    // partial one.
    EXPECT_EQ (KivWavFile::keyFromHex ("not hex"), KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex()));

    juce::MemoryBlock otherKey (72);
    for (int i = 0; i < 72; ++i)
        otherKey[i] = (char) (255 - i);
    // A group size of 0 writes the hex digits without spaces: 72 bytes become 144 digits, which
    // must convert back to the same bytes.
    EXPECT_EQ (KivWavFile::keyFromHex (juce::String::toHexString (otherKey.getData(), 72, 0)), otherKey);

    auto withOtherKey = temp.file ("other.kivwav");
    ASSERT_TRUE (KivWavFile::writeContainer (wav, withOtherKey, otherKey));

    // The owner hands the key to its loaders; a loader given the new key opens
    // the new container, and one with the built-in key does not.
    KivAudioDataLoader loader (nullptr, &core, otherKey);
    auto* zone = loader.getMappingLists().addMappedSample (1);
    loader.loadSampleNow (withOtherKey.getFullPathName(), zone, false, true);
    EXPECT_EQ (zone->frameCount, 100);

    KivAudioDataLoader withoutSettings (nullptr, &core);
    auto* other = withoutSettings.getMappingLists().addMappedSample (1);
    withoutSettings.loadSampleNow (withOtherKey.getFullPathName(), other, false, true);
    // With the wrong key the deciphered bytes do not form a WAV header, so the load ends with a
    // status and does not produce noise.
    EXPECT_EQ (other->statusText, "Invalid Format");
}

TEST (SampleDecoding, MonoWavGivesEqualChannelsAndTheWrapValues)
{
    TempFolder temp;
    Decoder d;

    auto mono = temp.file ("mono.wav");
    ASSERT_TRUE (writeWav (mono, rampBuffer (1, 1000), 44100.0, 16));
    auto* zone = d.load (mono.getFullPathName());
    ASSERT_EQ (zone->frameCount, 1000);
    // 1000 frames make 2000 interleaved values, followed by 32 wrap values that repeat the first
    // 16 frames. Reading up to 16 frames past the end therefore continues at the start of the
    // sample.
    EXPECT_EQ (zone->sampleData->samples.size(), 2000u + 32u);
    EXPECT_EQ (zone->sampleData->wrapCount, 32);
    for (int i = 0; i < 1000; i += 37)
        ASSERT_EQ (leftOf (*zone, i), rightOf (*zone, i));
    for (int j = 0; j < 32; ++j)
        EXPECT_EQ (zone->sampleData->samples[2000u + (size_t) j], zone->sampleData->samples[(size_t) j]);
    // The view scale is the reciprocal of the peak: a ramp peaking at 0.5 gives 2.
    EXPECT_NEAR (zone->viewScaleFactor, 1.0f / 0.5f, 0.01f);
    // End positions are inclusive, so 1000 frames end at 999. Without loop metadata the loop range
    // covers the whole sample but stays disabled.
    EXPECT_EQ (zone->endsample, 999);
    EXPECT_EQ (zone->loopendsample, 999);
    EXPECT_FALSE (zone->loopenabled);

    // Five frames: their ten values three times over, then the first two again.
    auto tiny = temp.file ("tiny.wav");
    ASSERT_TRUE (writeWav (tiny, rampBuffer (2, 5), 44100.0, 32));
    auto* five = d.load (tiny.getFullPathName());
    ASSERT_EQ (five->frameCount, 5);
    const auto& values = five->sampleData->samples;
    ASSERT_EQ (values.size(), 42u);
    // The 32 wrap values outnumber the 10 real ones, so the source index has to start over: entry
    // 20 equals entry 0, and entry 41 equals entry 1.
    for (size_t i = 10; i < 42; ++i)
        EXPECT_EQ (values[i], values[i % 10]) << i;
}

// Writes one source buffer in several containers, depths and rates and compares the decoded values
// with it. The upper-case name shows that the extension is matched whatever its case.
TEST (SampleDecoding, EveryFormatGivesItsFramesRateAndValues)
{
    TempFolder temp;
    Decoder d;
    const auto source = rampBuffer (2, 4000, 0.8f);

    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<juce::AudioFormat>()> format;
        int bits;
        double rate;
        // Largest error allowed per value, set by the bit depth. A 16-bit step is 1/32768, just
        // under the 1/32000 allowed; 1e-6 is about eight 24-bit steps; 32-bit float must match
        // exactly.
        float tolerance;
    };
    const Case cases[] = {
        { "pcm16.wav", [] { return std::make_unique<juce::WavAudioFormat>(); }, 16, 44100.0, 1.0f / 32000.0f },
        { "pcm24.wav", [] { return std::make_unique<juce::WavAudioFormat>(); }, 24, 48000.0, 1e-6f },
        { "float.wav", [] { return std::make_unique<juce::WavAudioFormat>(); }, 32, 96000.0, 0.0f },
        { "pcm16.aiff", [] { return std::make_unique<juce::AiffAudioFormat>(); }, 16, 22050.0, 1.0f / 32000.0f },
        { "pcm24.aif", [] { return std::make_unique<juce::AiffAudioFormat>(); }, 24, 44100.0, 1e-6f },
        { "lossless.flac", [] { return std::make_unique<juce::FlacAudioFormat>(); }, 24, 44100.0, 1e-6f },
        { "UPPER.FLAC", [] { return std::make_unique<juce::FlacAudioFormat>(); }, 16, 32000.0, 1.0f / 32000.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto format = c.format();
        auto file = temp.file (c.name);
        ASSERT_TRUE (writeAudio (*format, file, source, c.rate, c.bits));
        auto* zone = d.load (file.getFullPathName());
        ASSERT_EQ (zone->statusText, "");
        ASSERT_EQ (zone->frameCount, 4000);
        EXPECT_FLOAT_EQ (zone->sampleRate, (float) c.rate);
        EXPECT_EQ (zone->url, file.getFullPathName());
        EXPECT_FALSE (zone->isromsample);
        for (int i = 0; i < 4000; i += 111)
        {
            ASSERT_NEAR (leftOf (*zone, i), source.getSample (0, i), c.tolerance) << i;
            ASSERT_NEAR (rightOf (*zone, i), source.getSample (1, i), c.tolerance) << i;
        }
    }
}

TEST (SampleDecoding, OggVorbisDecodesTheLengthAndTheTone)
{
    TempFolder temp;
    Decoder d;
    juce::OggVorbisAudioFormat ogg;
    auto file = temp.file ("tone.ogg");
    // 441 Hz at 44100 frames per second is exactly 100 frames per period. Vorbis is lossy, so the
    // test compares length, period and peak, not single values.
    const auto tone = sineBuffer (2, 44100, 44100.0, 441.0);
    ASSERT_TRUE (writeAudio (ogg, file, tone, 44100.0, 16, {}, 5));

    auto* zone = d.load (file.getFullPathName());
    ASSERT_EQ (zone->statusText, "");
    EXPECT_EQ (zone->frameCount, 44100);
    EXPECT_FLOAT_EQ (zone->sampleRate, 44100.0f);
    EXPECT_NEAR (measuredPeriod (*zone), 100.0, 0.5);
    EXPECT_NEAR (peakOf (*zone), 0.5f, 0.05f);
}

TEST (SampleDecoding, Mp3IsReadByExtensionWhateverItsCase)
{
    const auto lame = findProgram ("lame");
    // `findProgram` gives an empty `File` when the encoder is not found. The skip also returns
    // from the test, so nothing below runs without it.
    if (lame == juce::File())
        GTEST_SKIP() << "the lame encoder is not installed (scripts/setup.sh installs it); no MP3 fixture";

    TempFolder temp;
    auto wav = temp.file ("tone.wav");
    ASSERT_TRUE (writeWav (wav, sineBuffer (2, 44100, 44100.0, 441.0), 44100.0, 16));
    auto mp3 = temp.file ("TONE.MP3");
    ASSERT_TRUE (runProgram ({ lame.getFullPathName(), "--quiet", "-b", "192", wav.getFullPathName(), mp3.getFullPathName() }));

    Decoder d;
    auto* zone = d.load (mp3.getFullPathName());
    ASSERT_EQ (zone->statusText, "");
    // The encoder adds its delay and padding around the second of audio.
    EXPECT_GE (zone->frameCount, 44100);
    // An MP3 frame holds 1152 samples, so up to four frames of extra audio are accepted: 44100 to
    // 48707 in total.
    EXPECT_LT (zone->frameCount, 44100 + 4 * 1152);
    EXPECT_FLOAT_EQ (zone->sampleRate, 44100.0f);
    // Padding does not disturb the period: even if all 4607 extra frames were at one end,
    // `measuredPeriod` skips the first and last 4870 of 48707.
    EXPECT_NEAR (measuredPeriod (*zone), 100.0, 0.5);
}

TEST (SampleDecoding, LoopsComeFromTheMetadataLowestNumberFirst)
{
    TempFolder temp;
    Decoder d;

    auto twoLoops = temp.file ("two.wav");
    ASSERT_TRUE (writeWav (twoLoops, rampBuffer (2, 3000), 44100.0, 24, loopMetadata ({ { 100, 2000 }, { 5, 50 } })));
    auto* zone = d.load (twoLoops.getFullPathName());
    EXPECT_TRUE (zone->loopenabled);
    // The first loop in the metadata wins, although the second one starts earlier, at 5.
    EXPECT_EQ (zone->loopstartsample, 100);
    EXPECT_EQ (zone->loopendsample, 2000);
    EXPECT_EQ (zone->startsample, 0);
    EXPECT_EQ (zone->endsample, 2999);

    auto floatLoop = temp.file ("floatloop.wav");
    ASSERT_TRUE (writeWav (floatLoop, rampBuffer (1, 3000), 44100.0, 32, loopMetadata ({ { 10, 20 } })));
    auto* floaty = d.load (floatLoop.getFullPathName());
    EXPECT_TRUE (floaty->loopenabled);
    EXPECT_EQ (floaty->loopstartsample, 10);
    EXPECT_EQ (floaty->loopendsample, 20);

    // A loop beyond the sample is clamped into it.
    auto beyond = temp.file ("beyond.wav");
    ASSERT_TRUE (writeWav (beyond, rampBuffer (2, 300), 44100.0, 16, loopMetadata ({ { 400, 9000 } })));
    auto* clamped = d.load (beyond.getFullPathName());
    // A start of 400 in a 300-frame sample goes back to 0, not to the nearest frame, 299, while
    // the end of 9000 becomes 299. The loop then spans the whole sample.
    EXPECT_EQ (clamped->loopstartsample, 0);
    EXPECT_EQ (clamped->loopendsample, 299);

    // Without isNewSample the zone keeps the ranges it has.
    auto* kept = d.lists.addMappedSample (1);
    kept->startsample = 7;
    // 1500 lies inside the file's 3000 frames, so no clamping is needed and a changed value could
    // only come from the metadata or the defaults.
    kept->endsample = 1500;
    kept->loopstartsample = 30;
    kept->loopendsample = 40;
    juce::String path = twoLoops.getFullPathName();
    d.store.decodeIntoZone (path, kept, false, false);
    EXPECT_EQ (kept->startsample, 7);
    EXPECT_EQ (kept->endsample, 1500);
    EXPECT_EQ (kept->loopstartsample, 30);
    EXPECT_EQ (kept->loopendsample, 40);
    // The file has loops and its path was decoded earlier in this test, yet the loop switch is
    // left alone as well as the ranges.
    EXPECT_FALSE (kept->loopenabled);
}

TEST (SampleDecoding, ZonesOnTheSamePathShareOneEntry)
{
    TempFolder temp;
    Decoder d;
    auto file = temp.file ("shared.wav");
    ASSERT_TRUE (writeWav (file, rampBuffer (2, 500), 44100.0, 16, loopMetadata ({ { 10, 400 } })));

    auto* first = d.load (file.getFullPathName());
    // With the file gone, the second load can succeed only from the entry already in the pool.
    ASSERT_TRUE (file.deleteFile());
    // The second zone goes on another layer, 2 instead of 0, which shows that sharing depends on
    // the path and not on the layer.
    auto* second = d.load (file.getFullPathName(), true, false, 2);
    EXPECT_EQ (second->statusText, "") << "the second load does not open the file";
    EXPECT_EQ (second->sampleData, first->sampleData);
    EXPECT_EQ (second->frameCount, 500);
    EXPECT_EQ (second->loopstartsample, 10) << "it takes the loop read at the first decode";
    // The pool counts decoded samples, not zones: two zones, one entry.
    EXPECT_EQ (d.lists.getPoolSize(), 1);
}

TEST (SampleDecoding, MovedFilesAreFoundBesideThePreset)
{
    TempFolder temp;
    Decoder d;
    auto presetFolder = temp.file ("kit");
    presetFolder.createDirectory();
    // The preset file itself is never created; the search needs only the folder named in its path.
    d.core.getParamHelper()->presetPath = presetFolder.getChildFile ("kit.kivsmpl").getFullPathName();

    // The three places searched: the preset's folder, a `samples` folder inside it, and a
    // `samples` folder next to it.
    const struct
    {
        const char* name;
        juce::File where;
    } cases[] = {
        { "beside.wav", presetFolder },
        { "inside.wav", presetFolder.getChildFile ("samples") },
        { "parent.wav", temp.folder.getChildFile ("samples") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.where.createDirectory();
        auto actual = c.where.getChildFile (c.name);
        ASSERT_TRUE (writeWav (actual, rampBuffer (1, 64), 44100.0, 16));

        // Calls the store directly because `load` would hide the rewritten path. The stored folder
        // does not exist, so only the file name can lead to the sample.
        auto* zone = d.lists.addMappedSample (0);
        juce::String path = "/nowhere/old/folder/" + juce::String (c.name);
        d.store.decodeIntoZone (path, zone, false, true);
        EXPECT_EQ (zone->statusText, "");
        EXPECT_EQ (zone->frameCount, 64);
        EXPECT_EQ (path, actual.getFullPathName()) << "the caller's path is replaced";
        EXPECT_EQ (zone->url, actual.getFullPathName());
    }

    // Windows paths stored in presets name the file after the last backslash.
    auto* windows = d.lists.addMappedSample (0);
    // Relies on the `beside.wav` that the loop above wrote into the preset's folder.
    juce::String path = "C:\\Users\\me\\Samples\\beside.wav";
    d.store.decodeIntoZone (path, windows, false, true);
    EXPECT_EQ (windows->frameCount, 64);
}

TEST (SampleDecoding, FailuresLeaveAnEmptyZoneWithTheirStatus)
{
    TempFolder temp;
    Decoder d;

    auto* previous = d.lists.addMappedSample (0);
    // A recognisable old value shows whether a failed load overwrites `url`.
    previous->url = "/old.wav";

    // Missing file: the url stays, the flag clears.
    juce::String missing = temp.file ("missing.wav").getFullPathName();
    d.store.decodeIntoZone (missing, previous, false, true);
    EXPECT_EQ (previous->statusText, "File not found");
    EXPECT_EQ (previous->url, "/old.wav");
    EXPECT_EQ (previous->frameCount, 0);
    EXPECT_FALSE (d.allFound());

    // Empty path: nothing happens, the flag is untouched.
    d.resetFlag();
    auto* empty = d.load ("");
    EXPECT_EQ (empty->statusText, "");
    EXPECT_TRUE (d.allFound());

    // Unknown extensions and the formats this platform has no reader for.
    for (const char* name : { "clip.m4a", "clip.caf", "clip.wma", "clip.txt" })
    {
        SCOPED_TRACE (name);
        d.resetFlag();
        auto file = temp.file (name);
        // Each file holds valid WAV data under another extension, so the rejection comes from the
        // name and not from the contents.
        ASSERT_TRUE (writeWav (file, rampBuffer (1, 10), 44100.0, 16));
        auto* zone = d.load (file.getFullPathName());
        EXPECT_EQ (zone->statusText, "Invalid Format");
        // The file was found, so `url` takes its path even though decoding failed, unlike the
        // missing file above.
        EXPECT_EQ (zone->url, file.getFullPathName());
        EXPECT_EQ (zone->frameCount, 0);
        EXPECT_FALSE (d.allFound());
    }
}
