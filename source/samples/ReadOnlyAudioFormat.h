#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** The part the program's own decoders share: compressed, mono or stereo,
    read only (no writer). A reader of such a format opens with `open()` and,
    when that fails, gives its stream back with `releaseStream()` so that the
    caller's deleteStreamIfOpeningFails is honoured.

    Threads: any thread; one reader is used by one thread at a time.
*/
class ReadOnlyAudioFormat : public juce::AudioFormat
{
public:
    using juce::AudioFormat::AudioFormat;

    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** Always null: these formats are read only. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

protected:
    /** Null when the reader does not accept the stream; the stream is then
        deleted only when deleteStreamIfOpeningFails is set. */
    template <typename Reader>
    static juce::AudioFormatReader* openReader (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
    {
        if (sourceStream == nullptr)
            return nullptr;

        auto reader = std::make_unique<Reader> (sourceStream);
        if (reader->open())
            return reader.release();

        if (! deleteStreamIfOpeningFails)
            reader->releaseStream();
        return nullptr;
    }
};
