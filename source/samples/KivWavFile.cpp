/*
 * Turns WAV bytes into container bytes and back, either in place in memory or piece by piece
 * through a stream. Both routes end in one block loop, which takes the cipher operation as a
 * parameter, so the two directions can't drift apart in byte order or in how the tail is treated.
 * Hex text becomes key bytes, and those become a cipher whose schedule the stream keeps for its
 * lifetime. Stream users write, then call finish, which sends out the last partial piece and
 * reports whether everything was accepted.
 */
#include "samples/KivWavFile.h"

#include "samples/SafeFileWriter.h"
#include "samples/SampleFileContent.h"

#include <cstring>

#include <juce_cryptography/juce_cryptography.h>

namespace KivWavFile
{
const char* const cipherKeyProperty = "kivwavCipherKeyProperty";

namespace
{
    // The key every container has been written with; kept as the setting's default.
    const char* const builtInKeyHex = "b780b30971f3ad559ab26a32941a98cb2c5a3a02b801955d"
                                      "39421258cb9548a53a6f978a49309158f76bbf3cde49c95c"
                                      "ddc0a9166703b9fb782cb5aa4f97d17be34854540f4a74f5";

    void writeLittleEndian (uint8_t* destination, juce::uint32 value)
    {
        for (int i = 0; i < 4; ++i)
            destination[i] = (uint8_t) (value >> (8 * i));
    }

    using BlockOperation = void (juce::BlowFish::*) (juce::uint32&, juce::uint32&) const noexcept;

    // Steps through whole blocks only: with 20 bytes, offsets 0 and 8 are processed and bytes 16
    // to 19 stay as they are.
    void applyToBlocks (void* data, size_t numBytes, const juce::BlowFish& cipher, BlockOperation operation)
    {
        if (data == nullptr || numBytes < 8)
            return;

        auto* bytes = static_cast<uint8_t*> (data);

        for (size_t offset = 0; offset + 8 <= numBytes; offset += 8)
        {
            auto left = juce::ByteOrder::littleEndianInt (bytes + offset);
            auto right = juce::ByteOrder::littleEndianInt (bytes + offset + 4);
            (cipher.*operation) (left, right);
            writeLittleEndian (bytes + offset, left);
            writeLittleEndian (bytes + offset + 4, right);
        }
    }
} // namespace

juce::String getDefaultKeyHex()
{
    return builtInKeyHex;
}

// Surrounding spaces and upper-case digits are accepted. Text that doesn't qualify gives the
// built-in key without any report to the caller.
juce::MemoryBlock keyFromHex (const juce::String& hex)
{
    const auto digits = hex.trim().toLowerCase();
    if (digits.length() == 2 * keySize && digits.containsOnly ("0123456789abcdef"))
    {
        juce::MemoryBlock key;
        key.loadFromHexString (digits);
        if (key.getSize() == (size_t) keySize)
            return key;
    }

    juce::MemoryBlock key;
    key.loadFromHexString (builtInKeyHex);
    return key;
}

std::unique_ptr<juce::BlowFish> makeCipher (const juce::MemoryBlock& key)
{
    return std::make_unique<juce::BlowFish> (key.getData(), (int) juce::jmin ((size_t) keySize, key.getSize()));
}

void encipher (void* data, size_t numBytes, const juce::MemoryBlock& key)
{
    // Tested before the cipher is made, so data without a whole block doesn't cost a key schedule.
    if (numBytes >= 8)
        applyToBlocks (data, numBytes, *makeCipher (key), &juce::BlowFish::encrypt);
}

void decipher (void* data, size_t numBytes, const juce::MemoryBlock& key)
{
    if (numBytes >= 8)
        decipher (data, numBytes, *makeCipher (key));
}

void decipher (void* data, size_t numBytes, const juce::BlowFish& cipher)
{
    applyToBlocks (data, numBytes, cipher, &juce::BlowFish::decrypt);
}

//==============================================================================
namespace
{
    /** Bytes ciphered at a time: a multiple of the block, so that the
        pieces' blocks are the file's. */
    constexpr size_t pieceBytes = 256 * 1024;
    static_assert (pieceBytes % 8 == 0, "pieces hold whole blocks");

    BlockOperation operationFor (CipheringStream::Direction direction)
    {
        // The casts pick the two-word overloads, since a conditional expression gives the compiler
        // no target type to choose by.
        return direction == CipheringStream::Direction::encipher ? static_cast<BlockOperation> (&juce::BlowFish::encrypt)
                                                                 : static_cast<BlockOperation> (&juce::BlowFish::decrypt);
    }
} // namespace

CipheringStream::CipheringStream (juce::OutputStream& d, const juce::MemoryBlock& key, Direction dir)
    : destination (d), cipher (makeCipher (key)), direction (dir), buffer (pieceBytes)
{
}

// The result of finish is lost here, so a caller that must know about a failed last write calls it
// first. The destination has to outlive this stream.
CipheringStream::~CipheringStream()
{
    finish();
}

// True may mean only that the bytes are held; a refusal by the destination shows in a later write
// or in finish. Writing 300001 bytes to a new stream sends one piece of 262144 and holds 37857;
// finish then ciphers 4732 blocks and passes the last byte unchanged.
bool CipheringStream::write (const void* data, size_t numBytes)
{
    const auto operation = operationFor (direction);
    auto* bytes = static_cast<const uint8_t*> (data);
    while (ok && ! finished && numBytes > 0)
    {
        const auto n = juce::jmin (numBytes, pieceBytes - held);
        std::memcpy (buffer.get() + held, bytes, n);
        held += n;
        bytes += n;
        numBytes -= n;
        // Counts bytes taken in, including those still held.
        position += (juce::int64) n;
        if (held == pieceBytes)
        {
            applyToBlocks (buffer.get(), held, *cipher, operation);
            ok = destination.write (buffer.get(), held);
            held = 0;
        }
    }
    return ok && ! finished;
}

bool CipheringStream::finish()
{
    if (! finished)
    {
        // Set even when the write below fails, so later calls, the destructor's included, write
        // nothing more and return the same result.
        finished = true;
        if (ok && held > 0)
        {
            applyToBlocks (buffer.get(), held, *cipher, operationFor (direction));
            ok = destination.write (buffer.get(), held);
        }
        held = 0;
    }
    return ok;
}

void CipheringStream::flush()
{
    // Held bytes stay back: sending them early could split a block.
    destination.flush();
}

juce::Result writeContainer (const juce::File& wavFile, const juce::File& target, const juce::MemoryBlock& key)
{
    // Checked before the writer is called, so an unreadable source leaves the target alone.
    const auto content = SampleFileContent::ofFile (wavFile, SampleFileContent::Cipher::encipher, key);
    if (content.result.failed())
        return content.result;
    return SafeFileWriter::write (target, content.write);
}

juce::String containerName (const juce::File& wavFile, int n)
{
    return wavFile.getFileNameWithoutExtension() + (n > 1 ? " (" + juce::String (n) + ")" : juce::String()) + ".kivwav";
}
} // namespace KivWavFile
