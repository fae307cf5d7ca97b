#include "panels/KivReverbComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivReverbComponent::KivReverbComponent (KivCore* core, KivDisplayParemterChangedCallback* lcd)
{
    bindTo (core->getParams()->getHostTree(), core->getParamHelper(), lcd);
    onButton = &addButton ("On", "effectreverbon");
    onButton->onStateChange = [this] { updateDimming(); };
    addKnob ("Wet", 148, "effectreverbamount");
    addKnob ("Delay", 149, "effectreverbdelay");
    addKnob ("Size", 150, "effectreverbsize");
    addKnob ("High", 152, "effectreverbhigh");
    addKnob ("Low", 151, "effectreverblow");
    updateDimming();
}

KivReverbComponent::~KivReverbComponent() = default;

void KivReverbComponent::updateDimming()
{
    // The page's settings are dimmed while its effect is off.
    const bool on = onButton != nullptr && onButton->getToggleState();
    for (auto& c : getControls())
        if (c.get() != onButton)
            c->setAlpha (on ? 1.0f : 0.2f);
}
