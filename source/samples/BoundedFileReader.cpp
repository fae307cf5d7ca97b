/*
 * Loads a whole file into memory under the caller's size limit. readBytes does the work: it opens
 * a stream, translates the stream's status into its own, checks the length, then copies in chunks.
 * readText decodes what readBytes returns, and readTextOrEmpty drops the status. Output is cleared
 * before anything can fail, so stale content never passes for a result.
 */
#include "samples/BoundedFileReader.h"

#include "samples/RegularFileInputStream.h"

#include <limits>

namespace BoundedFileReader
{
juce::String describe (Status status)
{
    switch (status)
    {
        case Status::ok: return {};
        case Status::missing: return "does not exist";
        case Status::notRegularFile: return "is not a regular file";
        case Status::tooLarge: return "is too large";
        case Status::unreadable: return "cannot be read";
    }
    return {};
}

Status readBytes (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();

    RegularFileInputStream stream (file);
    switch (stream.getStatus())
    {
        case RegularFileInputStream::Status::ok: break;
        case RegularFileInputStream::Status::missing: return Status::missing;
        case RegularFileInputStream::Status::notRegularFile: return Status::notRegularFile;
        case RegularFileInputStream::Status::unreadable: return Status::unreadable;
    }

    const auto size = stream.getTotalLength();
    // The limit is inclusive: with maxBytes 10, a 10-byte file loads and an 11-byte one is
    // refused. The second test matters where size_t is 32 bits.
    if (size > maxBytes || (juce::uint64) size > (juce::uint64) std::numeric_limits<size_t>::max())
        return Status::tooLarge;

    // Must come before the allocation: a block of zero bytes has a null pointer, which the check
    // below would report as unreadable.
    if (size == 0)
        return Status::ok;

    bytes.setSize ((size_t) size, false);
    if (bytes.getData() == nullptr)
    {
        bytes.reset();
        return Status::unreadable;
    }

    // Streams read at most an int's worth of bytes at a time.
    auto* out = static_cast<char*> (bytes.getData());
    for (juce::int64 done = 0; done < size;)
    {
        // At most 2^30 bytes per turn, so 2.5 GiB takes three reads: 1, 1 and 0.5 GiB.
        const auto chunk = (int) juce::jmin (size - done, (juce::int64) 1 << 30);
        // A short read, as when the file shrank after its size was taken, discards the chunks
        // already copied.
        if (stream.read (out + done, chunk) != chunk)
        {
            bytes.reset();
            return Status::unreadable;
        }
        done += chunk;
    }
    return Status::ok;
}

Status readText (const juce::File& file, juce::int64 maxBytes, juce::String& text)
{
    text = {};
    juce::MemoryBlock bytes;
    // The framework's strings count their bytes in int.
    const auto status = readBytes (file, juce::jmin (maxBytes, (juce::int64) std::numeric_limits<int>::max() - 4), bytes);
    if (status == Status::ok && bytes.getSize() > 0)
        text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    return status;
}

juce::String readTextOrEmpty (const juce::File& file, juce::int64 maxBytes)
{
    juce::String text;
    readText (file, maxBytes, text);
    return text;
}
} // namespace BoundedFileReader
