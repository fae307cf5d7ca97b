#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivCore;
class IPresetSelectorInterface;
class KivDisplayParemterChangedCallback;

/** The LFO page (interim): an empty component with the constructor the editor
    calls, until the panel's own controls arrive.

    Thread contract: message thread.
*/
class KivModularLfoComponent : public juce::Component
{
public:
    KivModularLfoComponent (int index, IPresetSelectorInterface& presetSelector, KivDisplayParemterChangedCallback* display);
    ~KivModularLfoComponent() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivModularLfoComponent)
};
