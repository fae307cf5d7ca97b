#include "samples/RomSamples.h"

#include <cmath>

namespace RomSamples
{
namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr double middleCPeriod = sampleRate / 261.63;

    struct Shape
    {
        const char* name;
        int blockSize; // bytes of the whole WAV file, filler chunk included
        int bitsPerSample;
        int frames;
    };

    // Sizes and lengths are fixed: stored zones keep frame positions into them.
    constexpr Shape shapes[numWaveforms] = {
        { "Saw", 30042, 24, 8256 },
        { "Rect", 36876, 24, 10622 },
        { "Pulse", 78372, 24, 24454 },
        { "Sine", 73100, 16, 34218 },
        { "Noise", 307158, 24, 100329 },
    };

    /** The period closest to middle C that fits a whole number of cycles into
        the waveform: zones loop over all its frames, and a loop of whole
        cycles wraps without a jump in phase (less than a cent sharp or flat). */
    double periodOf (int shape)
    {
        const double frames = shapes[shape].frames;
        return frames / std::round (frames / middleCPeriod);
    }

    double phaseOf (int frame, double period)
    {
        const double cycles = frame / period;
        return cycles - std::floor (cycles);
    }

    double valueOf (int shape, int frame, uint32_t& noiseState)
    {
        const double periodInFrames = periodOf (shape);
        const double phase = phaseOf (frame, periodInFrames);
        switch (shape)
        {
            case 0: return 0.6 * (2.0 * phase - 1.0);
            case 1: return phase < 0.5 ? 0.42 : -0.42;
            // A quarter of the period high; the low part is a third of the high
            // part so the pulse carries no DC.
            case 2: return phase < 0.25 ? 0.59 : -0.59 / 3.0;
            case 3: return std::sqrt (0.5) * std::sin (2.0 * juce::MathConstants<double>::pi * frame / periodInFrames);
            default:
            {
                // Park-Miller minimal standard generator: the same noise on every platform.
                noiseState = (uint32_t) (((uint64_t) noiseState * 48271u) % 2147483647u);
                return 0.78 * (2.0 * (noiseState / 2147483646.0) - 1.0);
            }
        }
    }

    void writeTag (juce::MemoryOutputStream& out, const char* tag)
    {
        out.write (tag, 4);
    }

    juce::MemoryBlock makeBlock (int shapeIndex)
    {
        const auto& shape = shapes[shapeIndex];
        const int bytesPerSample = shape.bitsPerSample / 8;
        const int dataBytes = shape.frames * bytesPerSample;
        const int paddedData = dataBytes + (dataBytes & 1);
        constexpr int headerBytes = 12 + 8 + 16 + 8 + 8; // RIFF, fmt, filler and data chunk headers
        const int fillerBytes = shape.blockSize - headerBytes - paddedData;
        jassert (fillerBytes >= 0 && (fillerBytes & 1) == 0);

        juce::MemoryOutputStream out ((size_t) shape.blockSize);
        writeTag (out, "RIFF");
        out.writeInt (shape.blockSize - 8);
        writeTag (out, "WAVE");

        writeTag (out, "fmt ");
        out.writeInt (16);
        out.writeShort (1); // PCM
        out.writeShort (1); // mono
        out.writeInt ((int) sampleRate);
        out.writeInt ((int) sampleRate * bytesPerSample);
        out.writeShort ((short) bytesPerSample);
        out.writeShort ((short) shape.bitsPerSample);

        // Padding that keeps each block at its historic size; readers skip it.
        writeTag (out, "JUNK");
        out.writeInt (fillerBytes);
        out.writeRepeatedByte (0, (size_t) fillerBytes);

        writeTag (out, "data");
        out.writeInt (dataBytes);

        const double fullScale = shape.bitsPerSample == 16 ? 32767.0 : 8388607.0;
        uint32_t noiseState = 20240613u;
        for (int frame = 0; frame < shape.frames; ++frame)
        {
            const auto value = (int) std::lround (valueOf (shapeIndex, frame, noiseState) * fullScale);
            for (int byte = 0; byte < bytesPerSample; ++byte)
                out.writeByte ((char) ((value >> (8 * byte)) & 0xff));
        }
        if (dataBytes & 1)
            out.writeByte (0);

        jassert ((int) out.getDataSize() == shape.blockSize);
        return out.getMemoryBlock();
    }

    struct Blocks
    {
        Blocks()
        {
            for (int i = 0; i < numWaveforms; ++i)
            {
                names.add (shapes[i].name);
                blocks[i] = makeBlock (i);
            }
        }

        juce::StringArray names;
        juce::MemoryBlock blocks[numWaveforms];
    };

    const Blocks& getBlocks()
    {
        static const Blocks instance;
        return instance;
    }
} // namespace

const juce::StringArray& getNames()
{
    return getBlocks().names;
}

const juce::MemoryBlock* getBlock (const juce::String& name)
{
    const auto& all = getBlocks();
    for (int i = 0; i < numWaveforms; ++i)
        if (all.names[i] == name)
            return &all.blocks[i];
    return nullptr;
}
} // namespace RomSamples
