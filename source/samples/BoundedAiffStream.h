#pragma once

#include "samples/PatchedInputStream.h"

#include <memory>

/** An AIFF byte stream as the framework's AIFF reader may safely see it.

    That reader believes the entry count at the head of a MARK (markers) or
    COMT (comments) chunk and reads that many entries, up to 65,535, even past
    the chunk's end: 96 bytes that claim 65,535 markers cost seconds and tens
    of megabytes. It also allocates an INST (instrument) chunk at its declared
    length before reading it, so a few bytes that claim 3 GB ask for 3 GB. This
    stream walks those chunks once when it is made and, where a count claims
    more entries than the chunk (or the rest of the file) really holds, shows
    the reader the number of whole entries instead, and where an INST chunk
    claims more bytes than the file has left, shows it the bytes that are left.
    Every other
    byte, the audio data included, passes through unchanged; a stream that is
    not AIFF passes through untouched.

    Threads: any thread; one stream is used by one thread at a time.
*/
class BoundedAiffStream : public PatchedInputStream
{
public:
    /** Takes the source and scans its chunks from its current position. */
    explicit BoundedAiffStream (std::unique_ptr<juce::InputStream> source);
    ~BoundedAiffStream() override;

    /** How many entry counts and chunk lengths were lowered. */
    int getNumCountsLowered() const { return getNumPatchedFields(); }

private:
    void scan();
    void boundCount (juce::int64 chunkStart, juce::int64 chunkEnd, bool comments);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BoundedAiffStream)
};
