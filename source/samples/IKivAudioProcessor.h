#pragma once

/** The processor's side of the loading gate.

    setLoading (true, ...) enters the gate: the first entry suspends audio
    processing (taking the host callback lock, so it waits for a running block to
    finish); with resetVoices the next rendered sample silences every voice.
    setLoading (false, ...) leaves it; the last exit resumes processing. Entries
    nest. Any thread except the audio thread; never while holding a
    MappingLists lock.
*/
class IKivAudioProcessor
{
public:
    virtual ~IKivAudioProcessor() = default;

    virtual void setLoading (bool begin, bool resetVoices) = 0;

    /** True while some load holds the gate. Any thread. */
    virtual bool isLoading() = 0;
};
