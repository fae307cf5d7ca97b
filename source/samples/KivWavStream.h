#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace juce
{
class BlowFish;
}

/** A .kivwav container read as the WAV file it holds: the cipher blocks are
    independent, so each read deciphers just the blocks it covers, and the
    container never sits in memory whole (a decode then holds its sample once,
    not the sample and the container). The last length % 8 bytes pass as they
    are; so does a container shorter than one block.

    Threads: any thread; one stream is used by one thread at a time.
*/
class KivWavStream : public juce::InputStream
{
public:
    /** Reads the container from the source's current position to its end. */
    KivWavStream (std::unique_ptr<juce::InputStream> container, const juce::MemoryBlock& key);
    ~KivWavStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    /** Raw bytes at a position of the container; fewer at its end. */
    int readRaw (juce::int64 from, void* destination, int bytes);

    /** Fills a partly wanted block with its plain bytes. */
    bool readPlainBlock (juce::int64 blockStart, uint8_t* block);

    std::unique_ptr<juce::InputStream> source;
    std::unique_ptr<juce::BlowFish> cipher;
    const juce::int64 origin, length, cipheredEnd;
    juce::int64 position = 0, sourcePosition = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivWavStream)
};
