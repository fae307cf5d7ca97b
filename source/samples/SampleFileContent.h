#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "samples/PooledSampleData.h"
#include "samples/SafeFileWriter.h"

/** What the sample operations write (a copy of a sample file, its ".kivwav"
    container, a container's WAV file, or a sample that exists only in
    memory written as a WAV file): content for SafeFileWriter, made piece by
    piece as it is written, so that a sample of any size takes a few hundred
    kilobytes of memory however long it is.

    The content may be written more than once (SafeFileWriter::placeNew
    compares it with a file found under a name): each time it reads its
    source anew.

    Threads: any thread but the audio thread; a content is used by one
    thread at a time.
*/
namespace SampleFileContent
{
enum class Cipher
{
    none,     ///< the bytes as they are
    encipher, ///< as a ".kivwav" container holds them (KivWavFile)
    decipher  ///< a container's bytes back to its WAV file
};

/** Told the bytes written so far after each piece; false stops the content
    (its write then fails). */
using Progress = std::function<bool (juce::int64 bytesDone)>;

struct Content
{
    juce::Result result = juce::Result::ok(); ///< why there is none ("Could not read <file>")
    juce::int64 size = -1;                     ///< the bytes it writes
    SafeFileWriter::Content write;
};

/** The bytes of a regular file, ciphered as asked. Fails when the file is
    no regular file that can be read, or when a container would hold more
    than KivWavFile::maxContainerBytes. A write fails when the file can no
    longer be read whole. */
Content ofFile (const juce::File& source, Cipher cipher, const juce::MemoryBlock& key, Progress progress = {});

/** A WAV file of a decoded sample: its frames as 32-bit floats at its rate
    (44.1 kHz where none is known), one channel where both are the same,
    ciphered as asked. Decoded again, it gives the same frames. Fails for an
    empty sample, or one too long for a WAV file. */
Content ofAudio (PooledSampleData::Ptr sample, Cipher cipher, const juce::MemoryBlock& key, Progress progress = {});
} // namespace SampleFileContent
