#include "samples/SampleDecoder.h"

#include <cmath>
#include <cstring>
#include <new>

#include "samples/PooledSampleData.h"

namespace
{
// Frames are counted in an int and a zone's data is addressed with int frame
// indexes, so a sample must stay below 2^31 - 1 frames.
constexpr juce::int64 maxFrames = 2147483647;

// No sample has more channels than this (only the first two are played).
constexpr unsigned int maxChannels = 64;

// Frames per chunk: small enough that a chunk's source and its floats stay in
// the processor's cache between reading and converting, large enough that a
// file is read in few calls. Also how often a decode looks for a stop request.
constexpr int pcmFramesPerChunk = 16384;
constexpr int readerFramesPerChunk = 16384;
constexpr int compressedFramesPerChunk = 4096;

// The most frames a byte of a compressed stream can decode to. FLAC's extreme
// is a constant subframe: about ten bytes for a block of 65535 frames; Vorbis
// and MP3 stay far below. A header claiming more than this cannot be true.
constexpr juce::int64 compressedFramesPerByte = 8192;

// Readers decode a little ahead of what is asked; running dry this many frames
// before the promised end is truncation, not read-ahead.
constexpr juce::int64 truncationSlackFrames = 16384;

// Integer samples arrive as 32-bit values at full scale.
constexpr float integerScale = 1.0f / 2147483648.0f;

// The largest length the stream can really hold: uncompressed frames take
// their bytes; compressed ones are bounded by the codec's best ratio.
bool lengthFitsStream (const juce::AudioFormatReader& reader, juce::AudioFormat& format, juce::int64 streamBytes)
{
    if (streamBytes < 0)
        return true; // unknown length: trust the reader

    const auto frames = reader.lengthInSamples;
    if (format.isCompressed())
        return frames / compressedFramesPerByte <= streamBytes;

    const auto bytesPerFrame = (juce::int64) juce::jmax (1, (int) reader.numChannels)
                             * juce::jmax (1, (int) reader.bitsPerSample / 8);
    return frames <= streamBytes / bytesPerFrame;
}

int leadingInteger (const juce::String& text)
{
    return text.trimStart().initialSectionContainingOnly ("-0123456789").getIntValue();
}

/** Passes a reader's stream through and watches it: whether a compressed
    reader asked for bytes that were not there (the sign of a stream that ends
    before the length its header promised, which a FLAC reader pads with
    silence), and where a reader last moved to (how the WAV reader's audio
    data is found without parsing the file a second time). */
class WatchingStream : public juce::InputStream
{
public:
    explicit WatchingStream (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override
    {
        // Some decoders ask before they read.
        const bool exhausted = source->isExhausted();
        ranDry = ranDry || exhausted;
        return exhausted;
    }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override
    {
        lastPositionSet = newPosition;
        return source->setPosition (newPosition);
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const int got = source->read (destBuffer, maxBytesToRead);
        if (got <= 0 && maxBytesToRead > 0)
            ranDry = true;
        return got;
    }

    bool ranDry = false;
    juce::int64 lastPositionSet = -1;

private:
    std::unique_ptr<juce::InputStream> source;
};

//==============================================================================
// Little-endian PCM to the 32-bit full-scale integers the framework's WAV
// reader delivers, bit for bit, then to floats.
struct Unsigned8
{
    static constexpr int bytes = 1;
    static int32_t get (const uint8_t* p) noexcept { return (int32_t) ((uint32_t) ((int) p[0] - 128) << 24); }
};

struct Signed16
{
    static constexpr int bytes = 2;
    static int32_t get (const uint8_t* p) noexcept
    {
        return (int32_t) (((uint32_t) p[0] << 16) | ((uint32_t) p[1] << 24));
    }
};

struct Signed24
{
    static constexpr int bytes = 3;
    static int32_t get (const uint8_t* p) noexcept
    {
        return (int32_t) (((uint32_t) p[0] << 8) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 24));
    }
};

struct Signed32
{
    static constexpr int bytes = 4;
    static int32_t get (const uint8_t* p) noexcept
    {
        return (int32_t) ((uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24));
    }
};

template <typename Format>
float pcmValue (const uint8_t* p) noexcept
{
    return (float) Format::get (p) * integerScale;
}

float finiteOrSilence (float value) noexcept
{
    // A damaged float file may hold NaN or infinity; neither may reach a voice.
    return std::isfinite (value) ? value : 0.0f;
}

float float32Value (const uint8_t* p) noexcept
{
    const auto bits = (uint32_t) Signed32::get (p);
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return finiteOrSilence (value);
}

template <typename Format>
void convertPcm (const uint8_t* in, float* out, int frames, int channels) noexcept
{
    constexpr int width = Format::bytes;
    if (channels == 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            const float value = pcmValue<Format> (in + width * i);
            out[2 * i] = value;
            out[2 * i + 1] = value;
        }
    }
    else
    {
        for (int i = 0; i < 2 * frames; ++i)
            out[i] = pcmValue<Format> (in + width * i);
    }
}

