#include "engine/ReverbEngine.h"

#include "params/EngineIndex.h"
#include "params/ParamHelper.h"

ReverbEngine::ReverbEngine (const ParamHelper& m) : mirror (m), network (std::make_unique<ReverbNetwork>())
{
    // The lines keep the capacity of their largest size: built once for
    // 96 kHz, later rate changes up to there allocate nothing.
    prepare (96000.0f);
}

void ReverbEngine::prepare (float sampleRate)
{
    network->prepare (sampleRate, ++seedSalt);
}

void ReverbEngine::process (float& left, float& right)
{
    const auto& values = mirror.values;
    ReverbNetwork::Settings settings;
    settings.amount = values[(size_t) EngineIndex::reverbAmount];
    settings.delay = values[(size_t) EngineIndex::reverbDelay];
    settings.size = values[(size_t) EngineIndex::reverbSize];
    settings.low = values[(size_t) EngineIndex::reverbLow];
    settings.high = values[(size_t) EngineIndex::reverbHigh];
    network->process (left, right, settings);
}
