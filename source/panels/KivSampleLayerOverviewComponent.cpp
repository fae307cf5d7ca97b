/*
 * Builds one layer's strip from a table of knobs, binds it to that layer's host parameters, and
 * turns drops into zones. A dropped file is checked, and an SFZ parsed, before anything changes;
 * the replacement is then queued on the audio loader. Dropped text is added directly instead, and
 * a dropped item is passed on as a file when its description is an absolute path. Both zone edits
 * made here run between a pair of setLoading calls. The drag callbacks share one flag with paint,
 * and every drop clears it.
 */
#include "panels/KivSampleLayerOverviewComponent.h"

#include "mapping/DroppedRegions.h"
#include "panels/LayerEdits.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "state/SfzImporter.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivColourIds.h"

namespace
{
// A knob is addressed twice, by host parameter id and by helper index, so both must stand for the
// same parameter. For layer number 2, Fine becomes "samplefinetunec" and 72 + 42 = 114.
struct KnobEntry
{
    const char* text;
    const char* parameterOfLayerA;
    int paramHelperIndex; // of layer A; 21 further per layer
    int x;
};

// In creation order (Volume, Pan, Fine, Coarse, Tune), which is also the Knob order.
constexpr KnobEntry knobTable[] {
    { "Volume", "samplevolumea", 62, 120 },
    { "Pan", "samplepana", 63, 172 },
    { "Fine", "samplefinetunea", 72, 224 },
    { "Coarse", "layertransposea", 61, 276 },
    { "Tune", "sampletunea", 71, 328 },
};

// The attachments are made in the order Volume, Pan, Coarse, Fine, Tune.
constexpr KivSampleLayerOverviewComponent::Knob attachmentOrder[] {
    KivSampleLayerOverviewComponent::volume, KivSampleLayerOverviewComponent::pan, KivSampleLayerOverviewComponent::coarse,
    KivSampleLayerOverviewComponent::fine, KivSampleLayerOverviewComponent::tune
};

// Swaps the last character for the layer's letter, so the id passed in must end in layer A's "a":
// "samplepana" with layer 3 gives "samplepand".
juce::String layerId (const char* idOfLayerA, int layer)
{
    return juce::String (idOfLayerA).dropLastCharacters (1) + juce::String::charToString ((juce::juce_wchar) ('a' + layer));
}
} // namespace

KivSampleLayerOverviewComponent::KivSampleLayerOverviewComponent (int l, KivCore* kivCore, KivDisplayParemterChangedCallback* display)
    : core (kivCore), layer (l)
{
    layerBase = 21 * layer;
    letter = layer == 1 ? "B" : layer == 2 ? "C" : layer == 3 ? "D" : "A";
    // The clamp keeps parameter ids and helper indices within the four layers; the member layer
    // keeps the number as passed.
    const int n = juce::jlimit (0, 3, layer);
    setName ("layer strip " + letter);

    led = std::make_unique<KivLedTextButtonComponent> (letter);
    led->addListener (this);
    addAndMakeVisible (*led);

    auto* helper = core != nullptr ? core->getParamHelper() : nullptr;
    for (int k = 0; k < numKnobs; ++k)
    {
        const auto& entry = knobTable[k];
        auto knob = std::make_unique<KivKnobComponent> (helper, entry.text, entry.paramHelperIndex + 21 * n);
        knob->setBounds (entry.x, 40, 60, 58);
        knob->bipolar = true;
        addAndMakeVisible (*knob);
        knobs[(size_t) k] = std::move (knob);
    }

    if (core != nullptr)
    {
        auto& tree = core->getParams()->getHostTree();
        ledAttachment = std::make_unique<KivParameterBinding> (tree, layerId ("sampleenableda", n), *led);
        // Here i counts bindings, not knobs: slot 2 holds the binding of Coarse, whose knob is
        // knobs[3].
        for (size_t i = 0; i < knobAttachments.size(); ++i)
        {
            const auto k = attachmentOrder[i];
            knobAttachments[i] = std::make_unique<KivSliderAttachment> (tree, layerId (knobTable[k].parameterOfLayerA, n),
                                                                        *knobs[(size_t) k], display);
        }
    }

    dragOver = false;
    // Called by hand so that the knobs start at the alpha that fits the LED, whether or not
    // binding it caused a click. The argument is not read.
    buttonClicked (led.get());
}

