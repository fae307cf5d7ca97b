#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivCore;

/** The per-voice tuning dialog (interim): sized and centred as the editor
    expects, its rows arrive with the panel's own work.

    Thread contract: message thread.
*/
class ServiceControlDialog : public juce::Component,
                             private juce::Timer
{
public:
    ServiceControlDialog (KivCore* core, juce::Component* parent);
    ~ServiceControlDialog() override;

    void updateEntries();
    int getUpdateCount() const { return updateCount; }
    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override {}

    KivCore* core;
    int updateCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ServiceControlDialog)
};
