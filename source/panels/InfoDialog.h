#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivCore;
class IPresetSelectorInterface;
class KivDisplayParemterChangedCallback;

/** The information box (interim): an empty component with the constructor the editor
    calls, until the panel's own controls arrive.

    Thread contract: message thread.
*/
class InfoDialog : public juce::Component
{
public:
    InfoDialog (juce::Component* parent, KivCore* core);
    ~InfoDialog() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoDialog)
};
