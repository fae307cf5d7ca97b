#include "mapping/KivWaveAreaComponent.h"

KivWaveAreaComponent::KivWaveAreaComponent (int l) : layer (l) {}

KivWaveAreaComponent::~KivWaveAreaComponent() = default;

void KivWaveAreaComponent::openMappingDialog()
{
    ++openCount;
}
