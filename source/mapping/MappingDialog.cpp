#include "mapping/MappingDialog.h"

#include "browser/IKivSelectFileOrPad.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "mapping/DroppedRegions.h"
#include "mapping/ILeaveMappingDialogCallback.h"
#include "mapping/SliceMidiFile.h"
#include "mapping/ZeroCrossing.h"
#include "params/EngineIndex.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "samples/AuditionPlayer.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/ZoneGuard.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivNoteNames.h"

namespace
{
const char* const layerLetters[] { "A", "B", "C", "D" };
const char* const builtInNames[] { "Saw", "Rect", "Pulse", "Sine", "Noise" };
} // namespace

MappingDialog::MappingDialog (juce::Component* o, ILeaveMappingDialogCallback* leave, KivCore* c, int l,
                              IKivSelectFileOrPad* b)
    : owner (o), leaveCallback (leave), core (c), layer (juce::jlimit (0, 3, l)), browser (b)
{
    midiExportFolder = juce::File::getSpecialLocation (juce::File::tempDirectory);

    for (int i = 0; i < 4; ++i)
        layerButtons[(size_t) i] = std::make_unique<KivTextButtonComponent> (layerLetters[i], i != layer);

    previousButton.setup (true);
    nextButton.setup (false);
    saveUtility = std::make_unique<SaveSampleUtility> (core, layer, owner);
    saveUtility->onFailure = [this] (const juce::String& message) { InfoDialog::showInEditorOf (owner, message); };

    for (auto* button : std::initializer_list<juce::Button*> { &backButton, &addButton, &copyButton, &deleteButton,
                                                               layerButtons[0].get(), layerButtons[1].get(),
                                                               layerButtons[2].get(), layerButtons[3].get(),
                                                               &romButton, &previousButton, &nextButton, &browserButton })
    {
        addAndMakeVisible (button);
        button->addListener (this);
    }
    // The own layer's letter shows where the user is and takes no clicks.
    layerButtons[(size_t) layer]->setInterceptsMouseClicks (false, true);
    layerButtons[(size_t) layer]->setToggleState (true, juce::dontSendNotification);

    view = std::make_unique<MappingDialogViewComponent> (this, layer, core != nullptr ? &core->keyboardState : nullptr,
                                                         getOctaveSetting(), core, browser);
    addAndMakeVisible (*view);

    setOpaque (true);
    midiMapSelect = false;

    if (core != nullptr)
    {
        core->keyboardState.addListener (this);
        // A refresh reads the layer as it is now, whatever the message said:
        // of a run of loads the dialog needs to hear only the last.
        loader().addActionListener (this, BatchedActionBroadcaster::Delivery::latestOnly);
    }
}

MappingDialog::~MappingDialog()
{
    selectPoll.stopTimer();
    stopTimer();
    if (core != nullptr)
    {
        core->keyboardState.removeListener (this);
        loader().removeActionListener (this);
    }
}

KivAudioDataLoader& MappingDialog::loader() const
{
    return *core->getAudioDataLoader();
}

MappingStore& MappingDialog::store() const
{
    return loader().getMappingStore();
}

MappedSample* MappingDialog::currentZone() const
{
    return ZoneGuard::resolve (store(), layer, view->getCurrentMapping());
}

int MappingDialog::getOctaveSetting() const
{
    return KivNoteNames::octaveSetting (core != nullptr ? core->getProperties() : nullptr);
}

//==============================================================================
void MappingDialog::paint (juce::Graphics& g)
{
    g.setColour (findColour (KivColourIds::backgroundColourId));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    juce::AttributedString text;
    text.setJustification (juce::Justification::centredLeft);
    text.append (title, KivGraphicHelper::getFont (14.0f, juce::Font::plain, "Verdana"),
                 findColour (KivColourIds::textColourId));
    text.draw (g, getTitleArea().toFloat());
}

