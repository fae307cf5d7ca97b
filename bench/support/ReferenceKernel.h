#pragma once

// The yardstick every instrument figure is divided by: the least a sampler
// can do per voice and layer, a linear-interpolated read of the looped stereo
// sample, one gain and one pan, summed into the block. No envelopes, no
// filters, no modulation; the same sample, keys and layer count as the
// instrument it stands beside.
//
// Threads: one thread per object.

#include <vector>

#include "common/InstrumentScenarios.h"

namespace kivbench
{
class ReferenceKernel
{
public:
    ReferenceKernel (const kivscenario::SampleData& sample, const std::vector<int>& keys, int layers, double hostRate);

    /** Adds numFrames of every voice-layer into the two channels. */
    void render (float* left, float* right, int numFrames);

    int voiceLayers() const { return (int) voices.size(); }

private:
    struct Voice
    {
        double position;
        double step;
        float gainLeft, gainRight;
    };

    const kivscenario::SampleData& sample;
    std::vector<Voice> voices;
};
} // namespace kivbench
