#include "panels/KivVintageComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivVintageComponent::KivVintageComponent (KivCore* core, ParamHelper* helper, KivDisplayParemterChangedCallback* lcd)
{
    bindTo (core->getParams()->getHostTree(), helper, lcd);
    addKnob ("Bits", 52, "samplebits");
    addKnob ("Bias", 165, "sampleasymemuii");
    addKnob ("SR", 53, "samplesamplerate");
    addKnob ("Level", 57, "sampledacvolume");
    addKnob ("Jitter", 24, "samplejitter");
    addKnob ("ADC Q", 180, "sampleadcq");
    addKnob ("DAC Q", 181, "sampledacq");
    addButton ("NO FILTER", "samplefilteroff");
    addKnob ("Hiss", 55, "samplehiss");
    addKnob ("Sat", 56, "samplesaturation");
    modelBox = &addCombo ({ "Model 1", "Model 2", "Model 3", "Model 4", "Model 5", "Model 6", "Model 7", "Model 8" },
                          "sampleresamplermode");
}

KivVintageComponent::~KivVintageComponent() = default;
