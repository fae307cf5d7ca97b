#pragma once

namespace juce
{
class Slider;
}

/** What a control calls on hover, drag and wheel so that its parameter shows
    on the display. Message thread. */
class KivShowOnDisplayCallback
{
public:
    virtual ~KivShowOnDisplayCallback() = default;
    virtual void showOnDisplay (juce::Slider* slider) = 0;
};
