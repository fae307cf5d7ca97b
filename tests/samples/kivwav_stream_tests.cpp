#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "samples/KivWavFile.h"
#include "samples/KivWavStream.h"

// A container read through the stream gives the plain bytes, whatever the
// reads and seeks: reads that start or end inside a cipher block, single
// bytes, the unenciphered tail, seeks back, past the end and before the start.
TEST (KivWavStream, ReadsAndSeeksGiveThePlainBytes)
{
    const auto key = KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex());
    for (const int size : { 0, 7, 8, 13, 64, 100003 })
    {
        SCOPED_TRACE (size);
        juce::MemoryBlock plainBytes ((size_t) size);
        for (int i = 0; i < size; ++i)
            plainBytes[i] = (char) ((i * 29) ^ (i >> 7));
        juce::MemoryBlock stored (plainBytes);
        KivWavFile::encipher (stored.getData(), stored.getSize(), key);

        juce::MemoryInputStream plain (plainBytes, false);
        KivWavStream stream (std::make_unique<juce::MemoryInputStream> (stored, false), key);
        EXPECT_EQ (stream.getTotalLength(), (juce::int64) size);

        juce::Random random (size);
        for (int step = 0; step < 2000; ++step)
        {
            if (random.nextInt (4) == 0)
            {
                const juce::int64 target = random.nextInt (size + 20) - 10;
                ASSERT_EQ (stream.setPosition (target), plain.setPosition (target)) << step;
            }
            else
            {
                const int wanted = random.nextBool() ? random.nextInt (20) : random.nextInt (size + 1);
                juce::HeapBlock<char> expected ((size_t) wanted + 1), got ((size_t) wanted + 1);
                const int count = plain.read (expected.get(), wanted);
                ASSERT_EQ (stream.read (got.get(), wanted), count) << step;
                ASSERT_EQ (std::memcmp (got.get(), expected.get(), (size_t) juce::jmax (0, count)), 0) << step;
            }
            ASSERT_EQ (stream.getPosition(), plain.getPosition()) << step;
            ASSERT_EQ (stream.isExhausted(), plain.isExhausted()) << step;
        }
    }
}
