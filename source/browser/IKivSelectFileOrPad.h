#pragma once

#include <juce_core/juce_core.h>

/** What a layer page may ask of the side browser: the file it has selected. */
class IKivSelectFileOrPad
{
public:
    // message thread
    virtual juce::String getSelectedFile() = 0;

protected:
    ~IKivSelectFileOrPad() = default;
};
