#include "params/MicroTuning.h"

#include "params/MtsEspClient.h"

MicroTuning::MicroTuning()
{
    mtsClient = mts::MTS_RegisterClient();
    resetToIdentity();
}

MicroTuning::~MicroTuning()
{
    mts::MTS_DeregisterClient (mtsClient);
}

void MicroTuning::resetToIdentity()
{
    for (size_t i = 0; i < tuningTable.size(); ++i)
        tuningTable[i] = (float) i;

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
    return name.isNotEmpty() ? name : juce::String ("Microtuning Disabled");
}
