#include "mapping/MappingDialogViewComponent.h"

#include "browser/IKivSelectFileOrPad.h"
#include "mapping/ISetMappingDataProvider.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"
#include "widgets/KivColourIds.h"

void MappingDialogViewComponent::PartStandIn::paint (juce::Graphics& g)
{
    g.fillAll (findColour (KivColourIds::waveformBackgroundColourId));
}

MappingDialogViewComponent::MappingDialogViewComponent (ISetMappingDataProvider* p, int l, KivMidiKeyboardState* keys,
                                                        int octave, KivCore* c, IKivSelectFileOrPad* b)
    : keyboardState (keys), provider (p), browser (b), layer (l), core (c), midiExport (p), octaveSetting (octave)
{
    keyGrid.setOpaque (true);

    waveEditor.setName ("MappingDialogWaveComponent");
    waveEditor.addAndMakeVisible (midiExport);
    // Where the drag button sits until the first layout places it.
    midiExport.setBounds (950, 475, 80, 15);
    playPositions = createPlayPositionPool (waveEditor);

    detail = std::make_unique<MappingDialogDetailComponent> (provider, keyboardState, keyGrid, octave);
    addAndMakeVisible (*detail);

    overview.setName ("MappingDialogWaveOverviewComponent");
    addAndMakeVisible (waveEditor);
    addAndMakeVisible (overview);

    keyGrid.setRowChanged (this);
    keyGrid.setKeyboardState (getKeyboardState());
    keyGrid.setLayer (layer);
    keyGrid.setCore (core);
    if (keyboardState != nullptr)
        keyboardState->addListener (&keyGrid);
    keyGrid.startTimer (MappingDialogKeyComponent::timerIntervalMs);
    keyGrid.setStripHeight (40);
    addAndMakeVisible (keyGrid);
}

MappingDialogViewComponent::~MappingDialogViewComponent()
{
    detail.reset();
    deletePlayPositionPool (playPositions);
}

void MappingDialogViewComponent::takeCurrent (MappedSample* zone)
{
    current = zone;
    detail->setZone (zone);
    detail->setEnabled (zone != nullptr);
    detail->refresh();
    waveEditor.setEnabled (zone != nullptr);
    overview.setEnabled (zone != nullptr);
    midiExport.setMapping (zone);
    waveEditor.repaint();
}

void MappingDialogViewComponent::selectMapping (MappedSample* zone)
{
    if (zone != nullptr)
        keyGrid.selectOnly ({ zone });
    keyGrid.requestRepaint();
    takeCurrent (zone);

    if (browser != nullptr)
    {
        int index = 0;
        if (core != nullptr)
            if (auto* loader = core->getAudioDataLoader())
                index = loader->getMappingStore().indexOfMapping (layer, zone);
        browser->selectPad (layer, index);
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

void MappingDialogViewComponent::setOctaveSetting (int octave)
{
    octaveSetting = octave;
    detail->fillKeyCombos (octave);
}

void MappingDialogViewComponent::startPartTimers()
{
    detail->startTimers();
}

void MappingDialogViewComponent::stopPartTimers()
{
    detail->stopTimers();
}

void MappingDialogViewComponent::setLearnOn (bool on)
{
    for (auto* learn : { &detail->rootLearn, &detail->lowLearn, &detail->highLearn })
        learn->setToggleState (on, juce::dontSendNotification);
}

void MappingDialogViewComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    detail->setBounds (0, 0, w, detailHeight);
    waveEditor.setBounds (0, detail->getBottom() + 2, w, waveHeight);
    overview.setBounds (0, waveEditor.getBottom(), w, overviewHeight);
    keyGrid.setBounds (0, overview.getBottom(), w, h - overview.getBottom());

    midiExport.setBounds (10, 10, 140, 24);
    midiExport.setAlpha (buttonAlpha);
}
