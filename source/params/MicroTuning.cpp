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
        tuningFileName = {};
}