void MappingDialog::resized()
{
    const int w = getWidth();
    constexpr int y = 4, h = 26;
    backButton.setBounds (w - 105, y, 100, h);
    deleteButton.setBounds (backButton.getX() - 102, y, 100, h);
    addButton.setBounds (deleteButton.getX() - 102, y, 100, h);
    copyButton.setBounds (addButton.getX() - 102, y, 100, h);
    int x = copyButton.getX();
    for (int i = 3; i >= 0; --i)
    {
        x -= 27;
        layerButtons[(size_t) i]->setBounds (x, y, 25, h);
    }
    previousButton.setBounds (0, y, 23, h);
    nextButton.setBounds (previousButton.getRight() + 4, y, 23, h);
    romButton.setBounds (nextButton.getRight() + 4, y, 50, h);
    browserButton.setBounds (romButton.getRight() + 4, y, 50, h);
    view->setBounds (4, 34, w - 8, getHeight() - 36);
}

//==============================================================================
void MappingDialog::buttonClicked (juce::Button* button)
{
    // Momentary buttons report a press twice (on, then off): act on the press.
    if (! button->getToggleState() || core == nullptr)
        return;

    if (button == &backButton)
    {
        closeDialog();
        return;
    }
    if (button == &addButton)
    {
        addZone();
        return;
    }
    if (button == &romButton)
    {
        showRomMenu();
        return;
    }
    for (int i = 0; i < 4; ++i)
        if (button == layerButtons[(size_t) i].get())
        {
            if (i != layer)
                switchToLayer (i);
            return;
        }

    MappedSample* zone = nullptr;
    juce::File file;
    {
        const juce::ScopedLock lock (store().getLock());
        zone = currentZone();
        if (zone != nullptr && zone->isromsample == 0 && juce::File::isAbsolutePath (zone->url))
            file = juce::File (zone->url);
    }
    if (zone == nullptr)
        return;

    if (button == &copyButton)
        duplicateMappingToNextKey (*zone);
    else if (button == &deleteButton)
        deleteMappings (view->getSelectedMappings());
    else if (button == &previousButton)
        stepMappingSample (zone, -1);
    else if (button == &nextButton)
        stepMappingSample (zone, 1);
    else if (button == &browserButton)
    {
        if (browser != nullptr && file != juce::File())
            browser->selectFile (file);
    }
}

void MappingDialog::closeDialog()
{
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    if (core != nullptr)
        core->getParamHelper()->overlayOpen = false;
    if (leaveCallback != nullptr)
        leaveCallback->leaveMappingDialog();
    view->stopPartTimers();
    view->switchLearnOff();
    if (core != nullptr)
        if (auto* player = core->getAuditionPlayer())
            player->stop();
    backButton.setToggleState (false, juce::dontSendNotification);
}

void MappingDialog::switchToLayer (int otherLayer)
{
    // The other layer's editor takes this one's place: this one leaves first,
    // so that closing that one does not uncover this one.
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    if (leaveCallback != nullptr)
        leaveCallback->leaveMappingDialog();
    view->stopPartTimers();
    view->switchLearnOff();
    // The release may never reach a button whose dialog has left the screen.
    layerButtons[(size_t) otherLayer]->setToggleState (false, juce::dontSendNotification);
    loader().sendActionMessage (layerLetters[otherLayer]);
}

void MappingDialog::addZone()
{
    auto& l = loader();
    l.setLoading (true, true);
    const int highest = store().getHighestKey (layer);
    auto* zone = l.addMappedSample (layer);
    {
        const juce::ScopedLock lock (store().getLock());
        if (highest >= 1 && highest <= 126)
            zone->lowkey = zone->highkey = zone->rootkey = highest + 1;
        else
        {
            zone->lowkey = 24;
            zone->highkey = 96;
        }
    }
    view->selectMapping (zone);
    core->getParamHelper()->overlayOpen = true;
    refreshView (getOctaveSetting());
    if (owner != nullptr)
    {
        owner->resized();
        owner->repaint();
    }
    l.setLoading (false, false);
}

