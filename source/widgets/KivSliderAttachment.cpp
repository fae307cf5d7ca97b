#include "widgets/KivSliderAttachment.h"

#include "widgets/KivDisplayParemterChangedCallback.h"
#include "widgets/KivSetOnDisplay.h"

KivSliderAttachment::KivSliderAttachment (juce::AudioProcessorValueTreeState& treeState, const juce::String& id,
                                          juce::Slider& s, KivDisplayParemterChangedCallback* displayCallback)
    : binding (treeState, id, s), state (treeState), parameterID (id), display (displayCallback), slider (s)
{
    reporter = dynamic_cast<KivSetOnDisplay*> (&s);

    if (reporter != nullptr)
        reporter->setShowOnDisplayCallback (this);
}

KivSliderAttachment::~KivSliderAttachment()
{
    if (reporter != nullptr)
        reporter->setShowOnDisplayCallback (nullptr);
}

void KivSliderAttachment::sliderValueChanged (juce::Slider*)
{
    showOnDisplay (&slider);
}

void KivSliderAttachment::showOnDisplay (juce::Slider*)
{
    auto* parameter = state.getParameter (parameterID);

    if (parameter == nullptr || display == nullptr)
        return;

    // The text rule takes the normalised value; for the 0-to-1 ranges of the
    // knobs that is the slider's value itself.
    const auto value = parameter->convertTo0to1 ((float) slider.getValue());
    display->displayParameterChanged (parameter->getName (50), parameter->getText (value, 20));
}
