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

/** The largest WAV file made into a container: it is enciphered in memory,
    and a sample of more than a gigabyte is no sample a sampler plays. */
constexpr juce::int64 maxContainerBytes = (juce::int64) 1 << 30;

/** Writes wavFile's bytes enciphered to target, through SafeFileWriter;
    fails, saying why, when the WAV file cannot be read or the container
    cannot be written whole (the old target then stays). */
juce::Result writeContainer (const juce::File& wavFile, const juce::File& target, const juce::MemoryBlock& key);

/** Makes the container of wavFile in its folder, named as the WAV file
    without its extension plus ".kivwav" ("Tone.WAV" gives "Tone.kivwav").
    A file of that name that holds another sample is never replaced: a WAV
    file whose name differs only in letter case ("Tone.wav" beside
    "Tone.WAV"), or an earlier container of another WAV file, keeps its
    container, and this one takes the first free name "Tone (2).kivwav",
    "Tone (3).kivwav", ... A container that already holds exactly this WAV
    file's bytes is kept and used as it is. On success container names the
    file to use. */
juce::Result convertBeside (const juce::File& wavFile, const juce::MemoryBlock& key, juce::File& container);
} // namespace KivWavFile
