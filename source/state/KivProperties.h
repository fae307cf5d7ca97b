#pragma once

#include "state/KivPropertiesBase.h"

/** The processor's settings object: the base settings with the presets-folder
    rule in force after construction and the names of the favourites files.

    Thread contract: message thread (see KivPropertiesBase).
*/
class KivProperties : public KivPropertiesBase
{
public:
    /** Reads the colour scheme and settles the presets folder once. */
    KivProperties();
    ~KivProperties() override;

    /** The folder stored under "presetDirectory" when it exists (customPresetFolder
        set), else the folder Kiv-Sampler beside the settings file, not created
        (customPresetFolder cleared). Any thread: the state writer asks for it
        on the host's thread. */
    juce::File getPresetDirectory() override;

    /** The presets folder currently comes from "presetDirectory". */
    RelaxedAtomic<bool> customPresetFolder { false };

    const juce::String kitsFavoritesFileName { "kits_favorites.txt" };
    const juce::String samplesFavoritesFileName { "samples_favorites.txt" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivProperties)
};
