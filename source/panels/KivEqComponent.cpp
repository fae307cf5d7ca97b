#include "panels/KivEqComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivEqComponent::KivEqComponent (KivCore* core, KivDisplayParemterChangedCallback* lcd)
{
    bindTo (core->getParams()->getHostTree(), core->getParamHelper(), lcd);
    onButton = &addButton ("On", "effecteq1enabled");
    onButton->onStateChange = [this] { updateDimming(); };
    addKnob ("Amount", 145, "effecteq1amount");
    addKnob ("Freq", 144, "effecteq1freq");
    addKnob ("Q", 146, "effecteq1q");
    addKnob ("HP 12dB", 183, "effecteqhp");
    updateDimming();
}

KivEqComponent::~KivEqComponent() = default;

void KivEqComponent::updateDimming()
{
    // The page's settings are dimmed while its effect is off.
    const bool on = onButton != nullptr && onButton->getToggleState();
    for (auto& c : getControls())
        if (c.get() != onButton)
            c->setAlpha (on ? 1.0f : 0.2f);
}
