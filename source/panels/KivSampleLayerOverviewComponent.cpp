#include "panels/KivSampleLayerOverviewComponent.h"

#include "state/SfzImporter.h"

KivSampleLayerOverviewComponent::KivSampleLayerOverviewComponent (int l, KivCore& core, KivDisplayParemterChangedCallback* display,
                                                                  juce::Button::Listener* listener)
    : layer (l)
{
    juce::ignoreUnused (core, display, listener);
    setName ("layer strip " + juce::String::charToString ((juce::juce_wchar) ('A' + l)));
}

KivSampleLayerOverviewComponent::~KivSampleLayerOverviewComponent() = default;

bool KivSampleLayerOverviewComponent::loadSfzIntoLayer (IPresetSelectorInterface& presetSelector, const juce::String& path, int l)
{
    SfzImporter importer;
    return importer.importFile (path, presetSelector, l).wasOk();
}
