#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A layer's wave area (interim): counts the requests to open the mapping
    editor until the mapping editor itself arrives.

    Thread contract: message thread.
*/
class KivWaveAreaComponent : public juce::Component
{
public:
    explicit KivWaveAreaComponent (int layer);
    ~KivWaveAreaComponent() override;

    void openMappingDialog();
    int getOpenCount() const { return openCount; }

private:
    int layer;
    int openCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivWaveAreaComponent)
};
