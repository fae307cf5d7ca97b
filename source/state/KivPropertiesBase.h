#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Typed access to the settings file (interim): the file itself ("Kiv-Sampler.xml"
    in the folder "QuorSonic" under the user's application-data folder, keys
    compared without case), raw values and the presets folder. The key table,
    defaults, directories rules, colour scheme and favourites are not here yet.

    Thread contract: message thread.
*/
class KivPropertiesBase
{
public:
    virtual ~KivPropertiesBase() = default;

    virtual juce::String getValue (const juce::String& key, const juce::String& defaultValue = {}) = 0;
    virtual void setValue (const juce::String& key, const juce::var& value) = 0;

    /** The folder that holds presets: the "Kiv-Sampler" folder next to the settings file. */
    virtual juce::File getPresetDirectory() = 0;

    /** The settings file on disk. */
    virtual juce::File getSettingsFile() = 0;
};
