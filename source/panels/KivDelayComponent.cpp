#include "panels/KivDelayComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivDelayComponent::KivDelayComponent (KivCore* core, KivDisplayParemterChangedCallback* lcd)
{
    bindTo (core->getParams()->getHostTree(), core->getParamHelper(), lcd);
    onButton = &addButton ("On", "effectdelayon");
    onButton->onStateChange = [this] { updateDimming(); };
    addButton ("SYNC", "effectdelaysync");
    addKnob ("Wet", 155, "effectdelayamount");
    addKnob ("Time", 156, "effectdelaytime");
    addKnob ("Offset", 157, "effectdelaytimespread");
    addKnob ("Spread", 158, "effectdelayspread");
    addKnob ("Depth", 159, "effectdelaydepth");
    addKnob ("Rate", 160, "effectdelayrate");
    addKnob ("Fdb", 161, "effectdelayfeedback");
    addKnob ("Low", 162, "effectdelaylow");
    addKnob ("High", 163, "effectdelayhigh");
    updateDimming();
}

KivDelayComponent::~KivDelayComponent() = default;

void KivDelayComponent::updateDimming()
{
    // The page's settings are dimmed while its effect is off.
    const bool on = onButton != nullptr && onButton->getToggleState();
    for (auto& c : getControls())
        if (c.get() != onButton)
            c->setAlpha (on ? 1.0f : 0.2f);
}
