#include "samples/SampleDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "params/NumberText.h"
#include "samples/PooledSampleData.h"
#include "samples/SampleRates.h"

#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>
#endif

namespace
{
// Frames are counted in an int and a zone's data is addressed with int frame
// indexes, so a sample must stay below 2^31 - 1 frames.
constexpr juce::int64 maxFrames = 2147483647;

// No sample has more channels than this (only the first two are played).
constexpr unsigned int maxChannels = 64;

// Plain PCM is read in calls of this many bytes (few calls, and a stop request
// is seen between them) and converted in blocks of a small buffer.
constexpr int pcmBytesPerRead = 16 << 20;
constexpr int pcmFramesPerBlock = 1024;
constexpr int pcmFramesPerAbortCheck = 64 * pcmFramesPerBlock;

// Frames per chunk through a reader: small enough that a chunk's source and
// its floats stay in the processor's cache between reading and converting.
// Also how often a decode looks for a stop request.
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
    return NumberText::readInt (text);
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
// The rate a header declares, read from its bytes: the framework's readers
// refuse a rate they cannot hold without saying why (a WAV's rate of 2^31 Hz
// and more reads as a negative number, an AIFF's of 2^30 and more as no
// header at all).

constexpr int mostChunksLookedAt = 1000;

/** The data of the first chunk named id after a RIFF or FORM header of the
    given form types, up to bytes long; false when there is none. */
bool findChunk (juce::InputStream& stream, bool bigEndian, const char* id, std::initializer_list<const char*> forms,
                uint8_t* data, int bytes)
{
    uint8_t header[12] {};
    const auto isForm = [&header] (const char* form) { return std::memcmp (header + 8, form, 4) == 0; };
    if (stream.read (header, 12) < 12 || std::none_of (forms.begin(), forms.end(), isForm))
        return false;

    for (int chunks = 0; chunks < mostChunksLookedAt; ++chunks)
    {
        uint8_t tag[8] {};
        if (stream.read (tag, 8) < 8)
            return false;
        const auto size = (juce::int64) (bigEndian ? juce::ByteOrder::bigEndianInt (tag + 4) : juce::ByteOrder::littleEndianInt (tag + 4));
        if (std::memcmp (tag, id, 4) == 0)
            return stream.read (data, bytes) == bytes;
        if (! stream.setPosition (stream.getPosition() + size + (size & 1)))
            return false;
    }
    return false;
}

/** A rate as its header declares it: the number, and the integer the header
    holds written out in full (an AIFF's 80-bit rate may be far beyond what
    a double holds exactly). */
struct DeclaredRate
{
    double value = std::numeric_limits<double>::quiet_NaN();
    juce::String integer;
};

/** The integer part of an 80-bit extended float (sign, 15 bits of exponent,
    64 bits of mantissa with its leading one), in decimal digits. */
juce::String integerOfExtended (const uint8_t* bytes)
{
    const int exponent = ((bytes[0] & 0x7f) << 8) | bytes[1];
    juce::BigInteger integer;
    integer.setBitRangeAsInt (32, 32, juce::ByteOrder::bigEndianInt (bytes + 2));
    integer.setBitRangeAsInt (0, 32, juce::ByteOrder::bigEndianInt (bytes + 6));
    // The value is the mantissa times 2^(exponent - 16383 - 63); a shift to
    // the right drops the fraction.
    integer.shiftBits (exponent - 16383 - 63, 0);
    const auto digits = integer.toString (10);
    return (bytes[0] & 0x80) != 0 && digits != "0" ? "-" + digits : digits;
}

DeclaredRate declaredRate (juce::InputStream& stream, juce::AudioFormat& format)
{
    if (dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr)
    {
        // "fmt ": format tag, channels, then the rate as 32 unsigned bits.
        uint8_t fmt[8] {};
        if (! findChunk (stream, false, "fmt ", { "WAVE" }, fmt, 8))
            return {};
        const auto rate = juce::ByteOrder::littleEndianInt (fmt + 4);
        return { (double) rate, juce::String (rate) };
    }

    if (dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr)
    {
        // "COMM": channels, frames, bits, then the rate as an 80-bit float.
        uint8_t comm[18] {};
        if (! findChunk (stream, true, "COMM", { "AIFF", "AIFC" }, comm, 18))
            return {};
        const uint8_t* rate = comm + 8;
        const int exponent = ((rate[0] & 0x7f) << 8) | rate[1];
        const auto mantissa = ((uint64_t) juce::ByteOrder::bigEndianInt (rate + 2) << 32) | juce::ByteOrder::bigEndianInt (rate + 6);
        const double magnitude = std::ldexp ((double) mantissa, exponent - 16383 - 63);
        const double value = (rate[0] & 0x80) != 0 ? -magnitude : magnitude;
        // The largest exponent holds an infinity or not a number, no integer.
        return { value, exponent == 0x7fff ? SampleRates::toText (value) : integerOfExtended (rate) };
    }
    return {};
}

//==============================================================================
// Little-endian PCM to the 32-bit full-scale integers the framework's WAV
// reader delivers, bit for bit. Whole words are loaded where the sample has
// one, so the loops run as vector code.
template <typename Word>
Word loadLittleEndian (const uint8_t* p) noexcept
{
    Word word;
    std::memcpy (&word, p, sizeof (word));
    return juce::ByteOrder::swapIfBigEndian (word);
}

struct Unsigned8
{
    static constexpr int bytes = 1;
    static int32_t get (const uint8_t* p) noexcept { return (int32_t) ((uint32_t) ((int) p[0] - 128) << 24); }
};

struct Signed16
{
    static constexpr int bytes = 2;
    static int32_t get (const uint8_t* p) noexcept { return (int32_t) ((uint32_t) loadLittleEndian<uint16_t> (p) << 16); }
};

// Loads four bytes and shifts the fourth out: one load instead of three. The
// block buffer the converters read from has room for that byte after its last sample.
struct Signed24
{
    static constexpr int bytes = 3;
    static int32_t get (const uint8_t* p) noexcept { return (int32_t) (loadLittleEndian<uint32_t> (p) << 8); }
};

struct Signed32
{
    static constexpr int bytes = 4;
    static int32_t get (const uint8_t* p) noexcept { return (int32_t) loadLittleEndian<uint32_t> (p); }
};

float finiteOrSilence (float value) noexcept
{
    // A damaged float file may hold NaN or infinity; neither may reach a voice.
    return std::isfinite (value) ? value : 0.0f;
}

/** Float samples pass as their bits. */
struct Float32
{
    static constexpr int bytes = 4;
    static uint32_t get (const uint8_t* p) noexcept
    {
        const auto bits = loadLittleEndian<uint32_t> (p);
        // Exponent all ones: NaN or infinity, which become silence.
        return (bits & 0x7f800000u) == 0x7f800000u ? 0u : bits;
    }
};

/** The largest magnitude among finite values. Run on a block just written,
    while it is in the cache; four lanes at a time where the processor has
    them, since the compiler does not vectorise a float maximum by itself. */
float largestMagnitude (const float* values, int count) noexcept
{
    float largest = 0.0f;
    int i = 0;
#if JUCE_USE_SSE_INTRINSICS
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps(), c = _mm_setzero_ps(), d = _mm_setzero_ps();
    for (; i + 16 <= count; i += 16)
    {
        a = _mm_max_ps (a, _mm_and_ps (_mm_loadu_ps (values + i), magnitude));
        b = _mm_max_ps (b, _mm_and_ps (_mm_loadu_ps (values + i + 4), magnitude));
        c = _mm_max_ps (c, _mm_and_ps (_mm_loadu_ps (values + i + 8), magnitude));
        d = _mm_max_ps (d, _mm_and_ps (_mm_loadu_ps (values + i + 12), magnitude));
    }
    float lanes[4];
    _mm_storeu_ps (lanes, _mm_max_ps (_mm_max_ps (a, b), _mm_max_ps (c, d)));
    largest = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
#endif
    for (; i < count; ++i)
        largest = std::max (largest, std::abs (values[i]));
    return largest;
}

/** Writes frames of the format as interleaved stereo floats, a mono value on
    both sides, and returns their largest magnitude. */
template <typename Format>
float convertPcm (const uint8_t* in, float* out, int frames, int channels) noexcept
{
    constexpr int width = Format::bytes;
    if (channels == 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            const float value = (float) Format::get (in + width * i) * integerScale;
            out[2 * i] = value;
            out[2 * i + 1] = value;
        }
    }
    else
    {
        for (int i = 0; i < 2 * frames; ++i)
            out[i] = (float) Format::get (in + width * i) * integerScale;
    }
    return largestMagnitude (out, 2 * frames);
}

