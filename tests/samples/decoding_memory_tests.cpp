// What decoding costs in memory: the sample's floats once, plus small
// buffers. Measured as the growth of the process's peak resident size, which
// Linux lets a process reset; the sample is large enough (over the C
// library's largest heap threshold) to be mapped fresh, so no memory freed
// by an earlier test hides a second copy.

#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "samples/KivWavFile.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

using namespace samplefixtures;

#if JUCE_LINUX
 #include <dlfcn.h>
 #include <fcntl.h>
 #include <unistd.h>

namespace
{
/** A line of /proc/self/status in bytes ("VmHWM", "VmRSS"), or -1. */
juce::int64 statusBytes (const char* key)
{
    const auto lines = juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith (juce::String (key) + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;
    return -1;
}

/** Under AddressSanitizer (which may instrument the program's library and
    not this file) the allocator keeps red zones, a quarantine and shadow
    memory, so resident sizes say nothing about the program's own use. */
bool addressSanitizerRuns()
{
    return dlsym (RTLD_DEFAULT, "__asan_init") != nullptr;
}

/** Resets the peak resident size to the current one; false where the kernel refuses. */
bool resetPeak()
{
    const int fd = open ("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0)
        return false;
    const bool written = write (fd, "5", 1) == 1;
    close (fd);
    return written;
}
} // namespace

TEST (DecodingMemory, APeakOfOneCopyOfTheSamplePlusSmallBuffers)
{
    if (addressSanitizerRuns())
        GTEST_SKIP() << "AddressSanitizer's allocator hides what decoding holds";

    TempFolder temp;
    constexpr int frames = 5 * 1000 * 1000; // 40 MB of stereo floats
    const auto floatBytes = (juce::int64) frames * 2 * (juce::int64) sizeof (float);
    constexpr juce::int64 smallBuffers = 4 << 20;

    const auto wav = temp.file ("long.wav");
    {
        juce::AudioBuffer<float> buffer (2, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, (float) ((i * (c + 3)) % 2000) / 2000.0f - 0.5f);
        ASSERT_TRUE (writeWav (wav, buffer, 44100.0, 16));
    }
    const auto container = temp.file ("long.kivwav");
    ASSERT_TRUE (KivWavFile::writeContainer (wav, container, KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex())));

    for (const auto& file : { wav, container })
    {
        SCOPED_TRACE (file.getFileName());
        MappingLists lists;
        MappingStore store (lists, nullptr);
        auto* zone = lists.addMappedSample (0);

        if (! resetPeak())
            GTEST_SKIP() << "the kernel does not let this process reset its peak resident size";
        const auto before = statusBytes ("VmRSS");
        juce::String path = file.getFullPathName();
        store.decodeIntoZone (path, zone, false, true);
        const auto growth = statusBytes ("VmHWM") - before;

        ASSERT_EQ (zone->frameCount, frames);
        EXPECT_GE (growth, floatBytes) << "the floats are resident";
        EXPECT_LE (growth, floatBytes + smallBuffers) << "peak " << growth / 1048576 << " MB for "
                                                       << floatBytes / 1048576 << " MB of floats";
    }
}
#endif
