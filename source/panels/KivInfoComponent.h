#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/KivGraphicHelper.h"

class KivCore;

/** The title lettering "KIV-SAMPLER" on the "PARAM" page, in the heavy face
    at half strength. It has no controls and takes no clicks.

    Thread contract: message thread.
*/
class KivInfoComponent : public juce::Component
{
public:
    explicit KivInfoComponent (KivCore* core);
    ~KivInfoComponent() override;

    void paint (juce::Graphics& g) override;

private:
    KivGraphicHelper graphicHelper;
    KivCore* core = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivInfoComponent)
};
