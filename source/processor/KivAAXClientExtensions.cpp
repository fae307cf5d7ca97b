/*
 * Answers an AAX wrapper's request for an id from the AudioSuite flag alone, leaving both layouts
 * unread.
 */
#include "processor/KivAAXClientExtensions.h"

int32_t KivAAXClientExtensions::getPluginIDForMainBusConfig (const juce::AudioChannelSet&,
                                                             const juce::AudioChannelSet&,
                                                             bool idForAudioSuite) const
{
    return idForAudioSuite ? audioSuiteId : nativeId;
}
