// The Windows build reads every sample format the Linux build reads: each seed
// of the decoding corpus (a valid file per format and layout) decodes through
// the loader's own entry point into a zone with frames and no error. Unlike
// the host, this program links the program's code, cross-built for Windows.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

namespace
{
// The corpus's first byte picks the extension, as the decoding fuzz target reads it.
const char* const extensions[] = { ".wav", ".aiff", ".aif", ".flac", ".ogg", ".mp3", ".WAV", ".m4a" };

struct Seed
{
    const char* name;
    const char* extension;
    int frames;
    int sampleRate;
};

const Seed seeds[] = {
    { "aiff-stereo", ".aiff", 40, 44100 },
    { "flac-stereo24", ".flac", 48, 44100 },
    { "mp3-joint-stereo-id3-lametag", ".mp3", 1632, 24000 },
    { "mp3-mono-22k", ".mp3", 3456, 22050 },
    { "mp3-mono-8k", ".mp3", 3456, 8000 },
    { "mp3-stereo", ".mp3", 2880, 16000 },
    { "ogg-stereo", ".ogg", 4000, 44100 },
    { "wav-mono16-loop", ".wav", 64, 44100 },
    { "wav-mono8", ".wav", 32, 44100 },
    { "wav-stereo24", ".wav", 48, 44100 },
};

juce::File corpusFolder()
{
    juce::String folder (KIV_DECODE_CORPUS);
    return juce::File (folder.replaceCharacter ('/', '\\'));
}
} // namespace

TEST (WindowsDecoding, EveryFormatOfTheLinuxBuildDecodes)
{
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kiv-windows-decoding");
    scratch.deleteRecursively();
    ASSERT_TRUE (scratch.createDirectory());

    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (corpusFolder().getChildFile (seed.name).loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), 1u);
        const auto* data = static_cast<const juce::uint8*> (bytes.getData());
        const juce::String extension (extensions[data[0] % 8]);
        ASSERT_EQ (extension.toLowerCase(), juce::String (seed.extension)) << "the seed is a " << seed.extension << " file";

        // A Windows path with "\" separators, as the loader meets them here.
        const auto file = scratch.getChildFile (juce::String (seed.name) + extension);
        ASSERT_TRUE (file.replaceWithData (data + 1, bytes.getSize() - 1));

        MappingLists lists;
        MappingStore store (lists, nullptr);
        auto* zone = lists.addMappedSample (0);
        juce::String path = file.getFullPathName();
        ASSERT_TRUE (path.containsChar ('\\'));
        store.decodeIntoZone (path, zone, false, true);

        EXPECT_EQ (zone->statusText, juce::String()) << "decoded without an error";
        EXPECT_EQ (zone->frameCount.load(), seed.frames) << "as the Linux build decodes it";
        EXPECT_EQ (zone->sampleRate, (float) seed.sampleRate);
        ASSERT_NE (zone->sampleData, nullptr);
        EXPECT_EQ (zone->sampleData->getNumFrames(), zone->frameCount.load());
    }
    scratch.deleteRecursively();
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
