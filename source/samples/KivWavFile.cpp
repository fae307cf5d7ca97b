#include "samples/KivWavFile.h"

#include "samples/BoundedFileReader.h"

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

bool writeContainer (const juce::File& wavFile, const juce::File& target, const juce::MemoryBlock& key)
{
    // The container is written from memory: a sample of more than a gigabyte
    // is no sample a sampler plays.
    juce::MemoryBlock bytes;
    if (BoundedFileReader::readBytes (wavFile, (juce::int64) 1 << 30, bytes) != BoundedFileReader::Status::ok)
        return false;

    encipher (bytes.getData(), bytes.getSize(), key);
    return target.replaceWithData (bytes.getData(), bytes.getSize());
}
} // namespace KivWavFile