void MappingDialog::showRomMenu()
{
    juce::PopupMenu menu;
    for (int i = 0; i < 5; ++i)
        menu.addItem (i + 1, builtInNames[i]);

    juce::Component::SafePointer<MappingDialog> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&romButton), [self] (int result) {
        if (self == nullptr || result < 1 || result > 5)
            return;
        MappedSample* zone = nullptr;
        {
            const juce::ScopedLock lock (self->store().getLock());
            zone = self->currentZone();
        }
        if (zone != nullptr)
            self->replaceMappingSample (builtInNames[result - 1], zone);
    });
}

//==============================================================================
void MappingDialog::handleNoteOn (KivMidiKeyboardState*, int, int note, float velocity)
{
    if (! midiMapSelect.load (std::memory_order_relaxed) || core == nullptr)
        return;
    // Heard before any voice starts the note: the layer's start count tells
    // the timer which start came after.
    const int transpose = core->getParamHelper()->layerTranspose (layer);
    requestedStartCount.store (startedKeys().latest (layer).count, std::memory_order_relaxed);
    requestedNote.store (juce::jlimit (0, 127, note), std::memory_order_relaxed);
    requestedKey.store (juce::jlimit (0, 127, note + transpose), std::memory_order_relaxed);
    requestedVelocity.store (juce::jlimit (0, 127, (int) (velocity * 127.0f)), std::memory_order_relaxed);
    requestRaised.store (true, std::memory_order_release);
}

const StartedLayerKeys& MappingDialog::startedKeys() const
{
    return core->getSynthEngine()->getVoiceController().getStartedLayerKeys();
}

void MappingDialog::takeSelectRequest()
{
    if (! requestRaised.exchange (false, std::memory_order_acquire))
        return;
    selectNote = requestedNote.load (std::memory_order_relaxed);
    selectKey = requestedKey.load (std::memory_order_relaxed);
    selectVelocity = requestedVelocity.load (std::memory_order_relaxed);
    selectStartCount = requestedStartCount.load (std::memory_order_relaxed);
    selectPending = true;
    // A newer note replaces the pending one and restarts the delay.
    startTimer (selectDelayMs);
}

void MappingDialog::timerCallback()
{
    stopTimer();
    if (! selectPending || core == nullptr)
        return;
    selectPending = false;

    // The key the layer's voice looked its zone up with (its matrix offset
    // on the transpose included), once a voice has started the note; else
    // (a legato note, audio not running) the transpose setting's key.
    int key = selectKey;
    const auto start = startedKeys().latest (layer);
    if (start.count != selectStartCount && start.note == selectNote)
        key = start.key;

    MappedSample* zone = nullptr;
    {
        const juce::ScopedLock lock (store().getLock());
        zone = store().findZone (layer, key, selectVelocity);
        if (zone == store().defaultZone.get() || zone == view->getCurrentMapping())
            return;
    }
    view->selectMapping (zone);
    updateTitle();
}

void MappingDialog::setMidiMapSelect (bool on)
{
    midiMapSelect = on;
    if (on)
        selectPoll.startTimer (selectPollMs);
    else
    {
        selectPoll.stopTimer();
        requestRaised = false;
    }
}

void MappingDialog::actionListenerCallback (const juce::String&)
{
    if (! isShowing() || core == nullptr)
        return;
    view->getWaveEditor().redrawWhole();
    refreshAfterChange();
    updateTitle();
}

void MappingDialog::refreshAfterChange()
{
    core->getParamHelper()->overlayOpen = true;
    refreshView (getOctaveSetting());
    if (owner != nullptr)
        owner->resized();
}

void MappingDialog::refreshView (int octaveSetting)
{
    view->setOctaveSetting (octaveSetting);
    MappedSample* zone = nullptr;
    if (core != nullptr)
    {
        const juce::ScopedLock lock (store().getLock());
        // The current zone is only compared here: it may have gone meanwhile.
        const int index = store().indexOfMapping (layer, view->getCurrentMapping());
        zone = ZoneGuard::zoneAt (store(), layer, index);
    }
    // While the current zone is still there, the zones chosen with it stay
    // chosen: a message of the loader (a sample that landed, in any layer)
    // must not narrow a choice that DELETE or a drag is about to act on.
    const auto chosen = zone != nullptr && zone == view->getCurrentMapping() ? view->getSelectedMappings()
                                                                             : juce::Array<MappedSample*>();
    view->selectMapping (zone);
    if (chosen.size() > 1 && chosen.contains (zone))
        view->setSelectedMappings (chosen);
}

