/*
 * Runs the page of one sample layer: its knobs and switch, the wave view, the sampler panel, copy
 * and paste by way of the system clipboard, and the selection of a zone by playing a note. Copying
 * writes audio files first when the layer needs them, and fills the clipboard afterwards. Pasting
 * checks the clipboard text at once but replaces the layer later, through an edit queued on the
 * loader and then a job. A played note passes from handleNoteOn through atomics to timerCallback,
 * which works out the key and gives it to pickZone.
 */
#include "panels/KivSampleLayerComponent.h"

#include "browser/SampleRunDialog.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "mapping/KivWaveAreaComponent.h"
#include "mapping/KivWaveComponent.h"
#include "panels/KivVintageSamplerComponent.h"
#include "panels/LayerClipboard.h"
#include "panels/LayerEdits.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "state/KivPropertiesBase.h"
#include "state/PresetHelper.h"
#include "state/SafeXml.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivColourIds.h"

namespace
{
// One knob of the page, written down for layer A; the constructor derives the other layers'
// parameter ids and indexes from it.
struct KnobEntry
{
    const char* text;
    const char* parameterOfLayerA;
    int paramHelperIndex; // of layer A; 21 further per layer
    bool centredArc;
};

// The position in the table is the knob's index in knobs and knobAttachments. On layer 2, Tune
// gets the helper index 71 + 42 = 113 and the id "sampletunec".
constexpr KnobEntry knobTable[] {
    { "Volume", "samplevolumea", 62, true },
    { "Tune", "sampletunea", 71, true },
    { "Fine", "samplefinetunea", 72, true },
    { "Delay", "sampledelaya", 79, false },
    { "Stretch", "samplestretcha", 64, true },
    { "Size", "samplestretchsizea", 75, true },
};

// Swaps the last letter for the layer's own, so the id passed in must end in its layer letter:
// "samplevolumea" with layer 2 gives "samplevolumec".
juce::String layerId (const char* idOfLayerA, int layer)
{
    return juce::String (idOfLayerA).dropLastCharacters (1) + juce::String::charToString ((juce::juce_wchar) ('a' + layer));
}

/** Any version newer than every stored one: a pasted layer needs no conversion. */
constexpr double pasteVersion = 99.0;

/** Rebuilds a pasted layer's zones on the loader's worker, in runs added
    through two short gate entries each, decoded with the audio running and
    the zones marked loading, so the editor stays responsive while the
    samples decode. The job owns the layer element. */
class PasteLayerJob : public juce::ThreadPoolJob
{
public:
    PasteLayerJob (KivAudioDataLoader& l, std::shared_ptr<juce::XmlElement> e, juce::String folder, int targetLayer)
        : juce::ThreadPoolJob ("Paste layer"), loader (l), element (std::move (e)), presetsFolder (std::move (folder)),
          layer (targetLayer)
    {
    }

    // The restore is handed shouldExit, so that it can stop early when the job is told to. If it
    // returns false the job ends without a message about missing samples.
    JobStatus runJob() override
    {
        if (! PresetHelper().restoreSampleLayerFromXml (element.get(), {}, presetsFolder, pasteVersion, &loader, layer,
                                                        false, nullptr, [this] { return shouldExit(); }))
            return jobHasFinished;
        // A zone without its sample is said, as a restore's missing samples are.
        const auto missing = LayerClipboard::zonesWithoutAudio (loader, layer);
        // Components belong to the message thread, so the message is posted there, and the pointer
        // is tested only when the call runs, as the editor may have closed by then.
        if (missing.isNotEmpty())
            juce::MessageManager::callAsync ([page = page, missing] {
                if (page != nullptr)
                    InfoDialog::showInEditorOf (page.getComponent(), missing);
            });
        return jobHasFinished;
    }

    // Where to show the message about missing samples; set before the job is handed to the loader,
    // since the worker may start it at once.
    juce::Component::SafePointer<juce::Component> page;

private:
    KivAudioDataLoader& loader;
    std::shared_ptr<juce::XmlElement> element;
    juce::String presetsFolder;
    int layer;
};
} // namespace

