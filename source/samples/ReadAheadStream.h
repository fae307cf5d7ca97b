#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** A file stream as the readers like it: their many small reads (chunk
    headers, a codec's few kilobytes at a time) are served from one buffer
    filled by a large read, so each costs a copy instead of a system call;
    reads as large as the buffer go straight to the source, into the caller's
    memory, without passing through it. Positions and lengths are the
    source's.

    Threads: any thread; one stream is used by one thread at a time.
*/
class ReadAheadStream : public juce::InputStream
{
public:
    static constexpr int defaultBufferBytes = 65536;

    explicit ReadAheadStream (std::unique_ptr<juce::InputStream> source, int bufferBytes = defaultBufferBytes);
    ~ReadAheadStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    /** Reads from the source at the current position, moving it there first. */
    int readSource (void* destination, int bytes);

    std::unique_ptr<juce::InputStream> source;
    juce::HeapBlock<char> buffer;
    const int bufferSize;
    juce::int64 position = 0, sourcePosition = 0;
    juce::int64 bufferStart = 0, bufferEnd = 0; // the bytes the buffer holds

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadAheadStream)
};
