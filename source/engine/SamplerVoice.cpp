#include "engine/SamplerVoice.h"

void SamplerVoice::start (int midiChannel, int midiNote, float noteVelocity)
{
    channel = midiChannel;
    note = midiNote;
    velocity = noteVelocity;
    keyHeld = 1;
    sustained = 0;
    active = true;
}

void SamplerVoice::release()
{
    keyHeld = 0;
    active = false;
}

void SamplerVoice::reset()
{
    note = -1;
    keyHeld = 0;
    sustained = 0;
    pressure = 0.0f;
    active = false;
}
