// What the sample operations write, piece by piece (copies, containers, a
// container's WAV file, a sample in memory as a WAV file), and zones moved
// from one file to another that holds their sample.
#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "common/TestHelpers.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/KivWavFile.h"
#include "samples/SampleFileContent.h"
#include "samples/ZoneFiles.h"

using namespace samplefixtures;

namespace
{
const juce::MemoryBlock key = KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex());

/** What a content writes, written once into memory. */
juce::MemoryBlock writtenBy (const SampleFileContent::Content& content)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (content.result.wasOk()) << content.result.getErrorMessage();
    EXPECT_TRUE (content.write != nullptr && content.write (out));
    return out.getMemoryBlock();
}

juce::MemoryBlock bytesCounting (size_t size)
{
    juce::MemoryBlock bytes (size);
    for (size_t i = 0; i < size; ++i)
        static_cast<uint8_t*> (bytes.getData())[i] = (uint8_t) (i * 7 + i / 251);
    return bytes;
}
} // namespace

TEST (SampleFileContent, ContainersArePiecedAsTheWholeFileIsEnciphered)
{
    TempFolder temp;
    // Below a block, a block and its tail, and across the 256 kB pieces with a tail.
    for (const size_t size : { (size_t) 0, (size_t) 7, (size_t) 12, (size_t) 262144, (size_t) 262144 * 3 + 5 })
    {
        const auto file = temp.file ("f" + juce::String ((juce::int64) size) + ".wav");
        const auto plain = bytesCounting (size);
        ASSERT_TRUE (file.replaceWithData (plain.getData(), plain.getSize()) || size == 0);
        if (size == 0)
        {
            ASSERT_TRUE (file.create());
        }

        auto whole = plain;
        KivWavFile::encipher (whole.getData(), whole.getSize(), key);
        const auto content = SampleFileContent::ofFile (file, SampleFileContent::Cipher::encipher, key);
        EXPECT_EQ (content.size, (juce::int64) size);
        const auto enciphered = writtenBy (content);
        EXPECT_TRUE (kivtest::sameBytes (enciphered, whole)) << size;
        if (size >= 12)
        {
            EXPECT_EQ (std::memcmp (static_cast<const char*> (enciphered.getData()) + size - size % 8,
                                    static_cast<const char*> (plain.getData()) + size - size % 8, size % 8), 0)
                << "the tail after the last whole block stays as it is";
        }

        // And back: a container's WAV file is the file it was made of.
        const auto container = temp.file ("f" + juce::String ((juce::int64) size) + ".kivwav");
        ASSERT_TRUE (container.replaceWithData (enciphered.getData(), enciphered.getSize()) || size == 0);
        if (size == 0)
        {
            ASSERT_TRUE (container.create());
        }
        EXPECT_TRUE (kivtest::sameBytes (writtenBy (SampleFileContent::ofFile (container, SampleFileContent::Cipher::decipher, key)), plain))
            << size;
        EXPECT_TRUE (kivtest::sameBytes (writtenBy (SampleFileContent::ofFile (file, SampleFileContent::Cipher::none, key)), plain)) << size;
    }

    // No regular file to read: said at once, with the path.
    const auto missing = SampleFileContent::ofFile (temp.file ("none.wav"), SampleFileContent::Cipher::none, key);
    EXPECT_EQ (missing.result.getErrorMessage(), "Could not read " + temp.file ("none.wav").getFullPathName() + ": it does not exist");
    const auto folder = SampleFileContent::ofFile (temp.folder, SampleFileContent::Cipher::none, key);
    EXPECT_TRUE (folder.result.failed());
}

TEST (SampleFileContent, AStopEndsTheContentWithinAPiece)
{
    TempFolder temp;
    const auto file = temp.file ("long.wav");
    const auto plain = bytesCounting (4 * 1024 * 1024);
    ASSERT_TRUE (file.replaceWithData (plain.getData(), plain.getSize()));
    juce::int64 told = 0;
    const auto content = SampleFileContent::ofFile (file, SampleFileContent::Cipher::encipher, key, [&told] (juce::int64 done) {
        told = done;
        return done < 1024 * 1024;
    });
    juce::MemoryOutputStream out;
    EXPECT_FALSE (content.write (out));
    EXPECT_EQ (told, 1024 * 1024);
    EXPECT_LE ((juce::int64) out.getDataSize(), told + 262144) << "nothing is written past the piece it stopped in";
}

