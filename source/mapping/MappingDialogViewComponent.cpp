#include "mapping/MappingDialogViewComponent.h"

#include "browser/IKivSelectFileOrPad.h"
#include "mapping/ISetMappingDataProvider.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"
#include "widgets/KivColourIds.h"

MappingDialogViewComponent::MappingDialogViewComponent (ISetMappingDataProvider* p, int l, KivMidiKeyboardState* keys,
                                                        int octave, KivCore* c, IKivSelectFileOrPad* b)
    : provider (p), layer (l), keyboardState (keys), octaveSetting (octave), core (c), browser (b), midiExport (p)
{
    setOpaque (true);
    addAndMakeVisible (midiExport);
    playPositions = createPlayPositionPool (*this);
}

MappingDialogViewComponent::~MappingDialogViewComponent()
{
    deletePlayPositionPool (playPositions);
}

void MappingDialogViewComponent::takeCurrent (MappedSample* zone)
{
    current = zone;
    midiExport.setMapping (zone);
    repaint();
}

void MappingDialogViewComponent::selectMapping (MappedSample* zone)
{
    takeCurrent (zone);
    selection.clearQuick();
    if (zone != nullptr)
    {
        selection.add (zone);
        if (browser != nullptr && core != nullptr)
            if (auto* loader = core->getAudioDataLoader())
            {
                int index = -1;
                ZoneGuard::withKeptZone (loader->getMappingStore(), layer, zone, [&] (MappedSample& z) {
                    index = loader->getMappingStore().indexOfMapping (layer, &z);
                });
                if (index >= 0)
                    browser->selectPad (layer, index);
            }
    }
    if (provider != nullptr)
        provider->updateTitle();
}

void MappingDialogViewComponent::setCurrentMapping (MappedSample* zone)
{
    takeCurrent (zone);
    if (provider != nullptr)
        provider->updateTitle();
}

void MappingDialogViewComponent::loadMappingSample (MappedSample* zone)
{
    provider->loadMappingSample (zone);
}

void MappingDialogViewComponent::loadFileIntoMapping (const juce::String& path, MappedSample* zone)
{
    provider->loadFileIntoMapping (path, zone);
}

void MappingDialogViewComponent::addMappingsFromText (const juce::String& text, int firstKey, MappedSample* target)
{
    provider->addMappingsFromText (text, firstKey, target);
}

void MappingDialogViewComponent::loadMappings (const juce::Array<MappedSample*>& zones)
{
    provider->loadMappings (zones);
}

void MappingDialogViewComponent::startPartTimers()
{
    partTimersRunning = true;
}

void MappingDialogViewComponent::stopPartTimers()
{
    partTimersRunning = false;
}

void MappingDialogViewComponent::switchLearnOff()
{
    learnOn = false;
}

void MappingDialogViewComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (KivColourIds::waveformBackgroundColourId));
}

void MappingDialogViewComponent::resized()
{
    midiExport.setBounds (getWidth() - 150, getHeight() - 30, 146, 26);
}