//==============================================================================
void MappingDialog::reloadMappingSample (MappedSample* zone)
{
    ZoneGuard::withKeptZone (store(), layer, zone, [this] (MappedSample& z) { loader().loadSampleOrRom (z.url, &z, true); });
    loader().sendActionMessage (loader().previewText);
}

void MappingDialog::saveMappingSampleAs (MappedSample& zone)
{
    ZoneGuard::withKeptZone (store(), layer, &zone, [this] (MappedSample& z) { saveUtility->save (z); });
}

void MappingDialog::loadMappingSample (MappedSample* zone)
{
    reloadMappingSample (zone);
}

void MappingDialog::loadFileIntoMapping (const juce::String& path, MappedSample* zone)
{
    if (path.trim().isEmpty())
        return;
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path)
                                                        : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    ZoneGuard::withKeptZone (store(), layer, zone, [&] (MappedSample& z) { loader().loadSample (file, &z, true); });
    loader().sendActionMessage (loader().previewText);
}

void MappingDialog::addMappingsFromText (const juce::String& text, int firstKey, MappedSample* target)
{
    const auto added = addMappingsFromDroppedText (loader(), layer, text, firstKey, target);
    if (added.failed())
        InfoDialog::showInEditorOf (this, added.getErrorMessage());
}

void MappingDialog::loadMappings (const juce::Array<MappedSample*>& zones)
{
    for (int i = zones.size(); --i >= 0;)
        ZoneGuard::withKeptZone (store(), layer, zones[i], [this] (MappedSample& z) { loader().loadSampleOrRom (z.url, &z, true); });
}

void MappingDialog::replaceMappingSample (const juce::String& builtInName, MappedSample* zone)
{
    if (! store().builtInWaveformNames.contains (builtInName))
        return;
    ZoneGuard::withKeptZone (store(), layer, zone, [&] (MappedSample& z) {
        z.isromsample = 1;
        loader().loadSampleOrRom (builtInName, &z, true);
    });
}

void MappingDialog::deleteMapping (MappedSample* zone)
{
    if (zone == nullptr)
    {
        // Nothing to delete: the voices are reset all the same.
        loader().setLoading (true, true);
        loader().setLoading (false, false);
        return;
    }
    deleteMappings ({ zone });
}

void MappingDialog::deleteMappings (const juce::Array<MappedSample*>& zones)
{
    if (zones.isEmpty())
        return;

    // A queued or running load writes into its zone: the zones go in turn
    // behind the loads already queued, and the editor does not wait for them.
    auto& l = loader();
    const auto chosen = l.holdZones (KivAudioDataLoader::ZoneSet (zones.begin(), zones.end()));
    const int target = layer;
    juce::Component::SafePointer<MappingDialog> dialog (this);
    l.queueEdit ([&l, chosen, target, dialog] (bool turnWasLost) {
        if (! turnWasLost)
            l.deleteZones (target, [&chosen] (const MappedSample& z) { return chosen->count (&z) != 0; });
        else if (dialog != nullptr)
        {
            // What replaced the layer meanwhile may have made new zones where
            // the chosen ones were: a pointer no longer tells which to delete.
            bool anyLeft = false;
            {
                const juce::ScopedLock lock (l.getMappingStore().getLock());
                for (auto* z : *chosen)
                    anyLeft = anyLeft || ZoneGuard::resolve (l.getMappingStore(), target, z) != nullptr;
            }
            if (anyLeft)
                InfoDialog::showInEditorOf (dialog.getComponent(), deleteNotMadeMessage);
        }
        if (dialog != nullptr)
            dialog->refreshAfterChange();
    });
}

