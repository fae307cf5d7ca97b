#pragma once

// A long 16-bit stereo WAV written quickly, for the tests and benchmarks of
// large samples: a 441 Hz tone (a period of 100 frames) written a block at
// a time, with no audio buffer the size of the file. Any thread.

#include <juce_core/juce_core.h>

#include <cmath>

namespace kivtest
{
/** Writes the file with dataBytes of points; false when it could not be written whole. */
inline bool writeLargeWav (const juce::File& file, juce::int64 dataBytes)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes)); // little-endian, as the format wants
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (2);
    out.writeInt (44100);
    out.writeInt (44100 * 4);
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    constexpr int framesPerBlock = 262100; // whole periods: the tone runs on across blocks
    juce::HeapBlock<juce::int16> block (framesPerBlock * 2);
    for (int f = 0; f < framesPerBlock; ++f)
        block[2 * f] = block[2 * f + 1] = (juce::int16) (12000.0 * std::sin (2.0 * juce::MathConstants<double>::pi * f / 100.0));
    for (juce::int64 written = 0; written < dataBytes;)
    {
        const auto n = juce::jmin ((juce::int64) framesPerBlock * 4, dataBytes - written);
        if (! out.write (block.get(), (size_t) n))
            return false;
        written += n;
    }
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace kivtest
