#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivCore;

/** A tab set with the tabs on top (28-pixel bar, no outline) that shows only
    the selected page. With a processor set (the editor's main tabs) it
    remembers the selected page in the processor and announces each change
    with "Tab Changed" through the main loader.

    Thread contract: message thread.
*/
class KivTabbedComponent : public juce::TabbedComponent
{
public:
    KivTabbedComponent();
    ~KivTabbedComponent() override;

    void paint (juce::Graphics&) override {}
    void currentTabChanged (int newCurrentTabIndex, const juce::String& newCurrentTabName) override;

    KivCore* core = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivTabbedComponent)
};
