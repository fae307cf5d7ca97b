/*
 * Passes reads and seeks straight through to the source stream, then overwrites those bytes of
 * each read that fall inside a registered field. Fields can be added at any time, but affect only
 * later reads.
 */
#include "samples/PatchedInputStream.h"

PatchedInputStream::PatchedInputStream (std::unique_ptr<juce::InputStream> s) : source (std::move (s))
{
    jassert (source != nullptr);
}

PatchedInputStream::~PatchedInputStream() = default;

void PatchedInputStream::patchField (juce::int64 position, juce::uint64 value, int numBytes, bool bigEndian)
{
    jassert (numBytes > 0 && numBytes <= 8);
    fields.push_back ({ position, value, numBytes, bigEndian });
}

juce::int64 PatchedInputStream::getTotalLength()
{
    return source->getTotalLength();
}

bool PatchedInputStream::isExhausted()
{
    return source->isExhausted();
}

juce::int64 PatchedInputStream::getPosition()
{
    return source->getPosition();
}

bool PatchedInputStream::setPosition (juce::int64 newPosition)
{
    return source->setPosition (newPosition);
}

int PatchedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    // Taken before the read, which moves the source on. If read returns 0 or less, the range below
    // is empty and nothing is patched.
    const auto from = source->getPosition();
    const int got = source->read (destBuffer, maxBytesToRead);

    for (const auto& field : fields)
    {
        for (int i = 0; i < field.numBytes; ++i)
        {
            const auto at = field.position + i;
            if (at >= from && at < from + got)
            {
                // For a 4-byte field, byte 0 takes a shift of 24 when big-endian and 0 when
                // little-endian.
                const int shift = 8 * (field.bigEndian ? field.numBytes - 1 - i : i);
                static_cast<juce::uint8*> (destBuffer)[at - from] = (juce::uint8) (field.value >> shift);
            }
        }
    }
    return got;
}
