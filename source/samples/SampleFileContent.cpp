/*
 * Turns a file on disk or a decoded sample into a function that streams its bytes to any output
 * stream, optionally ciphered on the way. Both builders check what they can up front and report a
 * failure in the result, leaving the write function empty, so the result has to be looked at
 * before write is called. The write functions capture their inputs by value, push pieces through a
 * Sink, report progress after each piece, and must end with the Sink's finish for the output to
 * count as whole.
 */
#include "samples/SampleFileContent.h"

#include <cstring>
#include <memory>

#include "samples/KivWavFile.h"
#include "samples/RegularFileInputStream.h"

namespace SampleFileContent
{
namespace
{
/** Bytes read or made at a time. */
constexpr size_t pieceBytes = 256 * 1024;

/** The stream the content goes to: the writer's own, or a cipher in front of it. */
struct Sink
{
    Sink (juce::OutputStream& out, Cipher cipher, const juce::MemoryBlock& key)
    {
        if (cipher != Cipher::none)
            ciphering = std::make_unique<KivWavFile::CipheringStream> (
                out, key,
                cipher == Cipher::encipher ? KivWavFile::CipheringStream::Direction::encipher
                                           : KivWavFile::CipheringStream::Direction::decipher);
        stream = ciphering != nullptr ? ciphering.get() : &out;
    }

    // Has to be the last call after all writes. Without a cipher there is nothing to complete, so
    // it succeeds at once.
    bool finish() { return ciphering == nullptr || ciphering->finish(); }

