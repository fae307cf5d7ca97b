#pragma once

#include "widgets/KivParameterBinding.h"
#include "widgets/KivShowOnDisplayCallback.h"

class KivDisplayParemterChangedCallback;
class KivSetOnDisplay;

/** Binds a slider to a host parameter (through a KivParameterBinding) and is
    the slider's show-on-display callback: it reports the parameter's name and
    the slider's value text to the display.

    Where the parameter's text depends on a switch (an LFO rate shows "5.40 Hz"
    or, under "Sync", "7/1"), the attachment also hears that switch and shows
    the slider's text anew when it changes, from the editor or from the host:
    on the message thread at once, from any other thread within 40 ms (that
    thread only stores a flag).

    A slider that cannot report itself (no KivSetOnDisplay) is still bound; the
    attachment then only answers showOnDisplay calls made to it directly. On
    destruction it withdraws itself from the slider, so the slider never calls
    a gone attachment. Declare it after its slider so that it goes first.

    Thread contract: message thread (the switch's listener: any thread,
    lock-free).
*/
class KivSliderAttachment : public juce::Slider::Listener,
                            public KivShowOnDisplayCallback
{
public:
    KivSliderAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                         juce::Slider& slider, KivDisplayParemterChangedCallback* display);
    ~KivSliderAttachment() override;

    void sliderValueChanged (juce::Slider* slider) override;
    void showOnDisplay (juce::Slider* slider) override;

    /** Shows the slider's value text anew (its label, its text box). Message thread. */
    void refreshText();

private:
    class SwitchWatch;

    KivParameterBinding binding;
    juce::AudioProcessorValueTreeState& state;
    const juce::String parameterID;
    KivDisplayParemterChangedCallback* display = nullptr;
    juce::Slider& slider;
    KivSetOnDisplay* reporter = nullptr;
    std::unique_ptr<SwitchWatch> switchWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSliderAttachment)
};
