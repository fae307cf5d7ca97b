#pragma once

#include <juce_core/juce_core.h>

class MappedSample;

/** The key grid's selection: the zones the user has picked.
    Thread contract: message thread. */
class IGetSelectedMappings
{
public:
    virtual ~IGetSelectedMappings() = default;

    virtual juce::Array<MappedSample*> getSelectedMappings() = 0;
};
