#include "panels/KivPerformanceComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivPerformanceComponent::KivPerformanceComponent (KivCore* core, KivDisplayParemterChangedCallback* lcd)
{
    bindTo (core->getParams()->getHostTree(), core->getParamHelper(), lcd);
    addKnob ("P 1", 166, "parammodmatrix0");
    addKnob ("P 2", 167, "parammodmatrix1");
    addKnob ("P 3", 168, "parammodmatrix2");
    addKnob ("P 4", 169, "parammodmatrix3");
}

KivPerformanceComponent::~KivPerformanceComponent() = default;
