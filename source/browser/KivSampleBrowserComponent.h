#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "browser/IKivSelectFileOrPad.h"

class IKivSampleBrowser;

/** The side browser (interim): its two mode buttons ("PRESETS", "SAMPLES",
    one on at a time) and the interfaces the editor wires; the lists, the
    favourites and previews arrive with the browser's own work.

    Thread contract: message thread.
*/
class KivSampleBrowserComponent : public juce::Component,
                                  public IKivSelectFileOrPad,
                                  public juce::ActionListener
{
public:
    KivSampleBrowserComponent (IKivSampleBrowser& owner, juce::ActionBroadcaster& broadcaster,
                               juce::Array<juce::Component*> extraModes);
    ~KivSampleBrowserComponent() override;

    juce::TextButton& getPresetsButton() { return presetsButton; }
    juce::TextButton& getSamplesButton() { return samplesButton; }

    juce::String getSelectedFile() override { return {}; }
    void actionListenerCallback (const juce::String& message) override;
    int getMessageCount() const { return messageCount; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    IKivSampleBrowser& owner;
    juce::ActionBroadcaster& broadcaster;
    juce::TextButton presetsButton { "PRESETS" };
    juce::TextButton samplesButton { "SAMPLES" };
    int messageCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSampleBrowserComponent)
};
