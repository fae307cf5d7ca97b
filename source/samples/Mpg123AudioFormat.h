#pragma once

#include "samples/ReadOnlyAudioFormat.h"

/** Reads MPEG audio (layers 1 to 3: ".mp3" files) through the system's
    libmpg123. It takes the place of the framework's own MP3 decoder, which
    writes past its buffers on crafted files.

    A reader decodes to 32-bit floats at the stream's own rate and channel count
    (one or two). Opening scans every frame header, so the length is the number
    of frames the stream really holds, less the encoder's delay and padding when
    its tag names them. A stream whose encoder tag promises more MPEG frames than
    the stream holds was cut short, and is not opened. Reading past the end, or
    after the decoder has given up on damaged data, gives silence.

    There is no writer. Threads: any thread; one reader is used by one thread at
    a time, different readers may run at once.
*/
class Mpg123AudioFormat : public ReadOnlyAudioFormat
{
public:
    Mpg123AudioFormat();
    ~Mpg123AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;

    /** Null when the stream holds no MPEG audio this decoder accepts; the stream
        is then deleted only when deleteStreamIfOpeningFails is set. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123AudioFormat)
};
