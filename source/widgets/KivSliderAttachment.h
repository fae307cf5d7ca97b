#pragma once

#include "widgets/KivParameterBinding.h"
#include "widgets/KivShowOnDisplayCallback.h"

class KivDisplayParemterChangedCallback;
class KivSetOnDisplay;

/** Binds a slider to a host parameter (through a KivParameterBinding) and is
    the slider's show-on-display callback: it reports the parameter's name and
    the slider's value text to the display.

    A slider that cannot report itself (no KivSetOnDisplay) is still bound; the
    attachment then only answers showOnDisplay calls made to it directly. On
    destruction it withdraws itself from the slider, so the slider never calls
    a gone attachment. Declare it after its slider so that it goes first.

    Thread contract: message thread.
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

private:
    KivParameterBinding binding;
    juce::AudioProcessorValueTreeState& state;
    const juce::String parameterID;
    KivDisplayParemterChangedCallback* display = nullptr;
    juce::Slider& slider;
    KivSetOnDisplay* reporter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSliderAttachment)
};
