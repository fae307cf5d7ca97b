// Fuzz target: the decoding entry point with every reader. The first byte
// picks the file extension, the rest is the file.

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    static const char* const extensions[] = { ".wav", ".aiff", ".aif", ".flac", ".ogg", ".mp3", ".WAV", ".m4a" };
    const auto extension = extensions[data[0] % (sizeof (extensions) / sizeof (extensions[0]))];
    kivfuzz::decodeBytes (data + 1, size - 1, extension);
    return 0;
}
