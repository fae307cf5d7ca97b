#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivCore;
class KivDisplayParemterChangedCallback;

/** The master and voice panel (interim): created empty, completed by init;
    its own controls bind themselves when the panel's work arrives.

    Thread contract: message thread.
*/
class KivMasterComponent : public juce::Component
{
public:
    KivMasterComponent() = default;
    ~KivMasterComponent() override;

    void init (KivCore* core, KivDisplayParemterChangedCallback* display);

private:
    KivCore* core = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMasterComponent)
};
