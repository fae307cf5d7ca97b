#pragma once

#include "processor/AAXClientExtensions.h"

/** The AAX plug-in ids: 'jcaa' native, 'jyaa' AudioSuite, whatever the layouts. */
class KivAAXClientExtensions : public kiv::AAXClientExtensions
{
public:
    static constexpr int32_t nativeId = 0x6A636161;     // 'jcaa'
    static constexpr int32_t audioSuiteId = 0x6A796161; // 'jyaa'

    int32_t getPluginIDForMainBusConfig (const juce::AudioChannelSet& mainInputLayout,
                                         const juce::AudioChannelSet& mainOutputLayout,
                                         bool idForAudioSuite) const override;
};
