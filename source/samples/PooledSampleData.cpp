#include "samples/PooledSampleData.h"

PooledSampleData::PooledSampleData (const juce::String& poolName) : name (poolName)
{
    // Lookups of the converter emulation: bit depth steps and their powers of two.
    for (int k = 0; k < 128; ++k)
    {
        int log2 = 0;
        while ((2 << log2) <= k + 1)
            ++log2;
        log2Table[(size_t) k] = juce::jmin (5, log2);
        pow2Table[(size_t) k] = juce::jmin (64, 1 << log2);
    }
}

void PooledSampleData::setFrames (const float* interleaved, size_t numValues)
{
    // Replace, never append: data for a name that already has an entry must not
    // be stacked behind the old frames.
    samples.clear();
    samples.shrink_to_fit();
    try
    {
        samples.reserve (numValues + (size_t) juce::jmax (0, wrapCount));
        samples.assign (interleaved, interleaved + numValues);
    }
    catch (const std::bad_alloc&)
    {
        samples = {};
        throw;
    }
    appendWrapValues();
}

void PooledSampleData::appendWrapValues()
{
    wrapCount = defaultWrapCount;
    if (samples.empty())
        return;

    samples.reserve (samples.size() + (size_t) wrapCount);
    // Value j is copied from the array as it grows, so data shorter than the
    // wrap repeats from its start.
    for (size_t j = 0; j < (size_t) wrapCount; ++j)
        samples.push_back (samples[j]);
    samples.shrink_to_fit();
}

int PooledSampleData::getNumFrames() const noexcept
{
    const auto values = (int64_t) samples.size() - (int64_t) wrapCount;
    return values > 0 ? (int) (values / channelsPerFrame) : 0;
}
