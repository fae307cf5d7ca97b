#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/KivGraphicHelper.h"

/** The frame behind the side browser: one untitled section panel.

    Thread contract: message thread.
*/
class KivBackgroundComponent : public juce::Component
{
public:
    KivBackgroundComponent() = default;
    ~KivBackgroundComponent() override = default;

    void paint (juce::Graphics& g) override;

private:
    KivGraphicHelper graphicHelper;
};
