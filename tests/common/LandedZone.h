#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include "samples/MappedSample.h"
#include "samples/PooledSampleData.h"

namespace kivtest
{
/** What a zone and its data hold after a load, to compare two loads (or two
    instruments) by. Message thread, with the zone's loader idle. */
struct LandedZone
{
    juce::String url, status;
    int frames = 0, start = 0, end = 0, loopStart = 0, loopEnd = 0, loopOn = 0, lowKey = 0;
    float rate = 0.0f, viewScale = 0.0f;
    std::vector<float> data;

    explicit LandedZone (const MappedSample& zone)
        : url (zone.url), status (zone.statusText), frames (zone.frameCount), start (zone.startsample),
          end (zone.endsample), loopStart (zone.loopstartsample), loopEnd (zone.loopendsample),
          loopOn (zone.loopenabled), lowKey (zone.lowkey), rate (zone.sampleRate), viewScale (zone.viewScaleFactor)
    {
        if (zone.sampleData != nullptr)
            data.assign (zone.sampleData->samples.begin(), zone.sampleData->samples.end());
    }

    bool operator== (const LandedZone& other) const
    {
        return url == other.url && status == other.status && frames == other.frames && start == other.start
            && end == other.end && loopStart == other.loopStart && loopEnd == other.loopEnd && loopOn == other.loopOn
            && lowKey == other.lowKey && rate == other.rate && viewScale == other.viewScale && data == other.data;
    }
};
} // namespace kivtest
