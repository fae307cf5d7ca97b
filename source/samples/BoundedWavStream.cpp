#include "samples/BoundedWavStream.h"

#include <cstring>

namespace
{
// Chunks are at least 8 bytes; this only stops a scan of a pathological stream early.
constexpr int maxChunks = 100000;
} // namespace

BoundedWavStream::BoundedWavStream (std::unique_ptr<juce::InputStream> s) : PatchedInputStream (std::move (s))
{
    const auto start = source->getPosition();
    const auto total = source->getTotalLength();

    // The reader looks for ds64 only right after "RF64", the size and "WAVE":
    // its length (4), then the RIFF size (8) and the data size (8).
    char header[36] {};
    if (total >= 0 && source->read (header, 36) == 36 && memcmp (header, "RF64", 4) == 0
        && memcmp (header + 8, "WAVE", 4) == 0 && memcmp (header + 12, "ds64", 4) == 0)
    {
        const auto field = start + 28;
        const auto claimed = (juce::int64) juce::ByteOrder::littleEndianInt64 (header + 28);

        // The bytes the data chunk can hold: those after its header, as the
        // reader walks the chunks after ds64 (none when it has no data chunk).
        const auto ds64Length = (juce::int64) juce::ByteOrder::littleEndianInt (header + 16);
        auto position = start + 20 + ds64Length + (ds64Length & 1);
        juce::int64 bound = 0;
        for (int chunks = 0; chunks < maxChunks && position + 8 <= total; ++chunks)
        {
            char chunk[8] {};
            if (! source->setPosition (position) || source->read (chunk, 8) < 8)
                break;
            if (memcmp (chunk, "data", 4) == 0)
            {
                bound = total - (position + 8);
                break;
            }
            const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (chunk + 4);
            position += 8 + length + (length & 1);
        }

        if (claimed < 0 || claimed > bound)
        {
            // Too long, or negative (no length at all): the reader gets the data that is there.
            patchField (field, (juce::uint64) bound, 8, false);
        }
    }
    source->setPosition (start);
}

BoundedWavStream::~BoundedWavStream() = default;
