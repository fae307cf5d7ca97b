#pragma once

#include <memory>

#include "engine/ReverbNetwork.h"

class ParamHelper;

/** The engine's reverb: holds the network and feeds it the mirrored
    "effectreverb..." values every sample.

    Thread contract: construction on the message thread (it sizes the network
    for 96 kHz); prepare between two samples of the audio thread or before
    audio runs (it allocates only for rates above the largest seen so far);
    process and the clearing calls on the audio thread.
*/
class ReverbEngine
{
public:
    explicit ReverbEngine (const ParamHelper& mirror); // message thread

    /** Builds the network for a rate, all silent. See the thread contract. */
    void prepare (float sampleRate);

    /** One stereo sample in place. Audio thread. */
    void process (float& left, float& right);

    /** Silences the comb lines and diffusers (the reverb was switched off). Audio thread. */
    void clearLines() { network->clearLines(); }

    /** Silences everything (after a sample that was not a number). Audio thread. */
    void clearAll() { network->clearAll(); }

    const ReverbNetwork& getNetwork() const { return *network; }

    /** How many samples of the past the output still hears, feedback aside. Audio thread. */
    int getMemoryLength() const { return network->getMemoryLength(); }

private:
    const ParamHelper& mirror;
    std::unique_ptr<ReverbNetwork> network;
    uint32_t seedSalt = 0;
};
