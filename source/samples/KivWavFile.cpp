#include "samples/KivWavFile.h"

#include "samples/BoundedFileReader.h"
#include "samples/SafeFileWriter.h"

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

juce::Result writeContainer (const juce::File& wavFile, const juce::File& target, const juce::MemoryBlock& key)
{
    juce::MemoryBlock bytes;
    if (BoundedFileReader::readBytes (wavFile, maxContainerBytes, bytes) != BoundedFileReader::Status::ok)
        return juce::Result::fail ("Could not read " + wavFile.getFullPathName());

    encipher (bytes.getData(), bytes.getSize(), key);
    return SafeFileWriter::writeData (target, bytes.getData(), bytes.getSize());
}

juce::Result convertBeside (const juce::File& wavFile, const juce::MemoryBlock& key, juce::File& container)
{
    juce::MemoryBlock bytes;
    if (BoundedFileReader::readBytes (wavFile, maxContainerBytes, bytes) != BoundedFileReader::Status::ok)
        return juce::Result::fail ("Could not read " + wavFile.getFullPathName());
    encipher (bytes.getData(), bytes.getSize(), key);

    const auto stem = wavFile.getFileNameWithoutExtension();
    constexpr int maxCandidates = 1000;
    for (int n = 1; n <= maxCandidates; ++n)
    {
        const auto candidate = wavFile.getSiblingFile (stem + (n == 1 ? juce::String() : " (" + juce::String (n) + ")") + ".kivwav");
        if (! candidate.exists())
        {
            const auto written = SafeFileWriter::writeData (candidate, bytes.getData(), bytes.getSize());
            if (written.wasOk())
                container = candidate;
            return written;
        }

        // Zones that name the same WAV file share its container.
        juce::MemoryBlock existing;
        if (candidate.getSize() == (juce::int64) bytes.getSize()
            && BoundedFileReader::readBytes (candidate, maxContainerBytes, existing) == BoundedFileReader::Status::ok
            && existing == bytes)
        {
            container = candidate;
            return juce::Result::ok();
        }
    }
    return juce::Result::fail ("Could not find a free name for the container of " + wavFile.getFullPathName());
}
} // namespace KivWavFile
