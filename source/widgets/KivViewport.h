#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A viewport that leaves every key to the component it shows (the framework's
    viewport would scroll on the arrow and page keys itself).

    Thread contract: message thread.
*/
class KivViewport : public juce::Viewport
{
public:
    using juce::Viewport::Viewport;
    bool keyPressed (const juce::KeyPress&) override { return false; }
};
