#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace juce
{
class BlowFish;
}

/** The .kivwav container: a WAV file enciphered whole with Blowfish in
    electronic-codebook mode. Every complete 8-byte block is one cipher block
    (bytes 0-3 the left half, 4-7 the right, both little-endian words); the last
    length % 8 bytes stay as they are. No header, no padding, no length field.

    The key is 72 bytes, exactly the Blowfish P-array, so every byte is used
    once by the key schedule. It lives in the settings under cipherKeyProperty
    as 144 hex digits, which the processor reads and hands to the loaders; its
    default is the key that containers have always been written with, so
    existing files keep opening.

    Threads: any thread (pure functions over the given bytes).
*/
namespace KivWavFile
{
/** Settings key of the cipher key. */
extern const char* const cipherKeyProperty;

constexpr int keySize = 72;

/** The built-in key as 144 lower-case hex digits (the setting's default). */
juce::String getDefaultKeyHex();

/** The key bytes for hex text; the built-in key when the text is not exactly
    144 hex digits. */
juce::MemoryBlock keyFromHex (const juce::String& hex);

/** Enciphers or deciphers the complete 8-byte blocks of data in place. */
void encipher (void* data, size_t numBytes, const juce::MemoryBlock& key);
void decipher (void* data, size_t numBytes, const juce::MemoryBlock& key);

/** The cipher for a key (its schedule is the costly part: make it once per
    container, not once per read). */
std::unique_ptr<juce::BlowFish> makeCipher (const juce::MemoryBlock& key);

/** Deciphers the complete 8-byte blocks of data in place with a prepared cipher. */
void decipher (void* data, size_t numBytes, const juce::BlowFish& cipher);

/** The largest WAV file made into a container by "Convert wav Samples to
    kivwav": a sample of more than a gigabyte is no sample a sampler plays. */
constexpr juce::int64 maxContainerBytes = (juce::int64) 1 << 30;

/** An output stream that enciphers (or deciphers) what passes through it
    into another as a container holds it: every complete 8-byte block from
    the first byte on, and the bytes after the last whole block as they are
    (written when the stream is finished or deleted). Forward only; the
    cipher's key schedule is made once, by the constructor. Thread of its
    user. */
class CipheringStream : public juce::OutputStream
{
public:
    enum class Direction
    {
        encipher,
        decipher
    };

    CipheringStream (juce::OutputStream& destination, const juce::MemoryBlock& key, Direction direction);
    ~CipheringStream() override;

    /** Writes the bytes held back (fewer than 8) as they are; false when
        the destination refused a write. */
    bool finish();

    void flush() override;
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

private:
    juce::OutputStream& destination;
    std::unique_ptr<juce::BlowFish> cipher;
    Direction direction;
    juce::HeapBlock<uint8_t> buffer;
    size_t held = 0;
    juce::int64 position = 0;
    bool ok = true, finished = false;
};

/** Writes wavFile's bytes enciphered to target, through SafeFileWriter, a
    piece at a time (a sample of any size takes a few hundred kilobytes);
    fails, saying why, when the WAV file cannot be read or the container
    cannot be written whole (the old target then stays). */
juce::Result writeContainer (const juce::File& wavFile, const juce::File& target, const juce::MemoryBlock& key);

/** The name of a WAV file's container: the WAV file's name without its
    extension, and " (n)" for n above 1, plus ".kivwav" ("Tone.WAV" gives
    "Tone.kivwav", then "Tone (2).kivwav"). */
juce::String containerName (const juce::File& wavFile, int n = 1);
} // namespace KivWavFile
