#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace kiv
{
/** What an AAX wrapper asks the processor while it describes the plug-in.

    JUCE 7 has no AAX client-extension hook and the AAX SDK is not available to
    this build, so the program declares the one operation it answers itself; an
    AAX wrapper would call it before any processing.
*/
class AAXClientExtensions
{
public:
    virtual ~AAXClientExtensions() = default;

    /** The AAX plug-in id for a main bus configuration (native or AudioSuite). */
    virtual int32_t getPluginIDForMainBusConfig (const juce::AudioChannelSet& mainInputLayout,
                                                 const juce::AudioChannelSet& mainOutputLayout,
                                                 bool idForAudioSuite) const = 0;
};
} // namespace kiv