// The layer is clamped to 0 to 3. The core may be null: the page then shows its controls without
// attachments, keyboard listener or sampler panel. Attachments come after the knobs and the switch
// they are made on, and the timer starts last, when everything it reaches exists.
KivSampleLayerComponent::KivSampleLayerComponent (juce::Component& content, int l, KivCore* kivCore,
                                                  KivDisplayParemterChangedCallback* display, IKivSelectFileOrPad* browser)
    : core (kivCore), editorContent (&content), layer (juce::jlimit (0, 3, l))
{
    // Layer A has offset 0, layer D 63.
    layerBase = 21 * layer;
    setName ("layer page " + juce::String::charToString ((juce::juce_wchar) ('A' + layer)));
    if (core != nullptr)
        core->keyboardState.addListener (this);

    led = std::make_unique<KivLedTextButtonComponent> ("On");
    addAndMakeVisible (*led);

    auto* helper = core != nullptr ? core->getParamHelper() : nullptr;
    for (int k = 0; k < numKnobs; ++k)
    {
        const auto& entry = knobTable[k];
        auto knob = std::make_unique<KivKnobComponent> (helper, entry.text, entry.paramHelperIndex + layerBase);
        knob->bipolar = entry.centredArc;
        addAndMakeVisible (*knob);
        knobs[(size_t) k] = std::move (knob);
    }

    copyButton = std::make_unique<KivTextButtonComponent> ("COPY", true);
    pasteButton = std::make_unique<KivTextButtonComponent> ("PASTE", true);
    for (auto* b : { copyButton.get(), pasteButton.get() })
    {
        b->addListener (this);
        addAndMakeVisible (*b);
    }
    midiSelectButton = std::make_unique<KivTextButtonComponent> ("MIDI SELECT", false);
    midiSelectButton->addListener (this);

    waveView = std::make_unique<KivWaveComponent> (core, display, layer);
    waveView->setWaveArea (std::make_unique<KivWaveAreaComponent> (&content, layer, core, browser, this));
    addAndMakeVisible (*waveView);
    addAndMakeVisible (*midiSelectButton);

    if (helper != nullptr)
    {
        // Takes a reference to the wave view, so it is built after it and destroyed before it.
        samplerPanel = std::make_unique<KivVintageSamplerComponent> (*helper, *core, *waveView, layer);
        addAndMakeVisible (*samplerPanel);
    }

    copyRun = std::make_unique<SampleRunDialog> (&content);

    editAllButton = std::make_unique<KivTextButtonComponent> ("EDIT ALL", false);
    editAllButton->addListener (this);
    addAndMakeVisible (*editAllButton);

    if (core != nullptr)
    {
        auto& tree = core->getParams()->getHostTree();
        ledAttachment = std::make_unique<KivParameterBinding> (tree, layerId ("sampleenableda", layer), *led);
        for (int k = 0; k < numKnobs; ++k)
            knobAttachments[(size_t) k] = std::make_unique<KivSliderAttachment> (tree, layerId (knobTable[k].parameterOfLayerA, layer),
                                                                                 *knobs[(size_t) k], display);
    }
    startTimer (notePollMs);
}

KivSampleLayerComponent::~KivSampleLayerComponent()
{
    // Timer and keyboard listener stop first, so neither calls into a page that is half taken
    // down. The attachments follow while their controls are still alive.
    stopTimer();
    if (core != nullptr)
        core->keyboardState.removeListener (this);
    for (auto& a : knobAttachments)
        a.reset();
    ledAttachment.reset();
    editAllButton->removeListener (this);
    midiSelectButton->removeListener (this);
    copyButton->removeListener (this);
    pasteButton->removeListener (this);
    // A copy still writing stops and removes what it wrote; the clipboard stays as it was.
    copyRun.reset();
    samplerPanel.reset();
    waveView.reset();
}

KivWaveAreaComponent& KivSampleLayerComponent::getWaveArea()
{
    return waveView->getWaveArea();
}

void KivSampleLayerComponent::paint (juce::Graphics& g)
{
    g.setColour (findColour (KivColourIds::backgroundColourId));
    g.fillRect (0, 2, getWidth(), getHeight() - 2);
}

void KivSampleLayerComponent::resized()
{
    led->setBounds (20, 26, 60, 26);
    int x = 58;
    for (auto& knob : knobs)
    {
        knob->setBounds (x, 14, 60, 58);
        // The knobs start at 58 and follow every 54 pixels, so the last one ends at 388.
        x = knob->getRight() - 6;
    }
    copyButton->setBounds (2, led->getBottom() + 30, 54, 26);
    pasteButton->setBounds (copyButton->getRight() + 2, copyButton->getY(), 54, 26);
    midiSelectButton->setBounds (pasteButton->getRight() + 2, copyButton->getY(), 100, 26);
    waveView->setBounds (0, copyButton->getBottom(), 396, 182);
    // setBounds calls resized only when the size changes; this call lays the view out again even
    // when it has not.
    waveView->resized();
    editAllButton->setBounds (getWidth() - 92, waveView->getBottom() - 10, 90, 26);
    // The wave view runs from 108 to 290, which is where the 290 comes from: the panel starts 3
    // pixels above that bottom edge and ends 3 above the page's.
    if (samplerPanel != nullptr)
        samplerPanel->setBounds (0, waveView->getBottom() - 3, getWidth(), getHeight() - 290);
}

