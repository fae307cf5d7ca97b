#include "widgets/KivNoteNames.h"

#include <cmath>

#include "params/ParameterIds.h"
#include "state/KivPropertiesBase.h"

namespace KivNoteNames
{
int limitOctave (double setting)
{
    if (! std::isfinite (setting))
        return defaultOctave;
    return (int) juce::jlimit ((double) lowestOctave, (double) highestOctave, std::trunc (setting));
}

int octaveSetting (KivPropertiesBase* settings)
{
    // Read as the settings page stores it: a double, converted to float, truncated.
    return settings != nullptr ? limitOctave ((double) settings->getMiddleCOctave()) : defaultOctave;
}

juce::String noteName (int key, int octave)
{
    const int entry = juce::jlimit (0, 127, key) + 12 * juce::jlimit (lowestOctave, highestOctave, octave);
    return noteNameLookupTable[(size_t) entry];
}
} // namespace KivNoteNames
