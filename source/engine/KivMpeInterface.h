#pragma once

/** Where notes go: implemented by the voice allocator, called by the audio
    callback with MPE off and by the MPE front end with MPE on. Audio thread. */
class KivMpeInterface
{
public:
    virtual ~KivMpeInterface() = default;

    /** channel 1 to 16, note 0 to 127, velocity 0 to 1. */
    virtual void noteOn (int channel, int note, float velocity) = 0;
    virtual void noteOff (int note) = 0;
    virtual bool isMono() = 0;
};