void KivSampleLayerComponent::buttonClicked (juce::Button* button)
{
    // EDIT ALL acts on both press and release, so it is handled before the test below drops clicks
    // that turn a button off. MIDI SELECT needs nothing here, as pickZone reads its state.
    if (button == editAllButton.get())
    {
        if (samplerPanel != nullptr)
            samplerPanel->setEditAll (editAllButton->getToggleState());
        return;
    }
    // COPY and PASTE act as the press turns them on; the release does nothing.
    if (! button->getToggleState())
        return;
    if (button == copyButton.get())
        copyLayer();
    else if (button == pasteButton.get())
        pasteLayer();
}

// Returns false without a core or while an earlier copy is running. True means the copy was done
// or started, or that there was no element to copy, in which case the clipboard keeps its content.
bool KivSampleLayerComponent::copyLayer()
{
    if (core == nullptr || isCopying())
        return false;
    auto* settings = core->getProperties();
    // Shared because the completion callback below outlives this call and still needs the element.
    auto copy = std::make_shared<LayerClipboard::Copy> (
        LayerClipboard::prepare (*core->getAudioDataLoader(), layer, settings->getPresetDirectory().getFullPathName(),
                                 settings->getSettingsFolder().getChildFile (LayerClipboard::copiesFolderName)));
    if (copy->element == nullptr)
        return true;
    if (copy->request.items.empty())
    {
        juce::SystemClipboard::copyTextToClipboard (LayerClipboard::clipboardText (*copy->element));
        return true;
    }

    // Gone files go with their audio: written first, then the clipboard names them.
    auto request = std::move (copy->request);
    const auto page = editorContent;
    return copyRun->start ("Copying the layer's audio", std::move (request), [copy, page] (const SampleFileRun::Outcome& outcome) {
        // A cancelled run leaves the clipboard untouched and reports no copy as used.
        if (outcome.cancelled)
            return std::vector<bool>();
        juce::StringArray failures;
        // Has to come before the clipboard text is made, so that the text reflects the copies that
        // were written. Failures do not stop the copy; they are only listed to the user.
        const auto used = LayerClipboard::useCopies (*copy, outcome, failures);
        juce::SystemClipboard::copyTextToClipboard (LayerClipboard::clipboardText (*copy->element));
        if (! failures.isEmpty() && page != nullptr)
            InfoDialog::showInEditorOf (page.getComponent(), "The layer was copied without the audio of "
                                                                 + juce::String (failures.size())
                                                                 + (failures.size() == 1 ? " zone:\n" : " zones:\n")
                                                                 + failures.joinIntoString ("\n"));
        return used;
    });
}

bool KivSampleLayerComponent::isCopying() const
{
    return copyRun != nullptr && copyRun->isRunning();
}

// True means only that the replacement is queued. With false, the layer has not been touched.
bool KivSampleLayerComponent::pasteLayer()
{
    if (core == nullptr)
        return false;
    const auto text = juce::SystemClipboard::getTextFromClipboard();
    // The length is checked before parsing, so oversized text is never handed to the parser.
    if (text.isEmpty() || text.length() > maxClipboardChars)
        return false;
    auto element = SafeXml::parse (text);
    // Only a layer replaces the layer: a copied empty layer still has its
    // "multisamples" element, any other XML changes nothing.
    if (element == nullptr || element->getChildByName ("multisamples") == nullptr)
        return false;

    // The layer is replaced in turn behind the loads already queued: the
    // editor does not wait for a long load, and the paste is not lost to it.
    auto& loader = *core->getAudioDataLoader();
    const auto presetsFolder = core->getProperties()->getPresetDirectory().getFullPathName();
    // A shared pointer lets the lambda be copied, and keeps the element alive from the queue
    // through to the job.
    std::shared_ptr<juce::XmlElement> layerElement (std::move (element));
    const int target = layer;
    // Told in the editor, whichever page shows by then.
    const auto page = editorContent;
    // Captures values and the loader but not this, so the edit does not depend on the page still
    // existing. The old zones are cleared before the job is added, so it adds to an empty layer.
    loader.queueEdit ([&loader, layerElement, presetsFolder, target, page] (bool) {
        loader.setLoading (true, true);
        LayerEdits::clearLayer (loader, target);
        loader.setLoading (false, false);
        auto job = std::make_unique<PasteLayerJob> (loader, layerElement, presetsFolder, target);
        job->page = page;
        loader.addJob (job.release());
    });
    return true;
}

