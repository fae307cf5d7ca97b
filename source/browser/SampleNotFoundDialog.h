#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivCore;

/** The in-editor missing-sample dialog (interim: a cover over the editor that
    counts list rebuilds; the search and its list arrive later).

    Thread contract: message thread.
*/
class SampleNotFoundDialog : public juce::Component
{
public:
    SampleNotFoundDialog (KivCore* core, juce::Component* parent);
    ~SampleNotFoundDialog() override;

    void updateList();
    int getUpdateCount() const { return updateCount; }
    void paint (juce::Graphics& g) override;

private:
    KivCore* core;
    int updateCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleNotFoundDialog)
};
