/*
 * Declares a panel that owns its controls through unique pointers, next to the bindings that tie
 * controls to host parameters. Outside code reaches the controls through getters that return
 * references, so ownership stays with the panel. The declaration order of the members matters,
 * because it fixes the order in which they are destroyed.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

#include "panels/KivVelocityKnobComponent.h"
#include "widgets/KivComboBox.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivLedTextButtonComponent.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivSliderAttachment.h"
#include "widgets/KivTextButtonComponent.h"

class KivCore;
class KivDisplayParemterChangedCallback;

/** The "MASTER" section: portamento (amount, mode, time), voice count and
    poly mode, "PANIC" (on only while held), velocity response and its curve,
    one-shot mode, master tune, pitch-wheel range and volume. "P-Wheel" and
    the velocity curve take no part in the modulation matrix.

    Thread contract: message thread.
*/
class KivMasterComponent : public juce::Component
{
public:
    /* The core and the display callback come in as plain pointers, so the signature transfers no
       ownership. */
    KivMasterComponent (KivCore* core, KivDisplayParemterChangedCallback* display);
    ~KivMasterComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /* The getters dereference their pointers without a check. They may be called only while the
       control exists, and a caller must not keep the reference beyond the panel's life. */
    KivKnobComponent& getPortamentoKnob() { return *portamentoKnob; }
    KivKnobComponent& getTuneKnob() { return *tuneKnob; }
    KivKnobComponent& getPitchWheelKnob() { return *pitchWheelKnob; }
    KivKnobComponent& getVolumeKnob() { return *volumeKnob; }
    KivVelocityKnobComponent& getVelocityCurve() { return *velocityCurve; }
    KivComboBox& getPortamentoModeBox() { return *portamentoModeBox; }
    KivComboBox& getVoicesBox() { return *voicesBox; }
    /* The buttons are handed out as juce::Button, so callers do not depend on which button class
       the panel uses. */
    juce::Button& getPolyButton() { return *polyButton; }
    juce::Button& getPanicButton() { return *panicButton; }
    juce::Button& getVelocitySwitch() { return *velocitySwitch; }
    juce::Button& getOneShotSwitch() { return *oneShotSwitch; }
    juce::Button& getTimeButton() { return *timeButton; }

private:
    std::unique_ptr<KivKnobComponent> portamentoKnob, tuneKnob, pitchWheelKnob;
    std::unique_ptr<KivComboBox> portamentoModeBox, voicesBox;
    std::unique_ptr<KivTextButtonComponent> polyButton, panicButton;
    std::unique_ptr<KivLedTextButtonComponent> velocitySwitch, oneShotSwitch;
    std::unique_ptr<KivKnobComponent> volumeKnob;
    std::unique_ptr<KivVelocityKnobComponent> velocityCurve;
    std::unique_ptr<KivTextButtonComponent> timeButton;
    /* The bindings are declared after the controls. Members are destroyed in reverse order, so any
       binding still alive goes before the control it watches; keep new bindings below their
       controls. */
    std::array<std::unique_ptr<KivSliderAttachment>, 3> knobAttachments;
    std::array<std::unique_ptr<KivParameterBinding>, 2> comboAttachments;
    std::array<std::unique_ptr<KivParameterBinding>, 4> buttonAttachments;
    std::unique_ptr<KivSliderAttachment> volumeAttachment;
    std::unique_ptr<KivParameterBinding> velocityCurveAttachment, timeAttachment;
    /* A raw pointer, so nothing here keeps the core alive. */
    KivCore* core = nullptr;
    KivGraphicHelper graphicHelper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMasterComponent)
};
