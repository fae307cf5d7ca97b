#include "engine/KivMpeProcessor.h"

#include "processor/ParameterIds.h"

KivMpeProcessor::KivMpeProcessor()
{
    instrument.enableLegacyMode();
    instrument.addListener (this);
}

KivMpeProcessor::~KivMpeProcessor()
{
    instrument.removeListener (this);
}

void KivMpeProcessor::prepare (double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
}

void KivMpeProcessor::setMpeEnabled (bool shouldBeEnabled)
{
    if (shouldBeEnabled == mpeEnabled.load())
        return;

    if (shouldBeEnabled)
    {
        juce::MPEZoneLayout layout;
        layout.setLowerZone (15);
        instrument.setZoneLayout (layout);
    }
    else
    {
        instrument.enableLegacyMode();
    }

    mpeEnabled = shouldBeEnabled;
}

void KivMpeProcessor::parameterChanged (const juce::String& identifier, float value)
{
    if (identifier == ParameterIds::mpeEnabled)
        setMpeEnabled (value >= 0.5f);
}

void KivMpeProcessor::setNoteTuning (int key, float value)
{
    if (! mpeEnabled.load() || ! isValidKey (key))
        return;
    noteRecords[(size_t) key].tuning = value;
}

void KivMpeProcessor::setNoteTimbre (int key, float value)
{
    if (! mpeEnabled.load() || ! isValidKey (key))
        return;
    noteRecords[(size_t) key].timbre = settings.bipolarTimbre ? value : value * 0.5f + 0.5f;
}

void KivMpeProcessor::setNotePressure (int key, float value)
{
    if (! mpeEnabled.load() || ! isValidKey (key))
        return;
    noteRecords[(size_t) key].pressure = 2.0f * juce::jlimit (0.0f, 1.0f, value * settings.pressureScale);
}
