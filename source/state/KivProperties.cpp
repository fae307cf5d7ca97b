/*
 * Works out the presets folder afresh on each call, first during construction.
 */
#include "state/KivProperties.h"

KivProperties::KivProperties()
{
    colours.fill (0);
    loadColourScheme();
    // Called to set customPresetFolder; the base constructor could not reach this override.
    getPresetDirectory();
}

KivProperties::~KivProperties() = default;

juce::File KivProperties::getPresetDirectory()
{
    if (getSettings().containsKey (PropertyKeys::presetDirectory))
    {
        // A missing folder keeps its key, so it counts again once back.
        if (const auto stored = existingPath (getValue (PropertyKeys::presetDirectory)); stored != juce::File())
        {
            customPresetFolder = true;
            return stored;
        }
    }

    customPresetFolder = false;
    return getSettingsFile().getParentDirectory().getChildFile (applicationName);
}
