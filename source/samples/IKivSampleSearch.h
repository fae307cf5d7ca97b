#pragma once

#include <juce_core/juce_core.h>

/** What a loader's missing-sample search asks of the instrument and tells it.
    Called on the loader's worker threads and the sample search thread, inside
    the loading gate.
*/
class IKivSampleSearch
{
public:
    virtual ~IKivSampleSearch() = default;

    /** Full path of the preset being loaded (or last loaded), or empty: its
        folder is searched first for a sample that moved with it. */
    virtual juce::String getPresetPath() const = 0;

    /** A zone's sample was not found: the instrument stops reporting that
        all samples were found. */
    virtual void sampleNotFound() = 0;
};
