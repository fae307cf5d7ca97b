#include "panels/KivMatrixComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivMatrixComponent::KivMatrixComponent (KivCore* core, juce::Component* editor, KivDisplayParemterChangedCallback* display)
{
    juce::ignoreUnused (editor);
    bindTo (core->getParams()->getHostTree(), core->getParamHelper(), display);
    for (int row = 0; row < 10; ++row)
        addKnob ("Amount", 170 + row, row == 0 ? juce::String ("mod_amount_index_start")
                                                 : "mod_amount_index_start_" + juce::String (row));
}

KivMatrixComponent::~KivMatrixComponent() = default;
