#pragma once

#include "state/KivPropertiesBase.h"

/** The processor's settings object over the framework's application properties. */
class KivProperties : public KivPropertiesBase
{
public:
    KivProperties();
    ~KivProperties() override;

    juce::String getValue (const juce::String& key, const juce::String& defaultValue = {}) override;
    void setValue (const juce::String& key, const juce::var& value) override;
    juce::File getPresetDirectory() override;
    juce::File getSettingsFile() override;

private:
    juce::ApplicationProperties applicationProperties;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivProperties)
};
