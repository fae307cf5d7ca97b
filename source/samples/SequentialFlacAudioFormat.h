#pragma once

#include "samples/ReadOnlyAudioFormat.h"

/** Reads FLAC streams (".flac" files) through the system's libFLAC stream
    decoder, strictly front to back. It takes the place of the framework's FLAC
    reader, whose sample-accurate seek (libFLAC's seek_absolute) can loop for
    ever on damaged frames.

    The decoder is never asked to seek: reading forward decodes and skips whole
    frames, reading backwards rewinds the byte stream to the start and decodes
    forward again. Every call therefore ends after at most one pass over the
    stream's bytes. A decoder that stops advancing (no frame and no byte read),
    that reports damaged data (lost sync, a bad header, a checksum mismatch) or
    that ends before the length its header promised ends the stream: the rest
    reads as silence and the read reports failure, so callers can tell a damaged
    file from a quiet one.

    The length is STREAMINFO's sample count, or, when the header leaves it open,
    the frames counted by decoding the whole stream once when the reader opens.

    Loop points and the root key stored the way encoders keep a WAV file's
    sampler chunk (an APPLICATION "riff" metadata block holding the "smpl"
    chunk) appear in the reader's metadata under the names the WAV reader
    gives them ("Loop0Start", "Loop0End", "MidiUnityNote"); a block whose
    lengths do not fit is ignored.

    There is no writer (the framework's FLAC writer stays in use for that).
    Threads: any thread; one reader is used by one thread at a time, different
    readers may run at once.
*/
class SequentialFlacAudioFormat : public ReadOnlyAudioFormat
{
public:
    SequentialFlacAudioFormat();
    ~SequentialFlacAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;

    /** Null when the stream is no FLAC stream this decoder accepts; the stream
        is then deleted only when deleteStreamIfOpeningFails is set. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequentialFlacAudioFormat)
};
