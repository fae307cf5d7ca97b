#pragma once

#include <juce_core/juce_core.h>

/** The display that shows the parameter the user touches: its name and value
    text. Message thread. */
class KivDisplayParemterChangedCallback
{
public:
    virtual ~KivDisplayParemterChangedCallback() = default;
    virtual void displayParameterChanged (juce::String name, juce::String valueText) = 0;
};
