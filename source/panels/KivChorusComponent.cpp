#include "panels/KivChorusComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivChorusComponent::KivChorusComponent (KivCore* core, KivDisplayParemterChangedCallback* lcd)
{
    bindTo (core->getParams()->getHostTree(), core->getParamHelper(), lcd);
    onButton = &addButton ("On", "chorusenabled");
    onButton->onStateChange = [this] { updateDimming(); };
    addButton ("Chorus I", "chorusone");
    addButton ("Chorus II", "chorustwo");
    updateDimming();
}

KivChorusComponent::~KivChorusComponent() = default;

void KivChorusComponent::updateDimming()
{
    // The page's settings are dimmed while its effect is off.
    const bool on = onButton != nullptr && onButton->getToggleState();
    for (auto& c : getControls())
        if (c.get() != onButton)
            c->setAlpha (on ? 1.0f : 0.2f);
}