KivSampleLayerOverviewComponent::~KivSampleLayerOverviewComponent()
{
    // The bindings go while the knobs and the LED they were made on still exist.
    for (auto& a : knobAttachments)
        a.reset();
    ledAttachment.reset();
    led->removeListener (this);
}

juce::Result KivSampleLayerOverviewComponent::loadSfzIntoLayer (IPresetSelectorInterface& presetSelector,
                                                                const juce::String& path, int l)
{
    SfzImporter importer;
    return importer.importFile (path, presetSelector, l);
}

void KivSampleLayerOverviewComponent::buttonClicked (juce::Button*)
{
    const float alpha = led->getToggleState() ? 1.0f : 0.2f;
    for (auto& knob : knobs)
        if (knob->getAlpha() != alpha)
            knob->setAlpha (alpha);
}

void KivSampleLayerOverviewComponent::paint (juce::Graphics& g)
{
    // This is drawn before the child components, so the half-transparent drop highlight lies
    // behind the LED and the knobs.
    graphicHelper.drawSectionPanel (g, " ", 0, getWidth(), getHeight(), 121, findColour (KivColourIds::borderColourId));
    if (dragOver)
        g.fillAll (findColour (KivColourIds::textColourId).withAlpha ((juce::uint8) 0x80));
}

void KivSampleLayerOverviewComponent::resized()
{
    led->setBounds (10, 0, 60, 26);
}

void KivSampleLayerOverviewComponent::setDragOver (bool on)
{
    dragOver = on;
    repaint();
}

void KivSampleLayerOverviewComponent::filesDropped (const juce::StringArray& files, int, int)
{
    setDragOver (false);
    if (core == nullptr || files.isEmpty())
        return;
    // A name that is no absolute path names no file: the layer stays as it is.
    const auto path = files[0];
    if (! juce::File::isAbsolutePath (path))
        return;

    // An SFZ file is read at once: one that cannot be taken says why where it
    // was dropped, and the layer stays as it is.
    const bool isSfz = path.endsWithIgnoreCase ("sfz");
    // Shared with the queued edit below, which keeps the parsed program alive after this method
    // has returned.
    auto program = std::make_shared<SfzImporter::Program>();
    if (isSfz)
    {
        const auto read = SfzImporter().readFile (path, *core, layer, *program);
        if (read.failed())
        {
            InfoDialog::showInEditorOf (this, read.getErrorMessage());
            return;
        }
    }

    // The layer is replaced in turn behind the loads already queued: the
    // editor does not wait for a long load, and the drop is not lost to it.
    auto& loader = *core->getAudioDataLoader();
    // The edit captures the core, the loader and a copy of the layer number, not this strip, so it
    // can still run once the strip is deleted. The core and its loader must outlive it.
    auto* const instrument = core;
    const int target = layer;
    const auto filePath = juce::File (path).getFullPathName();
    loader.queueEdit ([instrument, &loader, target, filePath, isSfz, program] (bool) {
        loader.setLoading (true, true);
        LayerEdits::clearLayer (loader, target);
        // The layer is already empty here; without a new zone it stays empty, and the message and
        // the closing setLoading still follow.
        if (auto* zone = loader.addMappedSample (target))
        {
            zone->isromsample = 0;
            if (isSfz)
            {
                // The importer clears the layer again: its regions replace the new zone.
                SfzImporter().createZones (*instrument, *program, target);
                SfzImporter::adoptAsProgram (*instrument, filePath);
            }
            else
            {
                loader.loadSampleOrRom (filePath, zone, true);
            }
        }
        loader.sendActionMessage (loader.previewText);
        loader.setLoading (false, false);
    });
}

void KivSampleLayerOverviewComponent::textDropped (const juce::String& text, int, int)
{
    setDragOver (false);
    if (core == nullptr)
        return;
    auto& loader = *core->getAudioDataLoader();
    loader.setLoading (true, true);
    // With a highest key of 59 the first new zone is placed from key 60.
    const int key = loader.getMappingStore().getHighestKey (layer) + 1;
    const auto added = addMappingsFromDroppedText (loader, layer, text, key, nullptr);
    loader.setLoading (false, false);
    if (added.failed())
        InfoDialog::showInEditorOf (this, added.getErrorMessage());
}

void KivSampleLayerOverviewComponent::itemDropped (const SourceDetails& details)
{
    const auto description = details.description.toString();
    // filesDropped clears the highlight itself, so only the other branch has to.
    if (isAbsoluteDragDescription (description))
        filesDropped (juce::StringArray (description), 0, 0);
    else
        setDragOver (false);
}
