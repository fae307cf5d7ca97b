#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "mapping/KivWaveAreaComponent.h"

class KivCore;
class KivDisplayParemterChangedCallback;
class IKivSelectFileOrPad;

/** One layer's page, "LAYER A" to "LAYER D" (interim: its wave area only,
    until the page's own controls arrive).

    Thread contract: message thread.
*/
class KivSampleLayerComponent : public juce::Component
{
public:
    KivSampleLayerComponent (juce::Component& parent, int layer, KivCore& core,
                             KivDisplayParemterChangedCallback* display, IKivSelectFileOrPad* browser);
    ~KivSampleLayerComponent() override;

    KivWaveAreaComponent& getWaveArea() { return waveArea; }
    void resized() override;

private:
    int layer;
    KivWaveAreaComponent waveArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSampleLayerComponent)
};