/** 16 bits, the most common kind: the peak is kept on the samples themselves
    in the same pass (a 16-bit minimum and maximum are single vector
    instructions); the conversion to float is monotonic, so it is the same peak. */
template <>
float convertPcm<Signed16> (const uint8_t* in, float* out, int frames, int channels) noexcept
{
    const int values = channels == 1 ? frames : 2 * frames;
    int16_t lowest = 0, highest = 0;
    const auto convert = [] (int16_t sample) {
        return (float) (int32_t) ((uint32_t) (uint16_t) sample << 16) * integerScale;
    };
    if (channels == 1)
    {
        for (int i = 0; i < values; ++i)
        {
            const auto sample = (int16_t) loadLittleEndian<uint16_t> (in + 2 * i);
            lowest = std::min (lowest, sample);
            highest = std::max (highest, sample);
            out[2 * i] = convert (sample);
            out[2 * i + 1] = convert (sample);
        }
    }
    else
    {
        for (int i = 0; i < values; ++i)
        {
            const auto sample = (int16_t) loadLittleEndian<uint16_t> (in + 2 * i);
            lowest = std::min (lowest, sample);
            highest = std::max (highest, sample);
            out[i] = convert (sample);
        }
    }
    return std::max (std::abs (convert (lowest)), std::abs (convert (highest)));
}

