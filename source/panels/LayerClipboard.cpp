/*
 * Turns a sampler layer into XML for the clipboard and handles audio that exists only in memory.
 * prepare builds the element and a request to write such audio to files, and once that request has
 * run, useCopies points the zones at the files written. clipboardText then gives the text, so it
 * belongs after useCopies. zonesWithoutAudio serves the other end, listing the zones of a layer
 * that hold no audio after a paste.
 */
#include "panels/LayerClipboard.h"

#include "samples/KivAudioDataLoader.h"
#include "samples/RegularFileInputStream.h"
#include "state/PresetHelper.h"

namespace LayerClipboard
{
Copy prepare (KivAudioDataLoader& loader, int layer, const juce::String& presetsFolder, const juce::File& copies)
{
    Copy copy;
    copy.presetsFolder = presetsFolder;
    copy.element.reset (PresetHelper().createSampleLayerXml ({}, presetsFolder, &loader, layer, false));
    // A null element means the layer gave no XML; the request then stays empty.
    if (copy.element == nullptr)
        return copy;

    for (auto& file : ZoneFiles::byFile (loader, layer, layer))
    {
        // A file there is pasted from the disk; one gone without audio held
        // is told by the paste.
        if (file.audio == nullptr || RegularFileInputStream::isRegularFile (juce::File (file.path)))
            continue;
        // Items and written grow together, so index i means the same file in both, and useCopies
        // relies on that. The item is made first because the next line moves the file away.
        copy.request.items.push_back (SampleFileRun::heldAudio (file.audio, file.path, copies));
        copy.written.push_back (std::move (file));
    }
    if (! copy.request.items.empty())
    {
        copies.createDirectory();
        copy.request.key = loader.getMappingStore().getCipherKey();
    }
    return copy;
}

// Returns one flag per written file, true only when at least one zone was switched to its copy. A
// failed file adds a line to failures for each of its names, and its zones keep their old path.
std::vector<bool> useCopies (Copy& copy, const SampleFileRun::Outcome& outcome, juce::StringArray& failures)
{
    std::vector<bool> used (copy.written.size(), false);
    auto* multisamples = copy.element != nullptr ? copy.element->getChildByName ("multisamples") : nullptr;
    for (size_t i = 0; i < copy.written.size(); ++i)
    {
        const auto& file = copy.written[i];
        // The outcome may hold fewer entries than were requested; a missing one counts as not
        // placed. A failure of the whole run takes precedence over cancellation, and that over the
        // file's own result.
        const auto placed = i < outcome.placed.size() ? outcome.placed[i] : SampleFileRun::Placed {};
        const auto why = ! outcome.result.wasOk() ? outcome.result
                         : outcome.cancelled      ? juce::Result::fail ("Cancelled")
                                                  : placed.result;
        if (why.failed() || placed.file == juce::File())
        {
            for (const auto& name : file.names)
                failures.add (name + ": " + (why.failed() ? why.getErrorMessage() : juce::String ("not written")));
            continue;
        }
        // The zones were written with their own paths: those of this file now name the copy.
        const auto path = placed.file.getFullPathName();
        const bool besidePresets = juce::File::isAbsolutePath (copy.presetsFolder);
        for (auto* zone = multisamples != nullptr ? multisamples->getFirstChildElement() : nullptr; zone != nullptr;
             zone = zone->getNextElement())
        {
            if (zone->getStringAttribute ("url") != file.path)
                continue;
            zone->setAttribute ("url", path);
            // A relative path needs an absolute presets folder; otherwise the attribute is
            // emptied, so it cannot keep pointing to the old file.
            zone->setAttribute ("urlRelativeToPresetDirectory",
                                besidePresets ? placed.file.getRelativePathFrom (juce::File (copy.presetsFolder)) : juce::String());
            used[i] = true;
        }
    }
    return used;
}

juce::String clipboardText (const juce::XmlElement& element)
{
    return element.toString();
}

juce::String zonesWithoutAudio (KivAudioDataLoader& loader, int layer)
{
    auto& store = loader.getMappingStore();
    auto& lists = loader.getMappingLists();
    juce::StringArray lines;
    // The store lock is taken before the lists lock, and both are held while zone pointers are in
    // use.
    const juce::ScopedLock outer (store.getLock());
    const juce::ScopedLock inner (lists.getLock());
    for (int i = 0;; ++i)
    {
        const auto* zone = lists.getZone (layer, i);
        if (zone == nullptr)
            break;
        // ROM zones, zones that name no file and zones with loaded audio are not reported.
        if (zone->isromsample != 0 || zone->url.isEmpty() || ZoneFiles::loadedAudio (*zone) != nullptr)
            continue;
        lines.add (ZoneFiles::describe (layer, i, zone->url)
                   + (zone->statusText.isNotEmpty() ? ": " + zone->statusText : juce::String()));
    }
    if (lines.isEmpty())
        return {};
    // The count is taken before the heading is inserted, so it covers zones only: two lines give
    // "2 pasted zones came without audio:".
    lines.insert (0, juce::String (lines.size()) + (lines.size() == 1 ? " pasted zone came" : " pasted zones came")
                         + " without audio:");
    return lines.joinIntoString ("\n");
}
} // namespace LayerClipboard
