#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's content: keeps the design size and is drawn through the
    editor's scale transform. Paints only the strip behind the top bar.

    Thread contract: message thread.
*/
class KivScalableComponent : public juce::Component
{
public:
    KivScalableComponent() = default;

    void paint (juce::Graphics& g) override;
};
