#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivCore;
class IPresetSelectorInterface;
class KivDisplayParemterChangedCallback;

/** One layer's strip on the "ALL" page (interim: empty until the strip's own
    controls arrive).

    Thread contract: message thread.
*/
class KivSampleLayerOverviewComponent : public juce::Component
{
public:
    KivSampleLayerOverviewComponent (int layer, KivCore& core, KivDisplayParemterChangedCallback* display,
                                     juce::Button::Listener* listener);
    ~KivSampleLayerOverviewComponent() override;

    /** Imports an SFZ file into one layer, which it clears first; false when the file changed nothing. */
    static bool loadSfzIntoLayer (IPresetSelectorInterface& presetSelector, const juce::String& path, int layer);

    int getLayer() const { return layer; }

private:
    int layer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSampleLayerOverviewComponent)
};
