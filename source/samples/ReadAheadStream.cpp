/*
 * Serves small reads from one block of memory and refills it from the source when the position
 * leaves the range it holds. The position the caller sees and the one the source stands at are
 * tracked apart, because a refill runs ahead of what has been handed out. The source is moved only
 * when the two differ at the moment it is needed.
 */
#include "samples/ReadAheadStream.h"

#include <cstring>

// The buffer range starts out empty at the source's current position, so the first read has to go
// to the source.
ReadAheadStream::ReadAheadStream (std::unique_ptr<juce::InputStream> s, int bufferBytes)
    : source (std::move (s)),
      buffer ((size_t) juce::jmax (1, bufferBytes)),
      bufferSize (juce::jmax (1, bufferBytes)),
      position (source->getPosition()),
      sourcePosition (position),
      bufferStart (position),
      bufferEnd (position)
{
}

ReadAheadStream::~ReadAheadStream() = default;

juce::int64 ReadAheadStream::getTotalLength()
{
    return source->getTotalLength();
}

bool ReadAheadStream::isExhausted()
{
    const auto total = source->getTotalLength();
    if (total >= 0)
        return position >= total;
    // With no known length, bytes still in the buffer prove there is more; otherwise the source
    // must stand at our position before its answer means anything.
    if (position < bufferEnd)
        return false;
    if (sourcePosition != position && ! source->setPosition (position))
        return true;
    sourcePosition = position;
    return source->isExhausted();
}

juce::int64 ReadAheadStream::getPosition()
{
    return position;
}

bool ReadAheadStream::setPosition (juce::int64 newPosition)
{
    // The end is included: the range stays valid there, and the next read moves on to the source.
    if (newPosition >= bufferStart && newPosition <= bufferEnd)
    {
        position = newPosition;
        return true;
    }

    // Elsewhere the source decides (it may refuse or clamp); the buffer is dropped.
    const bool moved = source->setPosition (newPosition);
    position = sourcePosition = source->getPosition();
    bufferStart = bufferEnd = position;
    return moved;
}

int ReadAheadStream::readSource (void* destination, int bytes)
{
    if (sourcePosition != position)
    {
        source->setPosition (position);
        sourcePosition = source->getPosition();
        if (sourcePosition != position)
            return 0;
    }

    const int got = source->read (destination, bytes);
    if (got > 0)
        sourcePosition += got;
    return got;
}

int ReadAheadStream::read (void* destBuffer, int maxBytesToRead)
{
    auto* destination = static_cast<char*> (destBuffer);
    int done = 0;

    while (done < maxBytesToRead)
    {
        const int wanted = maxBytesToRead - done;
        if (position >= bufferStart && position < bufferEnd)
        {
            const int count = (int) juce::jmin ((juce::int64) wanted, bufferEnd - position);
            std::memcpy (destination + done, buffer.get() + (position - bufferStart), (size_t) count);
            position += count;
            done += count;
            continue;
        }

        if (wanted >= bufferSize)
        {
            const int got = readSource (destination + done, wanted);
            if (got <= 0)
                break;
            position += got;
            done += got;
            // What the buffer held lies behind; keep it for a step back.
            continue;
        }

        const int got = readSource (buffer.get(), bufferSize);
        // The old contents are overwritten by now, so the range is reset even when nothing came,
        // leaving it empty. After a successful fill the loop copies from it: a 4-byte read at 0
        // with a 65536-byte buffer leaves position at 4 and sourcePosition at 65536.
        bufferStart = position;
        bufferEnd = position + juce::jmax (0, got);
        if (got <= 0)
            break;
    }

    return done;
}
