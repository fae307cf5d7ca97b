#pragma once

#include <cstdint>

#include "processor/RelaxedAtomic.h"

/** One voice (interim): the fields that the audio callback and the allocator
    read and write. It has no layers, envelopes or modulation yet and renders
    nothing.

    Thread contract: audio thread, except the fields that the editor only reads.
*/
class SamplerVoice
{
public:
    explicit SamplerVoice (int voiceIndex) : index (voiceIndex) {}

    /** Starts the note (velocity 0 to 1). Audio thread. */
    void start (int channel, int midiNote, float velocity);

    /** Releases the note. Audio thread. */
    void release();

    /** Back to idle at once: no note, nothing held. Audio thread. */
    void reset();

    bool isActive() const { return active; }
    int getIndex() const { return index; }

    int note = -1;
    uint8_t keyHeld = 0;
    uint8_t sustained = 0;
    float pressure = 0.0f;
    float velocity = 0.0f;
    int channel = 1;

private:
    int index = 0;
    bool active = false;
};
