/*
 * Builds the master section and binds each control to a parameter of the host tree. The
 * constructor works in two stages, first creating and filling the controls and then attaching the
 * bindings, which need the finished objects. Knob bindings are given the display; the boxes, the
 * buttons and the velocity curve use plain bindings without it. resized places everything at fixed
 * positions, many of them derived from a control placed just before.
 */
#include "panels/KivMasterComponent.h"

#include "panels/KivEffectPanel.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "widgets/KivColourIds.h"

KivMasterComponent::KivMasterComponent (KivCore* kivCore, KivDisplayParemterChangedCallback* display) : core (kivCore)
{
    auto* helper = core->getParamHelper();

    portamentoKnob = std::make_unique<KivKnobComponent> (helper, "Porta", 3);
    addAndMakeVisible (*portamentoKnob);
    timeButton = std::make_unique<KivTextButtonComponent> ("TIME", false);
    addAndMakeVisible (*timeButton);
    oneShotSwitch = std::make_unique<KivLedTextButtonComponent> ("One Shot");
    addAndMakeVisible (*oneShotSwitch);

    portamentoModeBox = std::make_unique<KivComboBox>();
    // The entries get ids 1 to 3, so the selection below shows "OFF" until the binding is made.
    portamentoModeBox->addItemList ({ "OFF", "ON", "ALL" }, 1);
    portamentoModeBox->setSelectedId (1, juce::dontSendNotification);
    addAndMakeVisible (*portamentoModeBox);

    panicButton = std::make_unique<KivTextButtonComponent> ("PANIC", true);
    addAndMakeVisible (*panicButton);
    polyButton = std::make_unique<KivTextButtonComponent> ("POLY", false);
    addAndMakeVisible (*polyButton);
    velocitySwitch = std::make_unique<KivLedTextButtonComponent> ("Velocity");
    addAndMakeVisible (*velocitySwitch);

    voicesBox = std::make_unique<KivComboBox>();
    // The item id is the voice count itself, so selecting id 6 below shows "6 Voices".
    for (int voices = 1; voices <= 12; ++voices)
        voicesBox->addItem (juce::String (voices) + " Voices", voices);
    voicesBox->setSelectedId (6, juce::dontSendNotification);
    addAndMakeVisible (*voicesBox);

    tuneKnob = std::make_unique<KivKnobComponent> (helper, "Tune", 164);
    tuneKnob->bipolar = true;
    addAndMakeVisible (*tuneKnob);

    // No ParamHelper: the pitch-wheel range and the curve never become matrix targets.
    pitchWheelKnob = std::make_unique<KivKnobComponent> (nullptr, "P-Wheel", 0);
    // Set before its binding, which replaces it with the parameter's default:
    // a double-click returns the bend range to the instrument's usual one.
    effectpanel::resetToMiddle (*pitchWheelKnob);
    addAndMakeVisible (*pitchWheelKnob);

    volumeKnob = std::make_unique<KivKnobComponent> (helper, "Volume", 1);
    addAndMakeVisible (*volumeKnob);

    velocityCurve = std::make_unique<KivVelocityKnobComponent>();
    velocityCurve->setup ({}, 0);
    // Set on this control alone; the knobs of this panel keep their own setting.
    velocityCurve->hideValueOnHover = true;
    addAndMakeVisible (*velocityCurve);

    // From here on the controls are dereferenced, so a new one has to be created above this point.
    auto& tree = core->getParams()->getHostTree();
    knobAttachments[0] = std::make_unique<KivSliderAttachment> (tree, "portamentointensity", *portamentoKnob, display);
    knobAttachments[1] = std::make_unique<KivSliderAttachment> (tree, "mastertune", *tuneKnob, display);
    knobAttachments[2] = std::make_unique<KivSliderAttachment> (tree, "globalpitchbendrange", *pitchWheelKnob, display);
    comboAttachments[0] = std::make_unique<KivParameterBinding> (tree, "portamentomode", *portamentoModeBox);
    comboAttachments[1] = std::make_unique<KivParameterBinding> (tree, "numvoices", *voicesBox);
    buttonAttachments[0] = std::make_unique<KivParameterBinding> (tree, "polymode", *polyButton);
    buttonAttachments[1] = std::make_unique<KivParameterBinding> (tree, "panic", *panicButton);
    buttonAttachments[2] = std::make_unique<KivParameterBinding> (tree, "globalvelocity", *velocitySwitch);
    buttonAttachments[3] = std::make_unique<KivParameterBinding> (tree, "oneshot", *oneShotSwitch);
    volumeAttachment = std::make_unique<KivSliderAttachment> (tree, "volume", *volumeKnob, display);
    // The curve shows nothing on the display: a plain binding.
    velocityCurveAttachment = std::make_unique<KivParameterBinding> (tree, "velocitycurve", *velocityCurve);
    timeAttachment = std::make_unique<KivParameterBinding> (tree, "portamentotime", *timeButton);

    // Set after the bindings, the opposite of the pitch wheel above, so for these two the middle
    // of the travel replaces the parameter's default as the double-click value.
    effectpanel::resetToMiddle (*tuneKnob);
    effectpanel::resetToMiddle (*volumeKnob);
}

