/*
 * Builds the delay page from a table of knobs and ties every control to a parameter. The
 * constructor creates the knobs first and their bindings second, both by walking knobRows, so one
 * index serves the table, the knobs and the bindings. Afterwards the page only reacts: a click on
 * onButton dims or lights the other controls, and resized lays them out in an order of its own.
 */
#include "panels/KivDelayComponent.h"

#include "panels/KivEffectPanel.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

namespace
{
// One knob: its label, the index handed to KivKnobComponent and the id of the parameter it is
// bound to.
struct KnobRow
{
    const char* name;
    int index;
    const char* parameterId;
};

// In the order of KivDelayComponent::Knob.
const KnobRow knobRows[] { { "Wet", 155, "effectdelayamount" },    { "Time", 156, "effectdelaytime" },
                           { "Offset", 157, "effectdelaytimespread" }, { "Spread", 158, "effectdelayspread" },
                           { "Depth", 159, "effectdelaydepth" },    { "Rate", 160, "effectdelayrate" },
                           { "Fdb", 161, "effectdelayfeedback" },   { "Low", 162, "effectdelaylow" },
                           { "High", 163, "effectdelayhigh" } };
} // namespace

KivDelayComponent::KivDelayComponent (KivCore* kivCore, KivDisplayParemterChangedCallback* display) : core (kivCore)
{
    onButton.addListener (this);
    addAndMakeVisible (onButton);
    addAndMakeVisible (syncButton);

    auto* helper = core->getParamHelper();
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        knobs[i] = std::make_unique<KivKnobComponent> (helper, knobRows[i].name, knobRows[i].index);
        addAndMakeVisible (*knobs[i]);
    }
    knobs[offset]->bipolar = true;

    auto& tree = core->getParams()->getHostTree();
    buttonAttachments[0] = std::make_unique<KivParameterBinding> (tree, "effectdelayon", onButton);
    buttonAttachments[1] = std::make_unique<KivParameterBinding> (tree, "effectdelaysync", syncButton);
    for (size_t i = 0; i < knobs.size(); ++i)
        knobAttachments[i] = std::make_unique<KivSliderAttachment> (tree, knobRows[i].parameterId, *knobs[i], display);
    // Has to follow the slider binding, which sets the double-click value to the parameter's
    // default and would overwrite the middle set here.
    effectpanel::resetToMiddle (*knobs[offset]);
}

KivDelayComponent::~KivDelayComponent()
{
    onButton.removeListener (this);
    for (auto& a : knobAttachments)
        a.reset();
    for (auto& a : buttonAttachments)
        a.reset();
}

void KivDelayComponent::buttonClicked (juce::Button*)
{
    // The state is read from the switch itself, so the argument does not matter.
    const bool on = onButton.getToggleState();
    effectpanel::dim ({ &syncButton }, on);
    for (auto& knob : knobs)
        effectpanel::dim ({ knob.get() }, on);
}

void KivDelayComponent::paint (juce::Graphics& g)
{
    effectpanel::paintPage (*this, graphicHelper, g);
}

void KivDelayComponent::resized()
{
    const int y = effectpanel::knobRowY (getHeight());
    onButton.setBounds (18, 10, 60, 26);
    syncButton.setBounds (72, 10, 60, 26);

    // Left to right: Wet, Time, Offset | Spread, Depth, Rate, Fdb, High, Low.
    const Knob order[] { wet, time, offset, spread, depth, rate, feedback, high, low };
    int x = syncButton.getRight() - 16;
    for (auto k : order)
    {
        knobs[(size_t) k]->setBounds (x, y, 60, 58);
        // Neighbours overlap by 8 pixels, except for a gap of 2 after offset that splits the row
        // into two groups. The sync button ends at 132, so wet starts at 116, time at 168, offset
        // at 220 and spread at 282.
        x = knobs[(size_t) k]->getRight() + (k == offset ? 2 : -8);
    }
}
