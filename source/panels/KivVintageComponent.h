#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

#include "widgets/KivComboBox.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivSliderAttachment.h"
#include "widgets/KivTextButtonComponent.h"

class KivCore;
class ParamHelper;
class KivDisplayParemterChangedCallback;

/** The "RESAMPLE" section: the converter model of the vintage sampler
    emulation and its nine settings. Controls the chosen model does not use
    are dimmed to alpha 0.2 and stay operable; "Hiss" is never dimmed.

    Thread contract: message thread.
*/
class KivVintageComponent : public juce::Component,
                            public juce::ComboBox::Listener
{
public:
    enum Knob { bits, bias, rate, level, jitter, hiss, saturation, adcQ, dacQ, numKnobs };

    KivVintageComponent (KivCore* core, ParamHelper* paramHelper, KivDisplayParemterChangedCallback* display);
    ~KivVintageComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Applies the dimming of the selected model, unless that model is the one applied last. */
    void comboBoxChanged (juce::ComboBox* box) override;

    static juce::StringArray getModelNames();

    KivComboBox* getModelBox() { return &modelBox; }
    KivKnobComponent& getKnob (Knob k) { return *knobs[(size_t) k]; }
    juce::Button& getFilterOffButton() { return filterOffButton; }
    int getLastModelId() const { return lastModelId; }

private:
    std::array<std::unique_ptr<KivKnobComponent>, numKnobs> knobs;
    KivTextButtonComponent filterOffButton { "NO FILTER", false };
    KivComboBox modelBox;
    std::array<std::unique_ptr<KivSliderAttachment>, numKnobs> knobAttachments;
    std::unique_ptr<KivParameterBinding> filterOffAttachment, modelAttachment;
    KivCore* core = nullptr;
    KivGraphicHelper graphicHelper;
    int lastModelId = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivVintageComponent)
};
