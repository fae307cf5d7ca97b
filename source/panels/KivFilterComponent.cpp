#include "panels/KivFilterComponent.h"

#include "processor/KivCore.h"
#include "processor/Params.h"

KivFilterComponent::~KivFilterComponent() = default;

juce::StringArray KivFilterComponent::getFilterTypeNames()
{
    return { "LP 4P", "LP 2P", "LP 1P", "LP 4PN", "LP 3PN", "LP 2PN", "LP 1PN",
             "HP 2PN", "HP 3PN", "BP 4PN", "Notch 2P", "All Pass", "BW 6P" };
}

void KivFilterComponent::setup (KivCore* kivCore, int parameterIndexOffset, KivDisplayParemterChangedCallback* lcd)
{
    core = kivCore;
    indexOffset = parameterIndexOffset;
    bindTo (core->getParams()->getHostTree(), core->getParamHelper(), lcd);
    addKnob ("Cutoff", 7 + indexOffset, "filtercutoff");
    addKnob ("Reso", 8 + indexOffset, "filterresonance");
    addKnob ("Key", 10 + indexOffset, "filterkeyboardvalue");
    addKnob ("Env 2", 11 + indexOffset, "filterenvelope");
    auto& box = addCombo (getFilterTypeNames(), "filtermode");
    if (box.getSelectedId() == 0)
        box.setSelectedId (1, juce::dontSendNotification);
    addButton ("A", "filterlayera");
    addButton ("B", "filterlayerb");
    addButton ("C", "filterlayerc");
    addButton ("D", "filterlayerd");
}
