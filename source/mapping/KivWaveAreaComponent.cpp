#include "mapping/KivWaveAreaComponent.h"

#include "browser/IKivSelectFileOrPad.h"
#include "mapping/IMappingSelected.h"
#include "mapping/MappingDialog.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"
#include "widgets/KivColourIds.h"

namespace
{
constexpr int narrowContentWidth = 1010;
} // namespace

KivWaveAreaComponent::KivWaveAreaComponent (juce::Component* c, int l, KivCore* k, IKivSelectFileOrPad* pads,
                                            IMappingSelected* page)
    : content (c), core (k), layer (juce::jlimit (0, 3, l)), browserPads (pads), layerPage (page)
{
    playPositions = createPlayPositionPool (*this);
    mappingDialog = std::make_unique<MappingDialog> (content, this, core, layer, browserPads);
    setOpaque (true);
    if (core != nullptr)
        core->getAudioDataLoader()->addActionListener (this);
    startTimer (40);
}

KivWaveAreaComponent::~KivWaveAreaComponent()
{
    stopTimer();
    if (core != nullptr)
        core->getAudioDataLoader()->removeActionListener (this);
    deletePlayPositionPool (playPositions);
    if (auto* parent = mappingDialog->getParentComponent())
        parent->removeChildComponent (mappingDialog.get());
    mappingDialog.reset();
}

juce::Rectangle<int> KivWaveAreaComponent::getDialogBounds() const
{
    const int width = content != nullptr ? content->getWidth() : 0;
    const int height = content != nullptr ? content->getHeight() : 0;
    return { width <= narrowContentWidth ? 4 : 324, 33, 1004, height - 38 };
}

void KivWaveAreaComponent::resized()
{
    if (mappingDialog != nullptr)
        mappingDialog->setBounds (getDialogBounds());
}

void KivWaveAreaComponent::openMappingDialog()
{
    if (core == nullptr || content == nullptr)
        return;
    auto& store = core->getAudioDataLoader()->getMappingStore();
    const juce::ScopedLock lock (store.getLock());

    if (auto* zone = ZoneGuard::zoneAt (store, layer, currentZoneIndex))
        mappingDialog->getView().selectMapping (zone);
    core->getParamHelper()->overlayOpen = true;
    mappingDialog->refreshView (mappingDialog->getOctaveSetting());
    content->resized();
    mappingDialog->getView().startPartTimers();

    resized();
    mappingDialog->setVisible (true);
    content->addAndMakeVisible (*mappingDialog);
}

void KivWaveAreaComponent::leaveMappingDialog()
{
    if (core == nullptr)
        return;
    auto& store = core->getAudioDataLoader()->getMappingStore();
    const juce::ScopedLock lock (store.getLock());
    auto* zone = ZoneGuard::resolve (store, layer, mappingDialog->getView().getCurrentMapping());
    if (zone == nullptr || zone->loading)
        return;
    const int index = store.indexOfMapping (layer, zone);
    tellLayerPage (index);
    if (index != currentZoneIndex)
        setCurrentZoneIndex (index);
}

void KivWaveAreaComponent::tellLayerPage (int index)
{
    if (layerPage != nullptr)
        layerPage->mappingSelected (index);
}

void KivWaveAreaComponent::setCurrentZoneIndex (int index)
{
    if (core != nullptr)
    {
        const juce::ScopedLock lock (core->getAudioDataLoader()->getMappingStore().getLock());
        currentZoneIndex = index;
    }
    else
        currentZoneIndex = index;
    repaint();
}

void KivWaveAreaComponent::stepZone (int direction)
{
    if (core == nullptr)
        return;
    const int count = core->getAudioDataLoader()->getMappingLists().getNumZones (layer);
    int i = currentZoneIndex + direction;
    if (i >= count)
        i = 0;
    if (i < 0)
        i = count - 1;
    tellLayerPage (i);
    if (i != currentZoneIndex)
        setCurrentZoneIndex (i);
}

void KivWaveAreaComponent::mouseDown (const juce::MouseEvent&)
{
    openMappingDialog();
}

void KivWaveAreaComponent::visibilityChanged()
{
    if (isShowing() && browserPads != nullptr)
        browserPads->selectPad (layer, currentZoneIndex);
}

void KivWaveAreaComponent::actionListenerCallback (const juce::String&)
{
    visibilityChanged();
    if (core == nullptr)
        return;
    const int count = core->getAudioDataLoader()->getMappingLists().getNumZones (layer);
    const int i = currentZoneIndex < count ? currentZoneIndex : 0;
    tellLayerPage (i);
    if (i != currentZoneIndex)
        setCurrentZoneIndex (i);
    repaint();
}

void KivWaveAreaComponent::timerCallback()
{
    if (! isShowing() || core == nullptr)
        return;
    auto& store = core->getAudioDataLoader()->getMappingStore();
    const juce::ScopedLock lock (store.getLock());
    auto* zone = ZoneGuard::zoneAt (store, layer, currentZoneIndex);
    if (zone != nullptr && ! zone->loading)
        updatePlayPositions (playPositions.get(), zone, 0, zone->frameCount);
    else
        updatePlayPositions (playPositions.get(), nullptr, 0, 0);
}

void KivWaveAreaComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (KivColourIds::waveformBackgroundColourId));
    if (core == nullptr)
        return;

    juce::String line1, line2;
    {
        auto& store = core->getAudioDataLoader()->getMappingStore();
        const juce::ScopedLock lock (store.getLock());
        auto* zone = ZoneGuard::zoneAt (store, layer, currentZoneIndex);
        if (zone == nullptr)
            line1 = "NO MAPPING AVAILABLE";
        else if (zone->loading)
            line1 = "LOADING...", line2 = zone->url;
        else if (zone->frameCount <= 0)
        {
            if (zone->url.isNotEmpty())
                line1 = juce::File::isAbsolutePath (zone->url) ? juce::File (zone->url).getFileName() : zone->url,
                line2 = zone->statusText;
            else
                line1 = "NO SAMPLE";
        }
        else
            line1 = zone->getDisplayName();
    }
    g.setColour (findColour (KivColourIds::textColourId));
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawText (line1, getLocalBounds(), juce::Justification::centred, true);
    g.setFont (juce::Font (16.0f, juce::Font::bold));
    g.drawText (line2, getLocalBounds().withTrimmedTop (24), juce::Justification::centred, true);
}
