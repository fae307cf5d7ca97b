#pragma once

#include <juce_core/juce_core.h>

class IParameterModel;

/** The eight section locks and "Lock Midi CC's" in the host's own state.

    A preset never changes a lock: the program application skips them, and a
    preset file carries no "locks" element. The host's project is another
    matter: it must come back as it was saved, locks included. The host state
    block therefore carries one extra element after "midimap", "locks", with
    the nine lock parameters' values under their identifiers. Reading a host
    state that has it first opens every lock (so the whole document applies),
    then sets each lock as stored. A host state without it (older projects)
    leaves the locks as they are and they act as for a preset.

    Threads: whichever thread the host saves or restores its state on.
*/
namespace HostLocks
{
/** Appends "locks" to a state document's root. */
void write (juce::XmlElement& root, IParameterModel& params);

/** The "locks" element of a state document, or null. */
const juce::XmlElement* find (const juce::XmlElement& root);

/** Sets every lock parameter to off, notifying the host. */
void openAll (IParameterModel& params);

/** Sets each lock parameter to the value stored in "locks" (on at 0.5 or more). */
void apply (const juce::XmlElement& locks, IParameterModel& params);
} // namespace HostLocks