/** 24 bits: three-byte samples do not load as vectors by themselves. Where
    the processor has vectors, four samples (twelve bytes) are loaded at once
    and each moved into its lane by a byte shift; the sixteen-byte load reads
    four bytes beyond the last sample, which the callers' buffers hold. */
template <>
float convertPcm<Signed24> (const uint8_t* in, float* out, int frames, int channels) noexcept
{
    const int values = channels == 1 ? frames : 2 * frames;
    int i = 0;
#if JUCE_USE_SSE_INTRINSICS
    const auto laneMask = [] (int lane) {
        alignas (16) int32_t lanes[4] {};
        lanes[lane] = (int32_t) 0xffffff00u;
        return _mm_load_si128 (reinterpret_cast<const __m128i*> (lanes));
    };
    const __m128i m0 = laneMask (0), m1 = laneMask (1), m2 = laneMask (2), m3 = laneMask (3);
    const __m128 scale = _mm_set1_ps (integerScale);
    const auto four = [&] (const uint8_t* p) {
        const __m128i v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
        __m128i s = _mm_and_si128 (_mm_slli_si128 (v, 1), m0);
        s = _mm_or_si128 (s, _mm_and_si128 (_mm_slli_si128 (v, 2), m1));
        s = _mm_or_si128 (s, _mm_and_si128 (_mm_slli_si128 (v, 3), m2));
        s = _mm_or_si128 (s, _mm_and_si128 (_mm_slli_si128 (v, 4), m3));
        return _mm_mul_ps (_mm_cvtepi32_ps (s), scale);
    };
    if (channels == 1)
    {
        for (; i + 4 <= values; i += 4)
        {
            const __m128 f = four (in + 3 * i);
            _mm_storeu_ps (out + 2 * i, _mm_unpacklo_ps (f, f));
            _mm_storeu_ps (out + 2 * i + 4, _mm_unpackhi_ps (f, f));
        }
    }
    else
    {
        for (; i + 4 <= values; i += 4)
            _mm_storeu_ps (out + i, four (in + 3 * i));
    }
#endif
    for (; i < values; ++i)
    {
        const float value = (float) Signed24::get (in + 3 * i) * integerScale;
        if (channels == 1)
        {
            out[2 * i] = value;
            out[2 * i + 1] = value;
        }
        else
        {
            out[i] = value;
        }
    }
    return largestMagnitude (out, 2 * frames);
}

template <>
float convertPcm<Float32> (const uint8_t* in, float* out, int frames, int channels) noexcept
{
    // Bits pass through as they are, apart from NaN and infinity.
    const auto store = [] (float* place, uint32_t bits) { std::memcpy (place, &bits, sizeof (bits)); };
    if (channels == 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            const auto bits = Float32::get (in + 4 * i);
            store (out + 2 * i, bits);
            store (out + 2 * i + 1, bits);
        }
    }
    else
    {
        for (int i = 0; i < 2 * frames; ++i)
            store (out + i, Float32::get (in + 4 * i));
    }
    return largestMagnitude (out, 2 * frames);
}

