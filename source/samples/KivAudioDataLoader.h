#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <memory>

#include "samples/IKivLoading.h"

class IKivAudioProcessor;
class ParamHelper;

/** The sample loader (interim): an action broadcaster with one worker thread
    "Pool" and a four-layer list of zone names whose layer A starts with the
    built-in "Saw". It does not decode anything yet: zones have no sample data.

    Thread contract: zone edits on the message thread or the worker, each inside
    the loading gate; the worker thread runs queued jobs one at a time.
*/
class KivAudioDataLoader : public juce::ActionBroadcaster, public IKivLoading
{
public:
    static constexpr int numLayers = 4;

    KivAudioDataLoader (IKivAudioProcessor* processor, ParamHelper* paramHelper);
    ~KivAudioDataLoader() override;

    void setLoading (bool begin, bool resetVoices) override;

    /** Adds an empty zone to a layer inside the loading gate; returns its position. */
    int addMappedSample (int layer);

    int getNumZones (int layer) const;
    juce::String getZoneName (int layer, int zone) const;

    juce::ThreadPool& getThreadPool() { return pool; }

private:
    IKivAudioProcessor* processor = nullptr;
    ParamHelper* paramHelper = nullptr;
    juce::CriticalSection lock;
    std::array<juce::StringArray, numLayers> zoneNames;
    juce::ThreadPool pool { 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivAudioDataLoader)
};
