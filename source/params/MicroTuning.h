#pragma once

#include <juce_core/juce_core.h>

#include <array>

#include "params/RelaxedAtomic.h"
#include "params/SharedText.h"

struct MTSClient;

/** The instance's microtuning: a 128-entry table of note pitches (fractional
    note numbers; the identity is equal temperament), the MTS-ESP switch, the
    name of the last tuning file, the tuning lock and the MTS-ESP client.

    The engine reads the table and the switch for every note on the audio thread;
    the table entries are single words published one by one.
*/
class MicroTuning
{
public:
    MicroTuning();
    ~MicroTuning();

    /** Sets entry i to i. Empties the file name only while the tuning is being built. */
    void resetToIdentity();

    /** One line for the editor and the preset menu: the MTS-ESP connection and
        scale, or the tuning file's name; never empty. Message thread. */
    juce::String getStatusText() const;

    std::array<RelaxedAtomic<float>, 128> tuningTable;
    RelaxedAtomic<bool> mtsEnabled { false };
    SharedText tuningFileName; // written by restores, read by saves on other threads
    bool keepName = false;
    RelaxedAtomic<bool> tuningLock { false };
    MTSClient* mtsClient = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE (MicroTuning)
};