void convertFloat32 (const uint8_t* in, float* out, int frames, int channels) noexcept
{
    if (channels == 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            const float value = float32Value (in + 4 * i);
            out[2 * i] = value;
            out[2 * i + 1] = value;
        }
    }
    else
    {
        for (int i = 0; i < 2 * frames; ++i)
            out[i] = float32Value (in + 4 * i);
    }
}

using Converter = void (*) (const uint8_t*, float*, int, int) noexcept;

/** The converter for a file the fast path reads: mono or stereo WAV of 8, 16,
    24 or 32-bit integers or 32-bit floats; null for any other. */
Converter converterFor (const juce::AudioFormatReader& reader, juce::AudioFormat& format)
{
    if (dynamic_cast<juce::WavAudioFormat*> (&format) == nullptr || reader.numChannels < 1 || reader.numChannels > 2)
        return nullptr;
    if (reader.usesFloatingPointData)
        return reader.bitsPerSample == 32 ? convertFloat32 : nullptr;
    switch (reader.bitsPerSample)
    {
        case 8: return convertPcm<Unsigned8>;
        case 16: return convertPcm<Signed16>;
        case 24: return convertPcm<Signed24>;
        case 32: return convertPcm<Signed32>;
        default: return nullptr;
    }
}

float peakOf (const float* values, size_t count) noexcept
{
    const auto range = juce::FloatVectorOperations::findMinAndMax (values, count);
    return juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
}

//==============================================================================
enum class ChunkResult
{
    ok,
    failed,
    aborted
};

/** Plain PCM straight from the file's bytes: the reader has parsed the header
    and shown where its audio starts; each chunk of bytes is read once and
    converted into its place. Bytes the file does not hold read as zeros, as
    the framework's reader has them. */
ChunkResult readPcm (WatchingStream& stream, juce::int64 dataStart, Converter convert, int channels, int bitsPerSample,
                     float* out, int frames, float& peak, const std::function<bool()>& shouldAbort)
{
    const int bytesPerFrame = channels * bitsPerSample / 8;
    juce::HeapBlock<uint8_t> raw ((size_t) pcmFramesPerChunk * (size_t) bytesPerFrame);
    if (! stream.setPosition (dataStart))
        return ChunkResult::failed;

    for (int start = 0; start < frames; start += pcmFramesPerChunk)
    {
        if (shouldAbort && shouldAbort())
            return ChunkResult::aborted;

        const int count = juce::jmin (pcmFramesPerChunk, frames - start);
        const int wanted = count * bytesPerFrame;
        const int got = juce::jmax (0, stream.read (raw.get(), wanted));
        if (got < wanted)
            std::memset (raw.get() + got, 0, (size_t) (wanted - got));

        float* chunk = out + 2 * (size_t) start;
        convert (raw.get(), chunk, count, channels);
        peak = juce::jmax (peak, peakOf (chunk, 2 * (size_t) count));
    }
    return ChunkResult::ok;
}

/** Any other file, through its reader, chunk by chunk into the two channel
    buffers and from them into place. */
