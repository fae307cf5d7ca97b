/*
 * Serves an enciphered container as a plain, seekable stream by working on 8-byte blocks counted
 * from where the source stood at construction. A read copies raw bytes straight into the caller's
 * buffer, deciphers the whole blocks there, then fetches a block cut by either end again to patch
 * in its wanted bytes. The position callers see and the source's own are kept apart, since the
 * extra fetches move the source and readRaw seeks it back when needed.
 */
#include "samples/KivWavStream.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>

#include "samples/KivWavFile.h"

namespace
{
constexpr juce::int64 blockBytes = 8;
}

// The members initialise in declared order, so origin can ask source, and cipheredEnd can use
// length: 30 bytes after origin give a cipheredEnd of 24. A source that reports a negative total
// length gives an empty stream.
KivWavStream::KivWavStream (std::unique_ptr<juce::InputStream> container, const juce::MemoryBlock& key)
    : source (std::move (container)),
      cipher (KivWavFile::makeCipher (key)),
      origin (source->getPosition()),
      length (juce::jmax ((juce::int64) 0, source->getTotalLength() - origin)),
      cipheredEnd (length - length % blockBytes),
      sourcePosition (origin)
{
}

KivWavStream::~KivWavStream() = default;

juce::int64 KivWavStream::getTotalLength()
{
    return length;
}

bool KivWavStream::isExhausted()
{
    return position >= length;
}

juce::int64 KivWavStream::getPosition()
{
    return position;
}

bool KivWavStream::setPosition (juce::int64 newPosition)
{
    // As a stream over the deciphered bytes in memory would: clamped to them.
    position = juce::jlimit ((juce::int64) 0, length, newPosition);
    return true;
}

int KivWavStream::readRaw (juce::int64 from, void* destination, int bytes)
{
    // Sequential reads find the source already in place and skip the seek.
    if (sourcePosition != origin + from)
    {
        if (! source->setPosition (origin + from))
            return 0;
        sourcePosition = origin + from;
    }

    int done = 0;
    // A source may hand over fewer bytes than asked for, so the read repeats until it gives
    // nothing more.
    while (done < bytes)
    {
        const int got = source->read (static_cast<char*> (destination) + done, bytes - done);
        if (got <= 0)
            break;
        done += got;
    }
    sourcePosition += done;
    return done;
}

bool KivWavStream::readPlainBlock (juce::int64 blockStart, uint8_t* block)
{
    if (readRaw (blockStart, block, (int) blockBytes) != (int) blockBytes)
        return false;
    KivWavFile::decipher (block, (size_t) blockBytes, *cipher);
    return true;
}

int KivWavStream::read (void* destBuffer, int maxBytesToRead)
{
    const int wanted = (int) juce::jmin ((juce::int64) juce::jmax (0, maxBytesToRead), length - position);
    if (wanted <= 0)
        return 0;

    auto* destination = static_cast<uint8_t*> (destBuffer);
    const auto start = position;

    // The raw bytes first, then the whole blocks among them deciphered in
    // place; a block cut by either end of the read is deciphered whole aside.
    const int got = readRaw (start, destination, wanted);
    const auto gotEnd = start + got;

    // With length 30, a read of 20 bytes at 5 ends at 25: firstWhole is 8 and lastWhole 24, so
    // bytes 8 to 23 are deciphered in place, 3 bytes into the buffer. Patching block 0 then
    // supplies bytes 5 to 7, and byte 24 lies past cipheredEnd and stays raw.
    const auto firstWhole = (start + blockBytes - 1) / blockBytes * blockBytes;
    const auto lastWhole = juce::jmin (gotEnd / blockBytes * blockBytes, cipheredEnd);
    if (lastWhole > firstWhole)
        KivWavFile::decipher (destination + (firstWhole - start), (size_t) (lastWhole - firstWhole), *cipher);

    uint8_t block[blockBytes];
    const auto patchBlock = [&] (juce::int64 blockStart) {
        if (blockStart >= cipheredEnd || ! readPlainBlock (blockStart, block))
            return;
        const auto from = juce::jmax (blockStart, start);
        const auto to = juce::jmin (blockStart + blockBytes, gotEnd);
        if (to > from)
            std::memcpy (destination + (from - start), block + (from - blockStart), (size_t) (to - from));
    };

    if (start % blockBytes != 0)
        patchBlock (start / blockBytes * blockBytes);
    // A read inside one block, such as 2 to 5, has its end block before firstWhole; the patch
    // above has already covered it.
    if (gotEnd % blockBytes != 0 && gotEnd / blockBytes * blockBytes >= firstWhole)
        patchBlock (gotEnd / blockBytes * blockBytes);

    position = gotEnd;
    return got;
}