void KivSampleLayerComponent::mappingSelected (int zoneIndex)
{
    if (samplerPanel != nullptr)
        samplerPanel->refreshFromZone (zoneIndex);
}

// Null without a core or an engine; both callers handle that.
const StartedLayerKeys* KivSampleLayerComponent::startedKeys() const
{
    auto* engine = core != nullptr ? core->getSynthEngine() : nullptr;
    return engine != nullptr ? &engine->getVoiceController().getStartedLayerKeys() : nullptr;
}

// Only stores the note for the timer, touching no component. A further note before the next poll
// overwrites this one, so the latest wins. The velocity is cut to a whole number: 0.5 becomes 63.
void KivSampleLayerComponent::handleNoteOn (KivMidiKeyboardState*, int, int note, float velocity)
{
    if (core == nullptr)
        return;
    // Heard before any voice starts the note: the count tells the timer which
    // start came after.
    const auto* keys = startedKeys();
    selectStartCount.store (keys != nullptr ? keys->latest (layer).count : 0u, std::memory_order_relaxed);
    selectNote.store (juce::jlimit (0, 127, note), std::memory_order_relaxed);
    selectVelocity.store ((int) (velocity * 127.0f), std::memory_order_relaxed);
    // Written last: the release pairs with the acquire in timerCallback, which makes the three
    // values stored above visible once the flag is seen.
    noteArrived.store (true, std::memory_order_release);
}

void KivSampleLayerComponent::timerCallback()
{
    if (noteArrived.exchange (false, std::memory_order_acquire))
    {
        // A new note replaces one still being waited for and starts its wait afresh.
        waiting = true;
        waitNote = selectNote.load (std::memory_order_relaxed);
        waitVelocity = selectVelocity.load (std::memory_order_relaxed);
        waitCount = selectStartCount.load (std::memory_order_relaxed);
        pollsWaited = 0;
    }
    if (! waiting)
        return;

    // The key the layer's voice looked its zone up with, matrix offset and
    // all; a note that starts no voice here (a legato note, audio not running)
    // falls back to the layer's transpose setting once the wait is over.
    int key = -1;
    if (const auto* keys = startedKeys())
    {
        const auto start = keys->latest (layer);
        // A start counts only if it came after the note and is for the same note: with a count of
        // 7 stored at note-on, 7 means keep waiting, while 8 with that note supplies the key.
        if (start.count != waitCount && start.note == waitNote)
            key = start.key;
    }
    // The counter advances only on polls that found no key, so a found key is used at once.
    if (key < 0 && ++pollsWaited * notePollMs < startWaitMs)
        return;
    // The core is not null here, because waiting begins only after handleNoteOn has passed its own
    // test for it. Note 60 with a transpose of -12 gives key 48; a sum above 127 is held at 127.
    if (key < 0)
        key = juce::jlimit (0, 127, waitNote + core->getParamHelper()->layerTranspose (layer));

    waiting = false;
    pickZone (key, waitVelocity);
}

void KivSampleLayerComponent::pickZone (int key, int velocity)
{
    // A note that arrives while the page is hidden switches MIDI SELECT off, so the mode does not
    // carry on when the page is shown again.
    if (! isShowing())
    {
        midiSelectButton->setToggleState (false, juce::dontSendNotification);
        return;
    }
    if (! midiSelectButton->getToggleState() || core == nullptr)
        return;

    auto& store = core->getAudioDataLoader()->getMappingStore();
    int index = 0;
    {
        // The zone pointer is used only under the store's lock. The index is taken there too, and
        // the lock is released before the components are updated.
        const juce::ScopedLock lock (store.getLock());
        auto* zone = store.findZone (layer, key, velocity);
        // With no zone at this key and velocity, the current selection stays.
        if (zone == nullptr)
            return;
        index = store.indexOfMapping (layer, zone);
    }
    mappingSelected (index);
    auto& area = getWaveArea();
    // The sampler panel has been refreshed even for the zone already selected; the wave area is
    // told only of a change.
    if (index != area.getCurrentZoneIndex())
        area.setCurrentZoneIndex (index);
}
