#pragma once

#include <juce_core/juce_core.h>

class KivPropertiesBase;

/** Note names as the editor prints them: the name table of 204 entries, where
    key k is entry k + 12 x the octave setting ("octaveProperty", the octave
    called middle C's; 3 by default, so key 60 reads "C3").

    The table holds names for settings 0 to 6 only: a stored setting outside
    that range (or not a number) is limited to it, and keys to 0-127, so every
    key always has a name.

    Thread contract: any thread for noteName; the settings read on the message thread.
*/
namespace KivNoteNames
{
constexpr int defaultOctave = 3;
constexpr int lowestOctave = 0;
constexpr int highestOctave = 6;

/** The octave setting limited to 0-6 (truncated towards zero, 3 when not a number). */
int limitOctave (double setting);

/** The stored octave setting, limited. Message thread. */
int octaveSetting (KivPropertiesBase* settings);

/** Name of the key (limited to 0-127) with the octave setting (limited to 0-6). */
juce::String noteName (int key, int octave);
} // namespace KivNoteNames
