#include "samples/KivAudioDataLoader.h"

#include "processor/IKivAudioProcessor.h"

KivAudioDataLoader::KivAudioDataLoader (IKivAudioProcessor* p, ParamHelper* helper)
    : processor (p), paramHelper (helper)
{
    (void) paramHelper;
    zoneNames[0].add ("Saw");
}

KivAudioDataLoader::~KivAudioDataLoader()
{
    pool.removeAllJobs (true, 5000);
}

void KivAudioDataLoader::setLoading (bool begin, bool resetVoices)
{
    if (processor != nullptr)
        processor->setLoading (begin, resetVoices);
}

int KivAudioDataLoader::addMappedSample (int layer)
{
    jassert (layer >= 0 && layer < numLayers);
    setLoading (true, true);
    int position = 0;
    {
        const juce::ScopedLock sl (lock);
        zoneNames[(size_t) layer].add ({});
        position = zoneNames[(size_t) layer].size() - 1;
    }
    setLoading (false, false);
    return position;
}

int KivAudioDataLoader::getNumZones (int layer) const
{
    const juce::ScopedLock sl (lock);
    return zoneNames[(size_t) layer].size();
}

juce::String KivAudioDataLoader::getZoneName (int layer, int zone) const
{
    const juce::ScopedLock sl (lock);
    return zoneNames[(size_t) layer][zone];
}
