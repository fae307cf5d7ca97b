#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivCore;
class IPresetSelectorInterface;
class KivDisplayParemterChangedCallback;

/** The info panel of the "PARAM" page (interim): an empty component with the constructor the editor
    calls, until the panel's own controls arrive.

    Thread contract: message thread.
*/
class KivInfoComponent : public juce::Component
{
public:
    KivInfoComponent (KivCore* core);
    ~KivInfoComponent() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivInfoComponent)
};