TEST (SampleFileContent, ASampleInMemoryIsWrittenAsAWavFileThatDecodesToTheSameFrames)
{
    TempFolder temp;
    KivAudioDataLoader loader (nullptr, nullptr);
    const struct
    {
        const char* name;
        int channels;
        double rate;
    } cases[] { { "stereo", 2, 48000.0 }, { "mono", 1, 22050.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto original = temp.file (juce::String (c.name) + ".wav");
        auto audio = sineBuffer (c.channels, 3000, c.rate, 441.0);
        if (c.channels == 2)
            audio.applyGain (1, 0, 3000, 0.5f); // two channels that differ
        ASSERT_TRUE (writeWav (original, audio, c.rate, 24));
        auto* zone = loader.addMappedSample (0);
        loader.loadSampleNow (original.getFullPathName(), zone, false, true);
        ASSERT_GT ((int) zone->frameCount, 0);
        const PooledSampleData::Ptr sample (zone->sampleData);

        for (const auto cipher : { SampleFileContent::Cipher::none, SampleFileContent::Cipher::encipher })
        {
            const auto written = temp.file (juce::String (c.name) + (cipher == SampleFileContent::Cipher::none ? " copy.wav" : " copy.kivwav"));
            const auto bytes = writtenBy (SampleFileContent::ofAudio (sample, cipher, key));
            ASSERT_TRUE (written.replaceWithData (bytes.getData(), bytes.getSize()));
            auto plain = bytes;
            if (cipher == SampleFileContent::Cipher::encipher)
                KivWavFile::decipher (plain.getData(), plain.getSize(), key);
            // One channel where both are one: 44 bytes of header, then 32-bit floats.
            EXPECT_EQ (plain.getSize(), 44u + 3000u * (size_t) c.channels * 4u);

            auto* again = loader.addMappedSample (1);
            loader.loadSampleNow (written.getFullPathName(), again, false, true);
            ASSERT_EQ ((int) again->frameCount, 3000);
            EXPECT_FLOAT_EQ (again->sampleRate, (float) c.rate);
            EXPECT_EQ (std::memcmp (again->sampleData->data(), sample->data(), 3000 * 2 * sizeof (float)), 0)
                << "the same frames, bit for bit";
        }
    }

    // Nothing decoded: nothing to write, said so.
    EXPECT_TRUE (SampleFileContent::ofAudio (nullptr, SampleFileContent::Cipher::none, key).result.failed());
}

//==============================================================================
TEST (ZoneFiles, ZonesMoveToAFileOfTheirSampleWithoutADecodeAndZonesOfAReplacedFileTakeItsNewSample)
{
    TempFolder temp;
    KivAudioDataLoader loader (nullptr, nullptr);
    auto& lists = loader.getMappingLists();
    const auto low = temp.file ("low.wav"), high = temp.file ("high.wav");
    ASSERT_TRUE (writeWav (low, sineBuffer (2, 4000, 44100.0, 220.0), 44100.0, 16));
    ASSERT_TRUE (writeWav (high, sineBuffer (2, 6000, 44100.0, 660.0), 44100.0, 16));
    const auto load = [&] (int layer, const juce::File& file) {
        auto* zone = loader.addMappedSample (layer);
        loader.loadSampleNow (file.getFullPathName(), zone, false, true);
        return zone;
    };
    auto* a = load (0, low);
    auto* b = load (1, low); // one file, two zones
    auto* c = load (2, high);
    auto* lowSample = a->sampleData;

    // A copy of low.wav: both zones follow, and their decoded sample takes the copy's name.
    const auto copy = temp.file ("copies/low.wav");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory() && low.copyFileTo (copy));
    EXPECT_EQ (ZoneFiles::moveTo (loader, { { 0, a }, { 1, b } }, low.getFullPathName(), copy.getFullPathName(), false), 2);
    EXPECT_EQ (a->url, copy.getFullPathName());
    EXPECT_EQ (b->url, copy.getFullPathName());
    EXPECT_EQ (a->sampleData, lowSample) << "nothing decoded again";
    EXPECT_EQ (lists.findSampleData (copy.getFullPathName()), lowSample);
    EXPECT_EQ (lists.findSampleData (low.getFullPathName()), nullptr);
    EXPECT_EQ (loader.getThreadPool().getNumJobs(), 0);

    // A zone gone, or naming another file by now, is not moved.
    MappedSample stranger;
    EXPECT_EQ (ZoneFiles::moveTo (loader, { { 0, &stranger }, { 2, a } }, copy.getFullPathName(), low.getFullPathName(), false), 0);

    // One zone of two saved over high.wav: it keeps playing, re-decoded under
    // the new name because the other goes on playing the copy; the zone of
    // high.wav takes what high.wav now holds.
    ASSERT_TRUE (copy.copyFileTo (high));
    EXPECT_EQ (ZoneFiles::moveTo (loader, { { 0, a } }, copy.getFullPathName(), high.getFullPathName(), true), 1);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return loader.getThreadPool().getNumJobs() == 0 && ! c->loading; }, 60000));
    EXPECT_EQ (a->url, high.getFullPathName());
    EXPECT_EQ (b->url, copy.getFullPathName());
    EXPECT_EQ (b->sampleData, lowSample);
    EXPECT_EQ ((int) c->frameCount, 4000) << "the zone of the replaced file plays its new sample";
    EXPECT_EQ (c->sampleData, a->sampleData);
    EXPECT_EQ (lists.findSampleData (high.getFullPathName()), a->sampleData);
    EXPECT_EQ (std::memcmp (a->sampleData->data(), lowSample->data(), 4000 * 2 * sizeof (float)), 0);

    EXPECT_EQ (ZoneFiles::describe (1, 2, "/x/Kick.wav"), "Layer B, zone 3 (Kick.wav)");
    EXPECT_EQ (ZoneFiles::describe (0, 0, "Saw"), "Layer A, zone 1 (Saw)");
}
