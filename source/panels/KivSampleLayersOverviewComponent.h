#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

#include "widgets/KivGraphicHelper.h"

class KivSampleLayerOverviewComponent;

/** The "ALL" page: shows the four layer strips it is handed (it does not own
    them), one above the other.

    Thread contract: message thread.
*/
class KivSampleLayersOverviewComponent : public juce::Component
{
public:
    KivSampleLayersOverviewComponent() = default;
    ~KivSampleLayersOverviewComponent() override;

    void setStrips (const std::array<KivSampleLayerOverviewComponent*, 4>& strips);
    void resized() override;

private:
    KivGraphicHelper graphicHelper;
    std::array<KivSampleLayerOverviewComponent*, 4> strips {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSampleLayersOverviewComponent)
};
