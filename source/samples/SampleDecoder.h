#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

class PooledSampleData;

/** Decodes one opened sample stream into a pooled entry: interleaved stereo
    floats (a mono file on both sides, channels above the second left out),
    integers scaled by 2^-31, non-finite floats as silence, then the wrap
    values; the peak's view scale, the rate and the lowest-numbered loop of the
    metadata. A sample whose header declares a rate outside SampleRates'
    range is refused before a frame is read, also where the format's reader
    cannot hold the rate (a WAV's of 2^31 Hz and more).

    Each frame is written once, straight into the entry's single allocation of
    its final size: the bytes of a plain PCM WAV (mono or stereo) are read into
    that storage itself and converted in place, everything else goes through
    the format's reader in chunks. Memory peaks at the entry plus a chunk's
    buffers.

    Threads: the loading thread (normally the loader's worker), never the audio
    thread; the entry must not be visible to any zone while it is filled.
*/
class SampleDecoder
{
public:
    enum class Result
    {
        ok,
        invalid, // no reader, an impossible header, or a damaged compressed stream
        tooBig,  // 2^31 - 1 frames or more, or no memory for them
        aborted, // shouldAbort said so; the entry is left empty
        rateRefused // the header declares a rate SampleRates refuses: the entry's refusedRate names it
    };

    /** Opens the stream with the format's reader and fills the entry; on any
        result but ok the entry holds nothing. shouldAbort, when given, is
        polled between chunks. Loading thread. */
    static Result decode (juce::AudioFormat& format, std::unique_ptr<juce::InputStream> stream, PooledSampleData& entry,
                          const std::function<bool()>& shouldAbort = {});

    /** The loop a reader's metadata stores ("Loop<k>Start" and "Loop<k>End",
        the lowest-numbered k from 0 to 20 that has both); false when none.
        Any thread. */
    static bool readStoredLoop (const juce::StringPairArray& metadata, int& start, int& end);
};
