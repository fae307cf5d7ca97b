#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

#include "samples/SampleFileRun.h"
#include "samples/ZoneFiles.h"

class KivAudioDataLoader;

/** What the layer pages' COPY puts on the clipboard, and what a PASTE says
    of what it got.

    The clipboard holds a layer element as text, each zone naming its
    sample by path. A zone whose file is gone from the disk while the
    instrument still holds its audio (a preset that carried its samples)
    would paste into another instance as a zone without sound: its audio
    is written as a WAV file into the copies folder (copiesFolderName in
    the settings folder), as "Copy Samples" writes such a sample, and the
    clipboard names that file, so that a paste into any instance, in this
    process or another, plays it, and a saved and reloaded paste too. The
    text stays small whatever the audio: the clipboard carries paths, never
    samples, and the files are written on a run's own thread (with its box
    and Cancel), never on the message thread. A file already holding
    exactly those bytes there is used again, so a layer copied again writes
    nothing new.

    Thread contract: message thread, except zonesWithoutAudio.
*/
namespace LayerClipboard
{
/** The folder in the settings folder that keeps the copied audio. */
constexpr const char* copiesFolderName = "Copied samples";

/** A copy under way: the layer's element, and the audio that is to be
    written before the element goes on the clipboard. */
struct Copy
{
    std::shared_ptr<juce::XmlElement> element;
    juce::String presetsFolder;
    SampleFileRun::Request request;     ///< one item per file gone whose audio is held; none: nothing to write
    std::vector<ZoneFiles::FileZones> written; ///< the files of the items, in order
};

/** The element of the layer's zones (as presets store them, each with its
    own path) and the audio that its gone files leave to write into
    copies. */
Copy prepare (KivAudioDataLoader& loader, int layer, const juce::String& presetsFolder, const juce::File& copies);

/** Points the element's zones of each file written at the file the run
    placed. Returns, per item, whether its file is now named by the
    element; failures receives "<zone>: <reason>" for each zone whose audio
    could not be written. */
std::vector<bool> useCopies (Copy& copy, const SampleFileRun::Outcome& outcome, juce::StringArray& failures);

/** The text the clipboard takes: the element in the framework's default
    form (declaration, lines of 60, CR LF). */
juce::String clipboardText (const juce::XmlElement& element);

/** What a paste tells: "2 pasted zones came without audio:" and a line per
    zone of the layer that names a sample (a file) and holds none, with the
    loader's reason; empty when every zone holds its audio. Any thread but
    the audio thread (reads the zones under the store locks). */
juce::String zonesWithoutAudio (KivAudioDataLoader& loader, int layer);
} // namespace LayerClipboard