ChunkResult readThroughReader (juce::AudioFormatReader& reader, WatchingStream& stream, bool compressed, float* out,
                               int frames, float& peak, const std::function<bool()>& shouldAbort)
{
    const int chunk = compressed ? compressedFramesPerChunk : readerFramesPerChunk;
    juce::HeapBlock<int> left ((size_t) chunk, true), right ((size_t) chunk, true);
    const bool mono = reader.numChannels == 1;
    int* channels[2] = { left.get(), mono ? nullptr : right.get() };
    const int* rightSource = mono ? left.get() : right.get();
    const bool isFloat = reader.usesFloatingPointData;

    for (int start = 0; start < frames; start += chunk)
    {
        if (shouldAbort && shouldAbort())
            return ChunkResult::aborted;

        const int count = juce::jmin (chunk, frames - start);
        // A failed read gives silence rather than stale data of the previous
        // chunk; a codec that fails has met damaged data, and the file is refused.
        if (! reader.read (channels, mono ? 1 : 2, start, count, false))
        {
            if (compressed)
                return ChunkResult::failed;
            juce::zeromem (left.get(), sizeof (int) * (size_t) count);
            juce::zeromem (right.get(), sizeof (int) * (size_t) count);
        }

        if (compressed && stream.ranDry && (juce::int64) frames - (start + count) > truncationSlackFrames)
            return ChunkResult::failed;

        float* place = out + 2 * (size_t) start;
        if (isFloat)
        {
            // Float readers deliver their floats' bits in the int buffers.
            for (int i = 0; i < count; ++i)
            {
                float l, r;
                std::memcpy (&l, left.get() + i, sizeof (float));
                std::memcpy (&r, rightSource + i, sizeof (float));
                place[2 * i] = finiteOrSilence (l);
                place[2 * i + 1] = finiteOrSilence (r);
            }
        }
        else
        {
            for (int i = 0; i < count; ++i)
            {
                place[2 * i] = (float) left[i] * integerScale;
                place[2 * i + 1] = (float) rightSource[i] * integerScale;
            }
        }
        peak = juce::jmax (peak, peakOf (place, 2 * (size_t) count));
    }
    return ChunkResult::ok;
}
} // namespace

SampleDecoder::Result SampleDecoder::decode (juce::AudioFormat& format, std::unique_ptr<juce::InputStream> opened,
                                             PooledSampleData& entry, const std::function<bool()>& shouldAbort)
{
    entry.samples = {};
    if (opened == nullptr)
        return Result::invalid;

    const auto streamBytes = opened->getTotalLength();
    const bool compressed = format.isCompressed();
    auto stream = std::make_unique<WatchingStream> (std::move (opened));
    auto* watcher = stream.get();

    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.get(), false));
    if (reader == nullptr)
        return Result::invalid;
    stream.release(); // the reader owns it now
    // Opening may look at the end of the stream (Ogg finds its length there).
    watcher->ranDry = false;

    const auto length = reader->lengthInSamples;
    if (length <= 0 || reader->numChannels == 0 || reader->numChannels > maxChannels)
        return Result::invalid;
    // The framework's PCM readers convert a few kilobytes at a time, in whole
    // frames: a frame wider than that, or narrower than a byte, never advances
    // (or divides by zero). A damaged header can claim either.
    if (! compressed && (reader->bitsPerSample < 8 || reader->bitsPerSample > 64))
        return Result::invalid;
    if (length >= maxFrames)
        return Result::tooBig;
    // A header that claims more than the file holds is damaged, not a long sample.
    if (! lengthFitsStream (*reader, format, streamBytes))
        return Result::invalid;

    const int n = (int) length;
    try
    {
        float* out = entry.allocateValues (2 * (size_t) n);
        float peak = 0.0f;
        auto result = ChunkResult::failed;

        juce::int64 dataStart = -1;
        const auto convert = converterFor (*reader, format);
        if (convert != nullptr)
        {
            // The reader moves to its audio data before it reads a frame.
            int probe[2] {};
            int* probeChannels[2] = { probe, probe + 1 };
            watcher->lastPositionSet = -1;
            reader->read (probeChannels, 2, 0, 1, true);
            dataStart = watcher->lastPositionSet;
        }

        if (dataStart >= 0)
            result = readPcm (*watcher, dataStart, convert, (int) reader->numChannels, (int) reader->bitsPerSample, out,
                              n, peak, shouldAbort);
        else
            result = readThroughReader (*reader, *watcher, compressed, out, n, peak, shouldAbort);

        if (result != ChunkResult::ok)
        {
            entry.samples = {};
            return result == ChunkResult::aborted ? Result::aborted : Result::invalid;
        }

        entry.writeWrapValues();
        entry.viewScaleFactor = peak > 0.0f ? 1.0f / peak : 1.0f;
        entry.sampleRate = (float) reader->sampleRate;
        entry.loopStart = 0;
        entry.loopEnd = n >= 2 ? n - 1 : 0;
        entry.loopEnabled = 0;

        // The lowest-numbered loop in the metadata wins.
        for (int k = 20; k >= 0; --k)
        {
            const auto startKey = "Loop" + juce::String (k) + "Start";
            const auto endKey = "Loop" + juce::String (k) + "End";
            if (reader->metadataValues.containsKey (startKey) && reader->metadataValues.containsKey (endKey))
            {
                entry.loopStart = leadingInteger (reader->metadataValues[startKey]);
                entry.loopEnd = leadingInteger (reader->metadataValues[endKey]);
                entry.loopEnabled = 1;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        entry.samples = {};
        return Result::tooBig;
    }

    return Result::ok;
}
