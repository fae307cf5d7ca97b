/*
 * Builds and lays out the mapping editor's body and passes a change of current zone on to its
 * parts. A zone choice comes in through selectMapping or setCurrentMapping; both go through
 * takeCurrent, which updates the detail panel, waveform editor, overview and MIDI export, and then
 * have the provider renew its title. Requests to load samples or add mappings go straight to the
 * provider.
 */
#include "mapping/MappingDialogViewComponent.h"

#include "browser/IKivSelectFileOrPad.h"
#include "mapping/ISetMappingDataProvider.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"

MappingDialogViewComponent::MappingDialogViewComponent (ISetMappingDataProvider* p, int l, KivMidiKeyboardState* keys,
                                                        int octave, KivCore* c, IKivSelectFileOrPad* b)
    : keyboardState (keys), provider (p), browser (b), layer (l), core (c), waveEditor (p, &overview), overview (p),
      octaveSetting (octave)
{
    keyGrid.setOpaque (true);

    waveEditor.setName ("MappingDialogWaveComponent");

    detail = std::make_unique<MappingDialogDetailComponent> (provider, keyboardState, keyGrid, octave);
    addAndMakeVisible (*detail);

    overview.setName ("MappingDialogWaveOverviewComponent");
    addAndMakeVisible (waveEditor);
    addAndMakeVisible (overview);

    keyGrid.setRowChanged (this);
    keyGrid.setKeyboardState (getKeyboardState());
    keyGrid.setLayer (layer);
    keyGrid.setCore (core);
    // Added after the grid has its layer and core, because note callbacks can arrive on another
    // thread once it listens. A null keyboard state is allowed here.
    if (keyboardState != nullptr)
        keyboardState->addListener (&keyGrid);
    keyGrid.startTimer (MappingDialogKeyComponent::timerIntervalMs);
    keyGrid.setStripHeight (40);
    addAndMakeVisible (keyGrid);
}

MappingDialogViewComponent::~MappingDialogViewComponent()
{
    // Destroys the panel while the overview still exists; by member order alone the overview,
    // declared later, would go first.
    detail.reset();
}

// A null zone is passed on as well, and disables the panel and the overview. The overview's
// visible range goes back to 0, 0 before updateOverview, so the previous zone's range isn't
// carried over.
void MappingDialogViewComponent::takeCurrent (MappedSample* zone)
{
    current = zone;
    detail->setZone (zone);
    detail->setEnabled (zone != nullptr);
    detail->refresh();
    waveEditor.setCurrentZone (zone);
    overview.setZone (zone);
    overview.setVisibleRange (0, 0);
    overview.setEnabled (zone != nullptr);
    overview.updateOverview();
    waveEditor.getMidiExport().setMapping (zone);
}

// Unlike setCurrentMapping, this also changes the grid's selection and tells the browser. With a
// null zone the grid keeps the selection it had.
void MappingDialogViewComponent::selectMapping (MappedSample* zone)
{
    if (zone != nullptr)
        keyGrid.selectOnly ({ zone });
    keyGrid.requestRepaint();
    takeCurrent (zone);

    if (browser != nullptr)
    {
        // Stays 0 when there is no core or loader, so the browser is still given a pad.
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

// The key grid's timer is not included: it starts in the constructor and stopPartTimers leaves it
// running.
void MappingDialogViewComponent::startPartTimers()
{
    waveEditor.startTimer (MappingDialogWaveComponent::timerIntervalMs);
    detail->startTimers();
}

void MappingDialogViewComponent::stopPartTimers()
{
    waveEditor.stopTimer();
    detail->stopTimers();
}

void MappingDialogViewComponent::setLearnOn (bool on)
{
    for (auto* learn : { &detail->rootLearn, &detail->lowLearn, &detail->highLearn })
        learn->setToggleState (on, juce::dontSendNotification);
}

void MappingDialogViewComponent::resized()
{
    // Each part is placed from the bottom of the one above, so the order matters. The waveform
    // starts at 84 + 2 = 86, the overview at 406 and the grid at 446; a height of 700 leaves the
    // grid 254.
    const int w = getWidth(), h = getHeight();
    detail->setBounds (0, 0, w, detailHeight);
    waveEditor.setBounds (0, detail->getBottom() + 2, w, waveHeight);
    overview.setBounds (0, waveEditor.getBottom(), w, overviewHeight);
    keyGrid.setBounds (0, overview.getBottom(), w, h - overview.getBottom());

    // The waveform editor's eleven buttons and the overview's four, at opacity 0.7.
    waveEditor.layoutButtons();
    overview.layoutButtons();
}