// Resets each binding by hand, so that the order of destruction does not depend on the order in
// which the members are declared.
KivMasterComponent::~KivMasterComponent()
{
    // Bindings before the controls they watch.
    timeAttachment.reset();
    velocityCurveAttachment.reset();
    volumeAttachment.reset();
    for (auto& a : buttonAttachments)
        a.reset();
    for (auto& a : comboAttachments)
        a.reset();
    for (auto& a : knobAttachments)
        a.reset();
}

void KivMasterComponent::paint (juce::Graphics& g)
{
    graphicHelper.drawSectionPanel (g, "MASTER", 0, getWidth(), getHeight(), 116, findColour (KivColourIds::borderColourId));
}

// The order of the calls matters, since later lines read the bounds set by earlier ones: the
// voices box has to be placed before the poly button and the one-shot switch, and the velocity
// switch before the curve, the pitch wheel and the tune knob. The panel's own size is not used.
void KivMasterComponent::resized()
{
    portamentoKnob->setBounds (12, 40, 60, 58);
    // The left column stacks downwards: the knob ends at 98, the mode box covers 118 to 144 and
    // the time button starts at 146.
    portamentoModeBox->setBounds (12, portamentoKnob->getBottom() + 20, 60, 26);
    timeButton->setBounds (12, portamentoModeBox->getBottom() + 2, 60, 26);
    // The middle column starts at 72 + 20 = 92, and the voices box, the poly button and the
    // one-shot switch take their x from this button.
    panicButton->setBounds (portamentoKnob->getRight() + 20, 40, 80, 54);
    voicesBox->setBounds (panicButton->getX(), 118, 80, 26);
    polyButton->setBounds (panicButton->getX(), voicesBox->getBottom() + 2, 80, 26);
    // The third column starts at 172 + 20 = 192, counted from the right edge of the poly button.
    // Its two lower controls sit level with the voices box and the poly button, at y 118 and 146.
    velocitySwitch->setBounds (polyButton->getRight() + 20, 118, 72, 26);
    velocityCurve->setBounds (velocitySwitch->getX(), 146, 72, 26);
    // Placed upwards from the voices box: its top is at 118 - 26 = 92, so it ends where the box
    // begins.
    oneShotSwitch->setBounds (panicButton->getX(), voicesBox->getY() - 26, 72, 26);
    pitchWheelKnob->setBounds (velocitySwitch->getX(), 40, 60, 58);
    tuneKnob->setBounds (velocitySwitch->getRight() + 26, 40, 60, 58);
    volumeKnob->labelOffsetY = -7;
    // The volume knob is 84 wide against 60 for the tune knob, and starting 12 further left puts
    // both on the same centre: 290 + 30 and 278 + 42 are both 320.
    volumeKnob->setBounds (tuneKnob->getX() - 12, tuneKnob->getBottom() + 4, 84, 77);
}