    std::unique_ptr<KivWavFile::CipheringStream> ciphering;
    juce::OutputStream* stream = nullptr;
};

juce::String describe (RegularFileInputStream::Status status)
{
    switch (status)
    {
        case RegularFileInputStream::Status::missing: return "it does not exist";
        case RegularFileInputStream::Status::notRegularFile: return "it is not a regular file";
        case RegularFileInputStream::Status::unreadable: return "it cannot be opened";
        case RegularFileInputStream::Status::ok: break;
    }
    return {};
}
} // namespace

Content ofFile (const juce::File& source, Cipher cipher, const juce::MemoryBlock& key, Progress progress)
{
    Content content;
    RegularFileInputStream probe (source);
    if (! probe.openedOk())
    {
        content.result = juce::Result::fail ("Could not read " + source.getFullPathName() + ": " + describe (probe.getStatus()));
        return content;
    }
    // The source's length stands for the written size in every cipher mode.
    content.size = probe.getTotalLength();
    if (cipher == Cipher::encipher && content.size > KivWavFile::maxContainerBytes)
    {
        content.result = juce::Result::fail ("Could not convert " + source.getFullPathName() + ": it is larger than "
                                             + juce::String (KivWavFile::maxContainerBytes >> 20) + " MB");
        return content;
    }

    // The file is opened again on each call, so a second write starts from the first byte and the
    // probe above need not stay open.
    content.write = [source, cipher, key, progress] (juce::OutputStream& out) {
        RegularFileInputStream in (source);
        if (! in.openedOk())
            return false;
        const auto length = in.getTotalLength();
        Sink sink (out, cipher, key);
        juce::HeapBlock<char> piece (pieceBytes);
        // A file of 600,000 bytes goes in pieces of 262,144, 262,144 and 75,712. An empty file
        // skips the loop but still reaches finish. One that shrinks meanwhile gives a read of
        // nothing and fails the write.
        for (juce::int64 done = 0; done < length;)
        {
            const int n = in.read (piece.get(), (int) juce::jmin ((juce::int64) pieceBytes, length - done));
            if (n <= 0 || ! sink.stream->write (piece.get(), (size_t) n))
                return false;
            done += n;
            if (progress && ! progress (done))
                return false;
        }
        return sink.finish();
    };
    return content;
}

Content ofAudio (PooledSampleData::Ptr sample, Cipher cipher, const juce::MemoryBlock& key, Progress progress)
{
    Content content;
    const auto frames = sample != nullptr ? (juce::int64) sample->getNumFrames() : 0;
    if (frames <= 0)
    {
        content.result = juce::Result::fail ("no audio is loaded");
        return content;
    }
    constexpr juce::int64 bytesPerValue = 4;
    // The RIFF size field holds 36 plus the data bytes in 32 bits. The sample is measured with all
    // its channels, as whether one would do is not known yet.
    if (frames * PooledSampleData::channelsPerFrame * bytesPerValue > (juce::int64) 0xffffffffu - 36)
    {
        content.result = juce::Result::fail ("the sample is too long for a WAV file");
        return content;
    }

    // Whether both channels are one is learned on the writing thread, at the
    // first write: a long sample takes a while to look through.
    auto channels = std::make_shared<int> (0);
    // The count is shared by all copies of this function: 0 until looked at, then 1 or 2 for every
    // later write. The size stays -1, as it depends on that count.
    content.write = [sample, cipher, key, progress, frames, channels] (juce::OutputStream& out) {
        const float* values = sample->data();
        if (*channels == 0)
        {
            *channels = 1;
            // Bits are compared, not values: 0.0 and -0.0 count as different, so dropping a
            // channel loses nothing.
            for (juce::int64 f = 0; f < frames; ++f)
                if (std::memcmp (values + 2 * f, values + 2 * f + 1, sizeof (float)) != 0)
                {
                    *channels = 2;
                    break;
                }
        }
        const int numChannels = *channels;
        // Adding 0.5 before the cast rounds to the nearest whole rate, and the limits keep the
        // cast in range: 0.2 becomes 1.
        const auto rate = (juce::uint32) juce::jlimit (1.0, 4294967295.0, (double) (sample->sampleRate > 0.0f ? sample->sampleRate : 44100.0f) + 0.5);
        const auto dataBytes = (juce::uint32) (frames * numChannels * bytesPerValue);

        Sink sink (out, cipher, key);
        juce::MemoryOutputStream header (44);
        header.write ("RIFF", 4);
        // The file's length less the 8 bytes up to here: 1000 stereo frames give 8000 data bytes,
        // 8036 in this field and 8044 in all.
        header.writeInt ((int) (36 + dataBytes)); // little-endian, as the format wants
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (3); // IEEE floating point
        header.writeShort ((short) numChannels);
        header.writeInt ((int) rate);
        header.writeInt ((int) (rate * (juce::uint32) (numChannels * bytesPerValue)));
        header.writeShort ((short) (numChannels * bytesPerValue));
        header.writeShort (32);
        header.write ("data", 4);
        header.writeInt ((int) dataBytes);
        if (! sink.stream->write (header.getData(), header.getDataSize()))
            return false;

        // Sized for stereo, 32,768 frames; a mono piece fills half the buffer.
        constexpr juce::int64 framesPerPiece = (juce::int64) pieceBytes / (2 * bytesPerValue);
        juce::HeapBlock<juce::uint32> piece ((size_t) (framesPerPiece * 2));
        for (juce::int64 first = 0; first < frames; first += framesPerPiece)
        {
            const auto count = juce::jmin (framesPerPiece, frames - first);
            size_t used = 0;
            for (juce::int64 f = first; f < first + count; ++f)
                for (int c = 0; c < numChannels; ++c)
                {
                    juce::uint32 word;
                    // Copies the float's bits unchanged. The step is two values per frame even for
                    // mono, which takes the first channel only.
                    std::memcpy (&word, values + 2 * f + c, sizeof (word));
                    piece[used++] = juce::ByteOrder::swapIfBigEndian (word);
                }
            if (! sink.stream->write (piece.get(), used * sizeof (juce::uint32)))
                return false;
            // Counts the 44 header bytes too, so the last report equals the full file length.
            if (progress && ! progress (44 + (first + count) * numChannels * bytesPerValue))
                return false;
        }
        return sink.finish();
    };
    return content;
}
} // namespace SampleFileContent
