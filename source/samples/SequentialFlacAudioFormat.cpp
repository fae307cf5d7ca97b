#include "samples/SequentialFlacAudioFormat.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <limits>
#include <vector>

namespace
{
const char* const flacFormatName = "FLAC file";

// Calls into the decoder that deliver no frame and read no byte before the
// stream counts as stuck. libFLAC needs one such call at most between frames.
constexpr int maxIdleDecodes = 8;

// STREAMINFO allows up to eight channels and 4 to 32 bits per sample.
constexpr unsigned int maxChannels = 8;

/** True when the stream holds the "fLaC" mark at its start, or right after an
    ID3v2 tag. libFLAC hunts for the mark (or a frame) byte by byte for as long
    as the stream lasts: gigabytes of zeros would keep it busy for minutes, and
    STREAMINFO, which the reader needs, only ever follows the mark. */
bool startsWithFlacMark (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    unsigned char head[10] {};
    bool found = false;

    if (stream.read (head, 4) == 4)
    {
        if (memcmp (head, "fLaC", 4) == 0)
        {
            found = true;
        }
        else if (memcmp (head, "ID3", 3) == 0 && stream.read (head + 4, 6) == 6)
        {
            // The tag's size is four bytes of seven bits; a footer adds ten bytes.
            const auto size = (juce::int64) ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7
                                             | (head[9] & 0x7f));
            const auto footer = (head[5] & 0x10) != 0 ? 10 : 0;
            char mark[4] {};
            found = stream.setPosition (start + 10 + size + footer) && stream.read (mark, 4) == 4
                    && memcmp (mark, "fLaC", 4) == 0;
        }
    }

    stream.setPosition (start);
    return found;
}

// Metadata blocks read for their loop points: a RIFF chunk list never needs
// more than this, whatever a block's header claims.
constexpr juce::uint32 maxRiffBlockBytes = 1 << 20;
constexpr int maxMetadataBlocks = 1024;

