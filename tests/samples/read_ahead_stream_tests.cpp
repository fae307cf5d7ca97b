#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "samples/ReadAheadStream.h"

namespace
{
juce::MemoryBlock numberedBytes (size_t size)
{
    juce::MemoryBlock bytes (size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) ((i * 131) ^ (i >> 8));
    return bytes;
}
} // namespace

// Whatever mix of small reads, large reads, seeks back and forth and reads
// past the end the readers make, the stream answers as its source does.
TEST (ReadAheadStream, AnswersEveryReadAndSeekAsItsSourceDoes)
{
    const auto bytes = numberedBytes (300000);
    for (const int bufferBytes : { 1, 7, 4096, 65536, 1 << 20 })
    {
        SCOPED_TRACE (bufferBytes);
        juce::MemoryInputStream plain (bytes, false);
        ReadAheadStream buffered (std::make_unique<juce::MemoryInputStream> (bytes, false), bufferBytes);
        juce::Random random (bufferBytes);

        for (int step = 0; step < 3000; ++step)
        {
            const int kind = random.nextInt (10);
            if (kind < 2)
            {
                // Seeks near the current place (inside a buffer), far away, past the end.
                const auto here = plain.getPosition();
                const juce::int64 target = kind == 0 ? here + random.nextInt (200) - 100
                                                     : (juce::int64) random.nextInt (320000);
                if (target < 0)
                    continue;
                ASSERT_EQ (buffered.setPosition (target), plain.setPosition (target)) << step;
            }
            else
            {
                const int size = kind < 8 ? random.nextInt (64) : random.nextInt (200000);
                juce::HeapBlock<char> expected ((size_t) size + 1), got ((size_t) size + 1);
                const int expectedCount = plain.read (expected.get(), size);
                ASSERT_EQ (buffered.read (got.get(), size), expectedCount) << step;
                ASSERT_EQ (std::memcmp (got.get(), expected.get(), (size_t) juce::jmax (0, expectedCount)), 0) << step;
            }
            ASSERT_EQ (buffered.getPosition(), plain.getPosition()) << step;
            ASSERT_EQ (buffered.isExhausted(), plain.isExhausted()) << step;
        }
        EXPECT_EQ (buffered.getTotalLength(), plain.getTotalLength());
    }
}

// A stream read through a file: the source's position can lag behind the
// buffer's, and a large read after small ones must start where they stopped.
TEST (ReadAheadStream, LargeReadsAfterSmallOnesContinueFromTheRightByte)
{
    const auto bytes = numberedBytes (1 << 20);
    auto file = juce::File::createTempFile ("bin");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    ReadAheadStream stream (std::make_unique<juce::FileInputStream> (file), 4096);
    char header[12];
    ASSERT_EQ (stream.read (header, 12), 12);
    ASSERT_TRUE (stream.setPosition (44));
    juce::MemoryBlock rest (bytes.getSize() - 44);
    ASSERT_EQ (stream.read (rest.getData(), (int) rest.getSize()), (int) rest.getSize());
    EXPECT_EQ (std::memcmp (header, bytes.getData(), 12), 0);
    EXPECT_EQ (std::memcmp (rest.getData(), (const char*) bytes.getData() + 44, rest.getSize()), 0);
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (stream.read (header, 12), 0);
    file.deleteFile();
}
