/*
 * Holds a table of pitches per key and a client of the MTS-ESP tuning library, registered for the
 * object's whole lifetime. A live server is consulted only while MTS is enabled; the status text
 * then describes the server instead of the tuning file.
 */
#include "params/MicroTuning.h"

#include "params/MtsEspClient.h"
#include "params/PitchRange.h"

MicroTuning::MicroTuning()
{
    mtsClient = mts::MTS_RegisterClient();
    resetToIdentity();
}

MicroTuning::~MicroTuning()
{
    mts::MTS_DeregisterClient (mtsClient);
}

// Each key gets its own number as pitch, so entry 60 holds 60.0.
void MicroTuning::resetToIdentity()
{
    for (size_t i = 0; i < tuningTable.size(); ++i)
        tuningTable[i] = (float) i;

    // With keepName set, the name survives the reset and the status text goes on showing it.
    if (! keepName)
        tuningFileName = juce::String();
}

juce::String MicroTuning::getStatusText() const
{
    if (mtsEnabled.load())
    {
        if (mtsClient != nullptr && mts::MTS_HasMaster (mtsClient))
        {
            const char* scaleName = mts::MTS_GetScaleName (mtsClient);
            return "MTS server connected: " + juce::String (scaleName != nullptr ? scaleName : "");
        }
        return "MTS server not connected!";
    }
    const auto name = tuningFileName.get();
    if (name.isEmpty())
        return "Microtuning Disabled";
    const auto skipped = skippedLinesText.get();
    // Skipped lines are shown only if they were recorded for the file now named, so an earlier
    // file's report is not attached to another.
    return skipped.isNotEmpty() && skippedLinesFile.get() == name ? name + " (" + skipped + ")" : name;
}

void MicroTuning::setSkippedLines (const juce::String& fileName, const juce::Array<int>& lines)
{
    // The first few numbers say where to look; the count says how many.
    constexpr int shown = 6;
    juce::StringArray numbers;
    for (int i = 0; i < juce::jmin (shown, lines.size()); ++i)
        numbers.add (juce::String (lines[i]));
    juce::String text;
    if (! lines.isEmpty())
        text = (lines.size() == 1 ? "skipped line " : "skipped lines ") + numbers.joinIntoString (", ")
             + (lines.size() > shown ? ", ... (" + juce::String (lines.size()) + " in all)" : juce::String());
    skippedLinesFile = fileName;
    skippedLinesText = text;
}

float MicroTuning::retuningOf (int key) const
{
    if (! mtsEnabled.load() || mtsClient == nullptr)
        return 0.0f;

    // A master that answers 0 Hz, infinity or not a number leaves the key
    // where it is; any other answer is held to the pitches that can sound.
    const double retune = mts::MTS_RetuningInSemitones (mtsClient, key, -1);
    if (! std::isfinite (retune))
        return 0.0f;
    const double pitch = (double) key + retune;
    if (pitch > (double) PitchRange::highestPitch || pitch < (double) PitchRange::lowestPitch)
        return PitchRange::pitch (pitch, (float) key) - (float) key;
    return (float) retune;
}
