// Fuzz target: the .kivwav container through the decoding entry point.
// The first byte chooses whether the rest is stored as it is (a container as
// found on disk) or enciphered first (so the fuzzer's bytes are the WAV file
// inside the container, and mutations reach the WAV reader).

#include "FuzzInput.h"
#include "samples/KivWavFile.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    juce::MemoryBlock bytes (data + 1, size - 1);
    if ((data[0] & 1) != 0)
        KivWavFile::encipher (bytes.getData(), bytes.getSize(), KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex()));

    kivfuzz::decodeBytes (bytes.getData(), bytes.getSize(), ".kivwav");
    return 0;
}
