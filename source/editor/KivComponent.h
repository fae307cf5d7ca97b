#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KivCore;

/** The plug-in editor (interim): a window of the editor's base size that shows
    the instrument's name and restores the processor's main tab index; the
    panels, browser, look-and-feel and scaling are not here yet.

    Thread contract: message thread.
*/
class KivComponent : public juce::AudioProcessorEditor
{
public:
    static constexpr int baseWidth = 1100;
    static constexpr int baseHeight = 700;

    explicit KivComponent (KivCore* core);
    ~KivComponent() override;

    void paint (juce::Graphics& g) override;

    int getSelectedTab() const { return selectedTab; }

private:
    KivCore& core;
    int selectedTab = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivComponent)
};