juce::uint32 littleEndian32 (const juce::uint8* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

/** The sampler chunk ("smpl") of a WAV file, as WAV readers report it: the
    root key and the loops that fit the chunk's real size. */
void readSamplerChunk (const juce::uint8* data, juce::uint32 size, juce::StringPairArray& values)
{
    constexpr juce::uint32 headerBytes = 36, loopBytes = 24;
    if (size < headerBytes)
        return;

    values.set ("MidiUnityNote", juce::String (littleEndian32 (data + 12)));
    const auto claimed = littleEndian32 (data + 28);
    const auto loops = juce::jmin (claimed, (size - headerBytes) / loopBytes);
    values.set ("NumSampleLoops", juce::String (loops));
    for (juce::uint32 k = 0; k < loops; ++k)
    {
        const auto* loop = data + headerBytes + k * loopBytes;
        const auto prefix = "Loop" + juce::String (k);
        values.set (prefix + "Type", juce::String (littleEndian32 (loop + 4)));
        values.set (prefix + "Start", juce::String (littleEndian32 (loop + 8)));
        values.set (prefix + "End", juce::String (littleEndian32 (loop + 12)));
    }
}

/** The chunks of a WAV file kept in an APPLICATION "riff" block (as FLAC
    encoders keep a WAV's foreign metadata): a block holds the RIFF header or
    one or more chunks. Every length is checked against the block. */
void readRiffBlock (const juce::uint8* data, juce::uint32 size, juce::StringPairArray& values)
{
    juce::uint32 pos = 0;
    if (size >= 12 && (memcmp (data, "RIFF", 4) == 0 || memcmp (data, "RF64", 4) == 0))
        pos = 12;
    while (size - pos >= 8)
    {
        const auto chunkSize = littleEndian32 (data + pos + 4);
        if (chunkSize > size - pos - 8)
            return; // damaged or truncated: nothing of it is trusted
        if (memcmp (data + pos, "smpl", 4) == 0)
            readSamplerChunk (data + pos + 8, chunkSize, values);
        pos += 8 + chunkSize;
        if ((chunkSize & 1) != 0 && pos < size)
            ++pos;
    }
}

/** Walks the metadata blocks at the stream's position and reads the loop
    points of APPLICATION "riff" blocks into values; leaves the stream where
    it was. A block that claims more than the stream holds ends the walk. */
void readForeignMetadata (juce::InputStream& stream, juce::StringPairArray& values)
{
    const auto start = stream.getPosition();
    const auto total = stream.getTotalLength();
    char magic[4] {};
    if (total < 0 || stream.read (magic, 4) != 4 || memcmp (magic, "fLaC", 4) != 0)
    {
        stream.setPosition (start);
        return;
    }

    juce::StringPairArray found;
    for (int blocks = 0; blocks < maxMetadataBlocks; ++blocks)
    {
        juce::uint8 header[4] {};
        if (stream.read (header, 4) != 4)
            break;
        const bool last = (header[0] & 0x80) != 0;
        const int type = header[0] & 0x7f;
        const auto length = ((juce::uint32) header[1] << 16) | ((juce::uint32) header[2] << 8) | header[3];
        const auto blockStart = stream.getPosition();
        if ((juce::int64) length > total - blockStart)
            break;

        constexpr int applicationBlock = 2;
        if (type == applicationBlock && length >= 4 && length - 4 <= maxRiffBlockBytes)
        {
            std::vector<juce::uint8> block (length);
            if (stream.read (block.data(), (int) length) != (int) length)
                break;
            if (memcmp (block.data(), "riff", 4) == 0)
                readRiffBlock (block.data() + 4, length - 4, found);
        }
        if (last || ! stream.setPosition (blockStart + length))
            break;
    }

    stream.setPosition (start);
    values.addArray (found);
}

class FlacReader : public juce::AudioFormatReader
{
public:
    explicit FlacReader (juce::InputStream* stream)
        : juce::AudioFormatReader (stream, flacFormatName),
          origin (stream->getPosition())
    {
    }

    ~FlacReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool open()
    {
        if (! startsWithFlacMark (*input))
            return false;

        readForeignMetadata (*input, metadataValues);

        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return false;

        FLAC__stream_decoder_set_md5_checking (decoder, false);

        // No seek, tell, length or end-of-file callbacks: without them libFLAC
        // cannot seek at all, and the end of the stream is what the read
        // callback says it is.
        if (FLAC__stream_decoder_init_stream (decoder, readFromStream, nullptr, nullptr, nullptr, nullptr,
                                              takeFrame, takeMetadata, noteError, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;

        if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || damaged || ! haveStreamInfo)
            return false;

        if (info.sample_rate == 0 || info.channels == 0 || info.channels > maxChannels || info.bits_per_sample < 4
            || info.bits_per_sample > 32)
            return false;

        sampleRate = (double) info.sample_rate;
        numChannels = info.channels;
        bitsPerSample = info.bits_per_sample;
        usesFloatingPointData = false;
        lengthInSamples = (juce::int64) juce::jmin (info.total_samples,
                                                    (FLAC__uint64) std::numeric_limits<juce::int64>::max());
        channelData.resize (numChannels);

        // A header that leaves the length open: count the frames once.
        if (lengthInSamples == 0)
        {
            while (decodeNextFrame())
                lengthInSamples += bufferedFrames;
            if (damaged || stuck || ! rewind())
                return false;
        }

        return lengthInSamples > 0;
    }

    /** Leaves the stream to the caller after a failed open. */
    void releaseStream()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
        decoder = nullptr;
        if (input != nullptr)
            input->setPosition (origin);
        input = nullptr;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        if (startSampleInFile < bufferStart && ! rewind())
            ended = true;

        int done = 0;
        while (done < numSamples)
        {
            const auto position = startSampleInFile + done;
            const auto bufferEnd = bufferStart + bufferedFrames;

            if (position >= bufferStart && position < bufferEnd)
            {
                const int count = (int) juce::jmin ((juce::int64) (numSamples - done), bufferEnd - position);
                const auto from = (size_t) (position - bufferStart);
                for (int c = 0; c < numDestChannels; ++c)
                    if (destChannels[c] != nullptr)
                        memcpy (destChannels[c] + startOffsetInDestBuffer + done,
                                channelData[(size_t) juce::jmin (c, (int) numChannels - 1)].data() + from,
                                sizeof (int) * (size_t) count);
                done += count;
            }
            else if (! decodeNextFrame())
            {
                break;
            }
        }

        if (done == numSamples)
            return true;

        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                juce::zeromem (destChannels[c] + startOffsetInDestBuffer + done, sizeof (int) * (size_t) (numSamples - done));

        // Running out before the promised length is a truncated stream, which
        // the caller recognises by the stream running dry; a decoder that gave
        // up on damaged data is reported here.
        return ! damaged && ! stuck;
    }

private:
    /** Replaces the buffer by the next frame; false when the stream ends
        (its end, damage, or a decoder that stopped advancing). */
    bool decodeNextFrame()
    {
        bufferStart += bufferedFrames;
        bufferedFrames = 0;

        for (int idle = 0; ! ended && idle <= maxIdleDecodes;)
        {
            const auto bytesBefore = bytesRead;
            frameArrived = false;
            const bool ok = FLAC__stream_decoder_process_single (decoder) != 0;

            if (damaged || ! ok)
                break;
            if (frameArrived)
                return true;

            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED
                || state > FLAC__STREAM_DECODER_END_OF_STREAM)
                break;

            idle = bytesRead == bytesBefore ? idle + 1 : 0;
            stuck = idle > maxIdleDecodes;
        }

        ended = true;
        return false;
    }

    /** Back to the first frame, by reading the stream again from its start. */
    bool rewind()
    {
        bufferStart = 0;
        bufferedFrames = 0;
        ended = damaged = stuck = false;

        if (input == nullptr || ! input->setPosition (origin) || ! FLAC__stream_decoder_reset (decoder))
            return false;
        return FLAC__stream_decoder_process_until_end_of_metadata (decoder) && ! damaged;
    }

    void storeFrame (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
    {
        const auto frames = (int) frame.header.blocksize;
        const auto frameChannels = (int) frame.header.channels;
        const auto bits = (int) frame.header.bits_per_sample;
        if (frameChannels <= 0 || bits <= 0 || bits > 32)
        {
            damaged = true;
            return;
        }

        // Full scale in 32 bits, as the framework's integer readers deliver it.
        const int shift = 32 - bits;
        for (size_t c = 0; c < channelData.size(); ++c)
        {
            auto& out = channelData[c];
            if (out.size() < (size_t) frames)
                out.resize ((size_t) frames);

            const auto* in = buffer[juce::jmin ((int) c, frameChannels - 1)];
            for (int i = 0; i < frames; ++i)
                out[(size_t) i] = (int) ((juce::uint32) in[i] << shift);
        }

        bufferedFrames = frames;
        frameArrived = true;
    }

    static FLAC__StreamDecoderReadStatus readFromStream (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                         void* self)
    {
        auto& reader = *static_cast<FlacReader*> (self);
        const int wanted = (int) juce::jmin (*bytes, (size_t) std::numeric_limits<int>::max());
        const int got = reader.input != nullptr && wanted > 0 ? reader.input->read (buffer, wanted) : 0;
        if (got <= 0)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }

        *bytes = (size_t) got;
        reader.bytesRead += got;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderWriteStatus takeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const buffer[], void* self)
    {
        static_cast<FlacReader*> (self)->storeFrame (*frame, buffer);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void takeMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
    {
        auto& reader = *static_cast<FlacReader*> (self);
        // A rewind reads the header again; the length counted at opening stays.
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO && ! reader.haveStreamInfo)
        {
            reader.info = metadata->data.stream_info;
            reader.haveStreamInfo = true;
        }
    }

    static void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self)
    {
        static_cast<FlacReader*> (self)->damaged = true;
    }

    const juce::int64 origin;
    FLAC__StreamDecoder* decoder = nullptr;
    FLAC__StreamMetadata_StreamInfo info {};
    bool haveStreamInfo = false;

    // The last decoded frame, one vector per channel, and where it stands in the stream.
    std::vector<std::vector<int>> channelData;
    juce::int64 bufferStart = 0;
    int bufferedFrames = 0;

    juce::int64 bytesRead = 0;
    bool frameArrived = false, ended = false, damaged = false, stuck = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlacReader)
};
} // namespace

SequentialFlacAudioFormat::SequentialFlacAudioFormat() : ReadOnlyAudioFormat (flacFormatName, ".flac") {}

SequentialFlacAudioFormat::~SequentialFlacAudioFormat() = default;

juce::Array<int> SequentialFlacAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> SequentialFlacAudioFormat::getPossibleBitDepths()
{
    return { 16, 24 };
}

juce::AudioFormatReader* SequentialFlacAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                                    bool deleteStreamIfOpeningFails)
{
    return openReader<FlacReader> (sourceStream, deleteStreamIfOpeningFails);
}
