#pragma once

#include <juce_graphics/juce_graphics.h>

/** The program's own additions to a look-and-feel. Message thread. */
class IKivLookAndFeel
{
public:
    virtual juce::Colour getDefaultTextColour() = 0;
    virtual juce::Colour getDefaultBackgroundColour() = 0;

protected:
    ~IKivLookAndFeel() = default;
};
