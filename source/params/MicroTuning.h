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
        scale, or the tuning file's name (with the lines its reader skipped,
        while that file is the one in force); never empty. Message thread. */
    juce::String getStatusText() const;

    /** The lines of the tuning file fileName that its reader skipped (line
        numbers from 1), for getStatusText. Message thread. */
    void setSkippedLines (const juce::String& fileName, const juce::Array<int>& lines);

    /** The tuning master's retuning of a key in semitones, read into
        PitchRange (key + retuning lies within its pitches); 0 without a
        master, with MTS-ESP off, or where the master's answer is not a
        number. Audio thread too (the client's queries are lock-free). */
    float retuningOf (int key) const;

    std::array<RelaxedAtomic<float>, 128> tuningTable;
    RelaxedAtomic<bool> mtsEnabled { false };
    SharedText tuningFileName; // written by restores, read by saves on other threads
    bool keepName = false;
    RelaxedAtomic<bool> tuningLock { false };
    MTSClient* mtsClient = nullptr;

private:
    SharedText skippedLinesFile, skippedLinesText;

    JUCE_DECLARE_NON_COPYABLE (MicroTuning)
};
