#include "panels/KivMasterComponent.h"

KivMasterComponent::~KivMasterComponent() = default;

void KivMasterComponent::init (KivCore* kivCore, KivDisplayParemterChangedCallback* display)
{
    core = kivCore;
    juce::ignoreUnused (display);
}