using Converter = float (*) (const uint8_t*, float*, int, int) noexcept;

/** The converter for a file the fast path reads: mono or stereo WAV of 8, 16,
    24 or 32-bit integers or 32-bit floats; null for any other. */
Converter converterFor (const juce::AudioFormatReader& reader, juce::AudioFormat& format)
{
    if (dynamic_cast<juce::WavAudioFormat*> (&format) == nullptr || reader.numChannels < 1 || reader.numChannels > 2)
        return nullptr;
    if (reader.usesFloatingPointData)
        return reader.bitsPerSample == 32 ? convertPcm<Float32> : nullptr;
    switch (reader.bitsPerSample)
    {
        case 8: return convertPcm<Unsigned8>;
        case 16: return convertPcm<Signed16>;
        case 24: return convertPcm<Signed24>;
        case 32: return convertPcm<Signed32>;
        default: return nullptr;
    }
}

//==============================================================================
enum class ChunkResult
{
    ok,
    failed,
    aborted
};

/** Plain PCM straight from the file's bytes: the reader has parsed the header
    and shown where its audio starts. The bytes are read in few large calls
    into the far end of the entry's own storage and converted from the front,
    block by block through a small buffer; since no frame's floats take fewer
    bytes than the frame did, a block's floats never reach bytes still to be
    converted, and no second copy of the sample is needed. Bytes the file does
    not hold read as zeros, as the framework's reader has them. */
ChunkResult readPcm (WatchingStream& stream, juce::int64 dataStart, Converter convert, int channels, int bitsPerSample,
                     PooledSampleData& entry, int frames, float& peak, const std::function<bool()>& shouldAbort)
{
    const auto bytesPerFrame = (size_t) (channels * bitsPerSample / 8);
    jassert (bytesPerFrame <= 2 * sizeof (float));
    if (! stream.setPosition (dataStart))
        return ChunkResult::failed;

    float* out = entry.samples.data();
    auto* storage = reinterpret_cast<uint8_t*> (out);
    const auto rawBytes = (size_t) frames * bytesPerFrame;
    const uint8_t* storageEnd = storage + entry.samples.size() * sizeof (float);
    uint8_t* raw = storage + entry.samples.size() * sizeof (float) - rawBytes;

    size_t done = 0;
    while (done < rawBytes)
    {
        if (shouldAbort && shouldAbort())
            return ChunkResult::aborted;
        const int wanted = (int) std::min (rawBytes - done, (size_t) pcmBytesPerRead);
        const int got = stream.read (raw + done, wanted);
        if (got <= 0)
            break;
        done += (size_t) got;
    }
    std::memset (raw + done, 0, rawBytes - done);

    // Room for one byte beyond the widest block of samples (see Signed24).
    // Left unwritten: only the last block of a file passes through it, and
    // only over the bytes copied into it (clearing it for every file of an
    // instrument of thousands costs more than that copy).
    uint8_t block[pcmFramesPerBlock * 2 * sizeof (float) + sizeof (uint32_t)];
    for (int start = 0; start < frames; start += pcmFramesPerBlock)
    {
        if (start % pcmFramesPerAbortCheck == 0 && shouldAbort && shouldAbort())
            return ChunkResult::aborted;

        const int count = juce::jmin (pcmFramesPerBlock, frames - start);
        const uint8_t* source = raw + (size_t) start * bytesPerFrame;
        const auto sourceBytes = (size_t) count * bytesPerFrame;
        float* place = out + 2 * (size_t) start;
        // Straight from the storage while the block's floats end before its
        // bytes begin (and the byte a converter may read beyond them exists);
        // near the end, where they meet, through the block buffer.
        const bool apart = reinterpret_cast<const uint8_t*> (place + 2 * count) <= source
                        && source + sourceBytes + sizeof (uint32_t) <= storageEnd;
        if (! apart)
        {
            std::memcpy (block, source, sourceBytes);
            std::memset (block + sourceBytes, 0, sizeof (uint32_t));
            source = block;
        }
        peak = juce::jmax (peak, convert (source, place, count, channels));
    }
    return ChunkResult::ok;
}

/** Any other file, through its reader, chunk by chunk into the two channel
    buffers and from them into place. */
