#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivCore;
class IPresetSelectorInterface;
class KivDisplayParemterChangedCallback;

/** The envelope page (interim): an empty component with the constructor the editor
    calls, until the panel's own controls arrive.

    Thread contract: message thread.
*/
class KivModularEnvelopeComponent : public juce::Component
{
public:
    KivModularEnvelopeComponent (int index, KivCore& core, KivDisplayParemterChangedCallback* display);
    ~KivModularEnvelopeComponent() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivModularEnvelopeComponent)
};