void MappingDialog::stepMappingSample (MappedSample* zone, int direction)
{
    ZoneGuard::withKeptZone (store(), layer, zone, [&] (MappedSample& z) { loader().stepMappingSample (&z, direction < 0 ? -1 : 1); });
}

void MappingDialog::updateTitle()
{
    juce::String newTitle;
    if (core != nullptr)
        ZoneGuard::withKeptZone (store(), layer, view->getCurrentMapping(), [&] (MappedSample& z) { newTitle = z.getDisplayName(); });
    // Asked at every change of the current zone, each step of a drag
    // included: the title's strip alone is painted again, and only when it
    // changed (the whole editor at a large screen's size costs tens of ms).
    if (newTitle == title)
        return;
    title = newTitle;
    repaint (getTitleArea());
}

juce::Rectangle<int> MappingDialog::getTitleArea() const
{
    return { browserButton.getRight() + 4, 4, 300, 26 };
}

//==============================================================================
MappedSample* MappingDialog::duplicateMappingToNextKey (MappedSample& zone)
{
    return duplicate (zone, true);
}

MappedSample* MappingDialog::duplicate (MappedSample& source, bool queueLoad,
                                       const std::function<void (MappedSample&, MappedSample&)>& shape)
{
    auto& l = loader();
    l.setLoading (true, true);
    MappedSample* copy = nullptr;
    {
        const juce::ScopedLock lock (store().getLock());
        if (auto* zone = ZoneGuard::resolve (store(), layer, &source))
        {
            copy = l.getMappingLists().addMappedSample (layer);
            copy->copySettingsFrom (*zone);
            int key = zone->highkey;
            if (key > 126)
            {
                zone->lowkey = zone->highkey = zone->rootkey = 60;
                key = 60;
            }
            copy->lowkey = copy->highkey = copy->rootkey = key + 1;
            if (shape)
                shape (*zone, *copy);
            // Queued once the copy is whole: the worker may start on it at
            // once. The decoded data is shared through the pool: no purge.
            if (queueLoad)
                l.loadSampleOrRom (zone->url, copy, false);
        }
    }
    if (copy != nullptr)
        view->selectMapping (copy);
    l.setLoading (false, false);
    return copy;
}

void MappingDialog::addSliceAt (MappedSample* zone, int frame)
{
    bool refused = false;
    {
        const juce::ScopedLock lock (store().getLock());
        auto* z = ZoneGuard::resolve (store(), layer, zone);
        if (z == nullptr)
            return;
        // A cut lies inside the zone it splits: one on its start or outside it
        // would leave an empty slice or one that reaches over its neighbours.
        if (frame <= z->startsample || frame >= z->endsample)
            return;
        if (z->frameCount > 0)
            frame = juce::jmin (frame, (int) z->frameCount);

        // The new slice takes a key of its own, the slices above making room;
        // a group that has run out of keys takes no more slices.
        const auto keys = store().keysForNewSlice (layer, *z);
        if (! keys.fits)
            refused = true;
        else
            // The cut divides the slice it falls in: the new one ends where
            // that one ended, whether or not a load into either has landed yet
            // (a zone waiting for its load has no frames to measure).
            duplicate (*z, true, [frame, &keys] (MappedSample& cut, MappedSample& slice) {
                const int end = cut.endsample;
                cut.slice = 1;
                cut.endsample = frame;
                cut.loopendsample = juce::jmin (cut.loopendsample, frame);
                slice.slice = 1;
                slice.startsample = slice.loopstartsample = frame;
                slice.endsample = slice.loopendsample = end;
                MappingStore::placeNewSlice (keys, slice);
            });
    }
    if (refused)
        InfoDialog::showInEditorOf (owner, noKeyForSliceMessage);
}

void MappingDialog::getSliceGroup (MappedSample* zone, juce::Array<MappedSample*>& result)
{
    ZoneGuard::withKeptZone (store(), layer, zone, [&] (MappedSample& z) { store().getSliceGroup (layer, &z, result); });
}