ChunkResult readThroughReader (juce::AudioFormatReader& reader, WatchingStream& stream, bool compressed, float* out,
                               int frames, float& peak, const std::function<bool()>& shouldAbort)
{
    const int chunk = compressed ? compressedFramesPerChunk : readerFramesPerChunk;
    // Not cleared: every chunk is read into them before it is converted (a
    // failed read is cleared below), and a clearing for each file of an
    // instrument of thousands of short samples costs more than its decoding.
    juce::HeapBlock<int> left ((size_t) chunk), right ((size_t) chunk);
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
        peak = juce::jmax (peak, largestMagnitude (place, 2 * count));
    }
    return ChunkResult::ok;
}
} // namespace

SampleDecoder::Result SampleDecoder::decode (juce::AudioFormat& format, std::unique_ptr<juce::InputStream> opened,
                                             PooledSampleData& entry, const std::function<bool()>& shouldAbort)
{
    entry.samples = {};
    entry.refusedRate = {};
    if (opened == nullptr)
        return Result::invalid;

    const auto streamBytes = opened->getTotalLength();
    const bool compressed = format.isCompressed();
    auto stream = std::make_unique<WatchingStream> (std::move (opened));
    auto* watcher = stream.get();
    const auto streamStart = stream->getPosition();

    // A rate refused is said so, rather than as an unreadable file, naming
    // the header's own number (a float would round 4294967295 up).
    const auto refuseRate = [&entry] (const DeclaredRate& rate) {
        entry.sampleRate = (float) rate.value;
        entry.refusedRate = rate.integer;
        return Result::rateRefused;
    };

    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.get(), false));
    if (reader == nullptr)
    {
        const auto rate = stream->setPosition (streamStart) ? declaredRate (*stream, format) : DeclaredRate {};
        return std::isnan (rate.value) || SampleRates::accepts (rate.value) ? Result::invalid : refuseRate (rate);
    }
    stream.release(); // the reader owns it now
    // Opening may look at the end of the stream (Ogg finds its length there).
    watcher->ranDry = false;

    const auto length = reader->lengthInSamples;
    if (length <= 0 || reader->numChannels == 0 || reader->numChannels > maxChannels)
        return Result::invalid;
    if (! SampleRates::accepts (reader->sampleRate))
    {
        // Named as the header has it where its bytes can be read (the
        // framework's reader takes an AIFF's negative rate for 0).
        auto declared = watcher->setPosition (streamStart) ? declaredRate (*watcher, format) : DeclaredRate {};
        if (std::isnan (declared.value) || SampleRates::accepts (declared.value))
            declared = { reader->sampleRate, SampleRates::toText (reader->sampleRate) };
        return refuseRate (declared);
    }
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
        entry.allocateValues (2 * (size_t) n);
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
            result = readPcm (*watcher, dataStart, convert, (int) reader->numChannels, (int) reader->bitsPerSample,
                              entry, n, peak, shouldAbort);
        else
            result = readThroughReader (*reader, *watcher, compressed, entry.samples.data(), n, peak, shouldAbort);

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

        int loopStart = 0, loopEnd = 0;
        if (readStoredLoop (reader->metadataValues, loopStart, loopEnd))
        {
            entry.loopStart = loopStart;
            entry.loopEnd = loopEnd;
            entry.loopEnabled = 1;
        }
    }
    catch (const std::bad_alloc&)
    {
        entry.samples = {};
        return Result::tooBig;
    }

    return Result::ok;
}

bool SampleDecoder::readStoredLoop (const juce::StringPairArray& metadata, int& start, int& end)
{
    // Most samples store no loop: one look at the keys instead of building
    // and seeking forty-two of them, for every sample of large instruments.
    const auto& keys = metadata.getAllKeys();
    if (std::none_of (keys.begin(), keys.end(), [] (const juce::String& key) { return key.startsWithIgnoreCase ("loop"); }))
        return false;

    // The lowest-numbered loop in the metadata wins.
    for (int k = 0; k <= 20; ++k)
    {
        const auto startKey = "Loop" + juce::String (k) + "Start";
        const auto endKey = "Loop" + juce::String (k) + "End";
        if (metadata.containsKey (startKey) && metadata.containsKey (endKey))
        {
            start = leadingInteger (metadata[startKey]);
            end = leadingInteger (metadata[endKey]);
            return true;
        }
    }
    return false;
}
