#include "state/KivProperties.h"

KivProperties::KivProperties()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Kiv-Sampler";
    options.filenameSuffix = "xml";
    options.folderName = "QuorSonic";
    options.osxLibrarySubFolder = "Application Support";
    options.ignoreCaseOfKeyNames = true;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    applicationProperties.setStorageParameters (options);
}

KivProperties::~KivProperties()
{
    applicationProperties.saveIfNeeded();
}

juce::String KivProperties::getValue (const juce::String& key, const juce::String& defaultValue)
{
    if (auto* settings = applicationProperties.getUserSettings())
        return settings->getValue (key, defaultValue);
    return defaultValue;
}

void KivProperties::setValue (const juce::String& key, const juce::var& value)
{
    if (auto* settings = applicationProperties.getUserSettings())
    {
        settings->setValue (key, value);
        settings->saveIfNeeded();
    }
}

juce::File KivProperties::getSettingsFile()
{
    if (auto* settings = applicationProperties.getUserSettings())
        return settings->getFile();
    return {};
}

juce::File KivProperties::getPresetDirectory()
{
    return getSettingsFile().getParentDirectory().getChildFile ("Kiv-Sampler");
}