void MappingDialog::setMappingStartOrEnd (MappedSample* zone, int frame, bool isStart, bool snap)
{
    ZoneGuard::withKeptZone (store(), layer, zone, [&] (MappedSample& z) {
        int t = snap ? ZeroCrossing::snap (z, frame) : frame;
        // Inside the data, up to its last frame (where a load puts a point
        // beyond it), and at least one frame from the other point: an end of
        // 0 reads as "to the end" once the zone is stored and loaded again,
        // so a zone kept at one frame sounds as it will after a reload.
        t = juce::jmax (0, t);
        if (z.frameCount > 0)
            t = juce::jmin (t, (int) z.frameCount - 1);
        if (isStart)
            z.startsample = juce::jmax (0, juce::jmin (t, z.endsample - 1));
        else
            z.endsample = juce::jmax (t, z.startsample + 1);
    });
}

void MappingDialog::selectSliceAt (MappedSample* zone, int frame)
{
    MappedSample* chosen = nullptr;
    {
        const juce::ScopedLock lock (store().getLock());
        juce::Array<MappedSample*> group;
        getSliceGroup (zone, group);
        for (int i = 0; i < group.size() && chosen == nullptr; ++i)
        {
            const int bound = i + 1 < group.size() ? group[i + 1]->startsample : (int) group[i]->frameCount;
            if (group[i]->startsample < frame && (float) frame < (float) bound)
                chosen = group[i];
        }
    }
    if (chosen == nullptr)
        return;
    view->selectMapping (chosen);
    refreshAfterChange();
}

juce::Result MappingDialog::createSliceMidiFile (MappedSample* zone, juce::String& path)
{
    path = {};
    if (zone == nullptr || core == nullptr)
        return juce::Result::ok();
    const juce::ScopedLock lock (store().getLock());
    auto* z = ZoneGuard::resolve (store(), layer, zone);
    if (z == nullptr || z->slice == 0)
        return juce::Result::ok();
    juce::Array<MappedSample*> group;
    store().getSliceGroup (layer, z, group);
    if (group.isEmpty())
        return juce::Result::ok();
    return SliceMidiFile::write (group, core->getParamHelper()->tempo.load(), midiExportFolder, path);
}

void MappingDialog::auditionMappingFrom (MappedSample* zone, int frame)
{
    auto* player = core->getAuditionPlayer();
    if (player == nullptr)
        return;
    if (player->isAuditioning())
    {
        core->stopAudition();
        return;
    }
    const float gain = core->getParamHelper()->values[(size_t) EngineIndex::volume].load();
    ZoneGuard::withKeptZone (store(), layer, zone, [&] (MappedSample& z) { player->playFrom (gain, &z, frame); });
}

void MappingDialog::setAuditionMapping (MappedSample* zone)
{
    auto* player = core->getAuditionPlayer();
    if (player == nullptr)
        return;
    const float gain = core->getParamHelper()->values[(size_t) EngineIndex::volume].load();
    const bool started = ZoneGuard::withKeptZone (store(), layer, zone, [&] (MappedSample& z) {
        player->playFrom (gain, &z, z.startsample);
    });
    if (! started)
        player->stop();
}

juce::CriticalSection& MappingDialog::getMappingLock()
{
    return store().getLock();
}

bool MappingDialog::isMappingInCurrentLayer (const MappedSample* zone)
{
    return zone != nullptr && store().containsMapping (layer, zone);
}

void MappingDialog::mappingKeysChanged()
{
    store().zonesChanged (layer);
}

bool MappingDialog::isMappingLoaded (const MappedSample* zone)
{
    bool loaded = false;
    ZoneGuard::withKeptZone (store(), layer, zone, [&] (MappedSample& z) { loaded = ! z.loading; });
    return loaded;
}

bool MappingDialog::isSingleVoiceSounding()
{
    auto* engine = core != nullptr ? core->getSynthEngine() : nullptr;
    return engine != nullptr && engine->getVoiceController().soundingVoiceCount.load() == 1;
}
