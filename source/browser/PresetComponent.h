#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "browser/PresetChooser.h"
#include "widgets/KivArrowButtonComponent.h"
#include "widgets/KivParameterBinding.h"

class IPresetSelectorInterface;
class IKivColourComponent;

/** The top bar's preset bar: two arrows bound to "presetdown" and "presetup"
    and the preset chooser between them. Bindings are declared after their
    arrows so they go first.

    Thread contract: message thread.
*/
class PresetComponent : public juce::Component
{
public:
    PresetComponent (juce::AudioProcessorValueTreeState& tree, IPresetSelectorInterface& presetSelector,
                     juce::Component* content, IKivColourComponent* colourComponent, juce::Component* editor);
    ~PresetComponent() override;

    PresetChooser& getChooser() { return *chooser; }
    KivArrowButtonComponent& getBackArrow() { return backArrow; }
    KivArrowButtonComponent& getForwardArrow() { return forwardArrow; }
    void resized() override;

    static constexpr int arrowWidth = 20;

private:
    KivArrowButtonComponent backArrow { "no name" };
    KivArrowButtonComponent forwardArrow { "no name" };
    std::unique_ptr<KivParameterBinding> backBinding, forwardBinding;
    std::unique_ptr<PresetChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetComponent)
};
