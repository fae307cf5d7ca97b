#include "samples/Mpg123AudioFormat.h"

#include <mpg123.h>

#include <cstdio>
#include <limits>

namespace
{
const char* const mp3FormatName = "MP3 file";

// Frames decoded per call into the reader's own buffer.
constexpr int framesPerDecode = 4608;

// Encoders disagree by one on whether their tag's frame count includes the
// tag frame itself; a stream short by more than that was cut.
constexpr off_t tagFrameTolerance = 1;

// A decoder that keeps answering "OK" without output is not waited on forever.
constexpr int maxEmptyDecodes = 64;

bool libraryReady()
{
    // Required before libmpg123 1.27 and a no-op since; once per process.
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

class Mpg123Reader : public juce::AudioFormatReader
{
public:
    explicit Mpg123Reader (juce::InputStream* stream)
        : juce::AudioFormatReader (stream, mp3FormatName),
          origin (stream->getPosition())
    {
    }

    ~Mpg123Reader() override { closeDecoder(); }

    bool open()
    {
        if (! libraryReady())
            return false;

        int error = MPG123_OK;
        handle = mpg123_new (nullptr, &error);
        if (handle == nullptr)
            return false;

        // Quiet: a plug-in's library must not write on the host's console.
        // ID3v2 tags are skipped unparsed: nothing in them is used, and a tag's
        // claimed size then never becomes an allocation. No "Frankenstein"
        // streams: a changed MPEG header or a second encoder tag inside the
        // stream (files glued together) ends the track, as does the end its
        // tag announces, so length and format stay those of the first part.
        const long flags = MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_SKIP_ID3V2
                         | MPG123_NO_FRANKENSTEIN;
        if (mpg123_param (handle, MPG123_ADD_FLAGS, flags, 0.0) != MPG123_OK)
            return false;

        // Floats at every MPEG rate, so the stream's own rate is decoded without resampling.
        mpg123_format_none (handle);
        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates (&rates, &numRates);
        for (size_t i = 0; i < numRates; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (mpg123_replace_reader_handle (handle, readFromStream, seekInStream, nullptr) != MPG123_OK
            || mpg123_open_handle (handle, this) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0
            || (channels != MPG123_MONO && channels != MPG123_STEREO) || encoding != MPG123_ENC_FLOAT_32)
            return false;

        // Pin the layout of the first frame: later frames of another channel
        // count are converted to it instead of changing the interleaving under
        // the reader.
        mpg123_format_none (handle);
        if (mpg123_format (handle, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
            return false;

        // The frame count of an encoder's tag, known only when the tag was read
        // (it names the encoder delay); otherwise mpg123 guesses from the file size.
        long encoderDelay = -1;
        double unused = 0.0;
        const bool tagged = mpg123_getstate (handle, MPG123_ENC_DELAY, &encoderDelay, &unused) == MPG123_OK
                         && encoderDelay >= 0;
        const off_t promisedFrames = tagged ? mpg123_framelength (handle) : -1;

        // Counting every frame gives the real length; a tag or a size estimate
        // can claim anything.
        if (mpg123_scan (handle) != MPG123_OK)
            return false;
        const off_t mpegFrames = mpg123_framelength (handle);
        const off_t frames = mpg123_length (handle);
        if (mpegFrames <= 0 || frames <= 0)
            return false;
        if (promisedFrames > mpegFrames + tagFrameTolerance)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = (juce::int64) frames;

        decoded.allocate ((size_t) framesPerDecode * (size_t) channels, false);
        const off_t position = mpg123_tell (handle);
        nextFrame = position >= 0 ? (juce::int64) position : -1;
        return true;
    }

    /** Leaves the stream to the caller after a failed open. */
    void releaseStream()
    {
        closeDecoder();
        if (input != nullptr)
            input->setPosition (origin);
        input = nullptr;
    }

    void closeDecoder()
    {
        if (handle != nullptr)
            mpg123_delete (handle);
        handle = nullptr;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        bool ok = handle != nullptr;
        if (ok && startSampleInFile != nextFrame)
        {
            ok = mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET) == (off_t) startSampleInFile;
            nextFrame = ok ? startSampleInFile : -1;
        }

        const int channels = (int) numChannels;
        const size_t frameBytes = sizeof (float) * (size_t) channels;
        int done = 0, emptyDecodes = 0;
        bool ended = ! ok;

        while (! ended && done < numSamples)
        {
            const int wanted = juce::jmin (numSamples - done, framesPerDecode);
            size_t bytes = 0;
            const int result = mpg123_read (handle, decoded.get(), (size_t) wanted * frameBytes, &bytes);
            const int got = juce::jmin (wanted, (int) (bytes / frameBytes));

            for (int c = 0; c < juce::jmin (numDestChannels, channels); ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;
                // Float readers hand their floats over in the int buffers.
                auto* out = reinterpret_cast<float*> (destChannels[c] + startOffsetInDestBuffer + done);
                for (int i = 0; i < got; ++i)
                    out[i] = decoded[(size_t) i * (size_t) channels + (size_t) c];
            }

            done += got;
            nextFrame += got;
            emptyDecodes = got > 0 ? 0 : emptyDecodes + 1;

            if (result == MPG123_NEW_FORMAT)
                ended = ! formatIsUnchanged();
            else if (result == MPG123_DONE)
                ended = true;
            else if (result != MPG123_OK)
            {
                ended = true;
                ok = false;
            }

            if (emptyDecodes > maxEmptyDecodes)
                ended = true;
        }

        if (done < numSamples)
        {
            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr)
                    juce::zeromem (destChannels[c] + startOffsetInDestBuffer + done,
                                   sizeof (int) * (size_t) (numSamples - done));
            // Where a decoder that stopped early stands is not known: seek next time.
            nextFrame = -1;
        }

        return ok;
    }

private:
    bool formatIsUnchanged()
    {
        long rate = 0;
        int channels = 0, encoding = 0;
        return mpg123_getformat (handle, &rate, &channels, &encoding) == MPG123_OK && (double) rate == sampleRate
            && channels == (int) numChannels && encoding == MPG123_ENC_FLOAT_32;
    }

    // libmpg123 reads and seeks like POSIX read and lseek, on offsets from
    // where the stream stood when the reader was made.
    static mpg123_ssize_t readFromStream (void* self, void* buffer, size_t bytes)
    {
        auto* stream = static_cast<Mpg123Reader*> (self)->input;
        if (stream == nullptr)
            return -1;
        const int wanted = (int) juce::jmin (bytes, (size_t) std::numeric_limits<int>::max());
        const int got = stream->read (buffer, wanted);
        return got < 0 ? -1 : (mpg123_ssize_t) got;
    }

    static off_t seekInStream (void* self, off_t offset, int whence)
    {
        auto& reader = *static_cast<Mpg123Reader*> (self);
        auto* stream = reader.input;
        if (stream == nullptr)
            return -1;

        juce::int64 base = 0;
        if (whence == SEEK_CUR)
            base = stream->getPosition() - reader.origin;
        else if (whence == SEEK_END)
        {
            const auto total = stream->getTotalLength();
            if (total < 0)
                return -1;
            base = total - reader.origin;
        }
        else if (whence != SEEK_SET)
            return -1;

        constexpr auto largest = std::numeric_limits<juce::int64>::max();
        const auto delta = (juce::int64) offset;
        if (delta > 0 && base > largest - reader.origin - delta)
            return -1;
        const auto target = base + delta;
        if (target < 0 || ! stream->setPosition (reader.origin + target))
            return -1;
        return (off_t) (stream->getPosition() - reader.origin);
    }

    const juce::int64 origin;
    mpg123_handle* handle = nullptr;
    juce::HeapBlock<float> decoded;
    juce::int64 nextFrame = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123Reader)
};
} // namespace

Mpg123AudioFormat::Mpg123AudioFormat() : ReadOnlyAudioFormat (mp3FormatName, ".mp3") {}

Mpg123AudioFormat::~Mpg123AudioFormat() = default;

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths()
{
    return {};
}

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                            bool deleteStreamIfOpeningFails)
{
    return openReader<Mpg123Reader> (sourceStream, deleteStreamIfOpeningFails);
}
