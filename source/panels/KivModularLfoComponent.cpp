#include "panels/KivModularLfoComponent.h"

KivModularLfoComponent::KivModularLfoComponent (int index, IPresetSelectorInterface& presetSelector, KivDisplayParemterChangedCallback* display)
{
    juce::ignoreUnused (index, presetSelector, display);
    
}

KivModularLfoComponent::~KivModularLfoComponent() = default;
