#include "samples/BoundedAiffStream.h"

namespace
{
// Chunks are at least 8 bytes; this only stops a scan of a pathological stream early.
constexpr int maxChunks = 100000;

juce::uint32 bigEndian32 (const char* bytes)
{
    return juce::ByteOrder::bigEndianInt (bytes);
}
} // namespace

BoundedAiffStream::BoundedAiffStream (std::unique_ptr<juce::InputStream> s) : PatchedInputStream (std::move (s))
{
    scan();
}

BoundedAiffStream::~BoundedAiffStream() = default;

void BoundedAiffStream::scan()
{
    const auto start = source->getPosition();
    const auto total = source->getTotalLength();

    char header[12] {};
    if (source->read (header, 12) == 12 && memcmp (header, "FORM", 4) == 0
        && (memcmp (header + 8, "AIFF", 4) == 0 || memcmp (header + 8, "AIFC", 4) == 0))
    {
        // The reader takes every chunk that starts inside the FORM, and reads
        // it to its own end even where that lies past the FORM's: only the
        // stream's end bounds what a chunk can hold.
        const auto formEnd = start + 8 + (juce::int64) bigEndian32 (header + 4);

        auto position = start + 12;
        for (int chunks = 0; chunks < maxChunks && position < formEnd; ++chunks)
        {
            char chunk[8] {};
            if (! source->setPosition (position) || source->read (chunk, 8) < 8)
                break;

            const auto dataStart = position + 8;
            const auto declaredEnd = dataStart + (juce::int64) bigEndian32 (chunk + 4);
            const auto chunkEnd = total >= 0 ? juce::jmin (declaredEnd, total) : declaredEnd;

            if (memcmp (chunk, "MARK", 4) == 0)
                boundCount (dataStart, chunkEnd, false);
            else if (memcmp (chunk, "COMT", 4) == 0)
                boundCount (dataStart, chunkEnd, true);
            else if (memcmp (chunk, "INST", 4) == 0 && chunkEnd < declaredEnd)
                patchField (position + 4, (juce::uint32) (chunkEnd - dataStart), 4, true); // a chunk length

            position = declaredEnd + (declaredEnd & 1);
        }
    }

    source->setPosition (start);
}

void BoundedAiffStream::boundCount (juce::int64 dataStart, juce::int64 chunkEnd, bool comments)
{
    // The reader takes the count from here whatever the chunk's length says.
    char countBytes[2] {};
    if (! source->setPosition (dataStart) || source->read (countBytes, 2) < 2)
        return;
    const auto claimed = (int) juce::ByteOrder::bigEndianShort (countBytes);

    // Markers: id (2), position (4), a Pascal string padded to even length.
    // Comments: time stamp (4), marker id (2), text length (2), text padded to
    // even length. A missing pad byte at the very end is forgiven.
    const int fixedBytes = comments ? 8 : 7;
    auto position = dataStart + 2;
    int whole = 0;

    while (whole < claimed && position + fixedBytes <= chunkEnd)
    {
        int textLength = 0;
        if (! source->setPosition (position + 6))
            break;
        if (comments)
            textLength = (int) (juce::uint16) source->readShortBigEndian();
        else
            textLength = (int) (juce::uint8) source->readByte();

        const auto unpadded = position + fixedBytes + textLength;
        if (unpadded > chunkEnd)
            break;

        const bool padded = comments ? (textLength & 1) != 0 : (textLength & 1) == 0;
        position = unpadded + (padded ? 1 : 0);
        ++whole;
    }

    if (whole < claimed)
        patchField (dataStart, (juce::uint32) whole, 2, true); // an entry count
}
