#pragma once

#include "samples/PatchedInputStream.h"

#include <memory>

/** A WAV byte stream as the framework's WAV reader may safely see it.

    An RF64 file keeps its audio data's length in the "ds64" chunk that
    follows its header, as 64 bits. The reader takes that length as a signed
    number and adds it to its position to find the end of the data chunk, so
    a length near 2^63 overflows (undefined behaviour), and a negative one
    gives a negative frame count. This stream shows the reader, in place of
    a length larger than the bytes that follow the data chunk's header or
    below zero, the length of those bytes; every other byte passes through unchanged, and a stream that
    is not RF64 passes through untouched. The audio length that the reader
    then finds is checked against the stream like any other (SampleDecoder).

    Threads: any thread; one stream is used by one thread at a time.
*/
class BoundedWavStream : public PatchedInputStream
{
public:
    /** Takes the source and looks at its header from its current position. */
    explicit BoundedWavStream (std::unique_ptr<juce::InputStream> source);
    ~BoundedWavStream() override;

    /** Whether the ds64 data length was lowered. */
    bool isLengthBounded() const { return getNumPatchedFields() > 0; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BoundedWavStream)
};
