#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivCore;
class IPresetSelectorInterface;
class KivDisplayParemterChangedCallback;

/** The "Global Settings" page (interim): an empty component with the constructor the editor
    calls, until the panel's own controls arrive.

    Thread contract: message thread.
*/
class KivSettingsComponent : public juce::Component
{
public:
    KivSettingsComponent (KivCore* core, juce::Component* parent);
    ~KivSettingsComponent() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSettingsComponent)
};
