/*
 * Runs one save as a chain of callbacks: save checks the zone and opens the chooser, the chooser
 * hands its file to saveTo, and saveTo has plan pick the source and cipher before the run dialog
 * starts the write. The last callback repoints the zone or reports the failure. Time passes
 * between these steps, so what the zone named at the start is carried along as a path and compared
 * again before anything is written. A weak reference in both callbacks ends the chain if this
 * object is gone.
 */
#include "mapping/SaveSampleUtility.h"

#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/RegularFileInputStream.h"
#include "samples/SamplePaths.h"
#include "samples/ZoneGuard.h"

namespace
{
bool isWav (const juce::String& extension)
{
    return extension.equalsIgnoreCase (".wav");
}

bool isContainer (const juce::String& extension)
{
    return extension.equalsIgnoreCase (".kivwav");
}
} // namespace

SaveSampleUtility::SaveSampleUtility (KivCore* c, int l, juce::Component* dialogParent)
    : core (c), layer (l), runDialog (dialogParent)
{
}

SaveSampleUtility::~SaveSampleUtility() = default;

// Tries the file on disk first and the loaded audio second. A failed plan carries its reason in
// result, and its item must then not be run.
SaveSampleUtility::Plan SaveSampleUtility::plan (const juce::File& source, const juce::File& target, PooledSampleData::Ptr audio)
{
    using Cipher = SampleFileContent::Cipher;
    Plan plan;
    plan.item.target = target;
    const auto from = source.getFileExtension(), to = target.getFileExtension();
    const bool readable = RegularFileInputStream::isRegularFile (source);
    // The disk file serves only for its own extension or for a change between .wav and .kivwav; a
    // missing .wav saved as .wav therefore falls through to the audio below.
    if (readable && (to.equalsIgnoreCase (from) || (isContainer (from) && isWav (to)) || (isWav (from) && isContainer (to))))
    {
        plan.item.source = source;
        // Equal extensions are tested first, so a .kivwav copied to a .kivwav name is not
        // enciphered a second time. From a.wav to b.kivwav gives encipher, and the reverse gives
        // decipher.
        plan.item.cipher = to.equalsIgnoreCase (from) ? Cipher::none : isContainer (to) ? Cipher::encipher : Cipher::decipher;
        return plan;
    }
    // Reached for example by kick.aif saved as kick.wav: the decoded audio is written with no
    // cipher, while kick.kivwav would encipher it.
    if ((isWav (to) || isContainer (to)) && audio != nullptr)
    {
        // The sample as the zone plays it, in the format the name asks for.
        plan.item.from = SampleFileRun::Item::Source::audio;
        plan.item.audio = audio;
        plan.item.cipher = isContainer (to) ? Cipher::encipher : Cipher::none;
        return plan;
    }
    const auto named = "Could not save " + target.getFullPathName() + ": ";
    if (! readable && audio == nullptr)
        plan.result = juce::Result::fail (named + source.getFullPathName() + " cannot be read and the zone holds no audio of it");
    else
        plan.result = juce::Result::fail (named + "a " + from + " sample is saved as " + from
                                          + ", as a WAV file (.wav) or as a container (.kivwav), not as " + (to.isEmpty() ? juce::String ("a file without an extension") : to));
    return plan;
}

void SaveSampleUtility::save (MappedSample& zone)
{
    if (zone.isromsample != 0 || zone.url.isEmpty() || ! juce::File::isAbsolutePath (zone.url))
        return;
    const juce::File source (zone.url);
    // A file gone from the disk can still be saved from the audio the zone holds.
    if (! source.existsAsFile() && ZoneFiles::loadedAudio (zone) == nullptr)
        return;

    FileChooserSeam::Request request;
    request.title = "Save File";
    request.initialLocation = source;
    request.patterns = "*" + source.getFileExtension();
    request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting;

    // The chooser may answer after this object or the zone is gone. The callback never reads
    // through kept; it passes the pointer on with the path copied now, and saveTo checks both.
    juce::WeakReference<SaveSampleUtility> self (this);
    MappedSample* kept = &zone;
    const auto path = zone.url;
    chooser.launch (request, [self, kept, path] (const juce::File& target) {
        if (self != nullptr)
            self->saveTo (kept, path, target);
    });
}

void SaveSampleUtility::fail (const juce::String& message)
{
    // Without a handler the message is dropped.
    if (onFailure)
        onFailure (message);
}

void SaveSampleUtility::saveTo (MappedSample* kept, const juce::String& path, const juce::File& chosen)
{
    // An empty path is a cancelled chooser. A second save is turned away while a write goes.
    if (chosen.getFullPathName().isEmpty() || core == nullptr || isRunning())
        return;
    auto* loader = core->getAudioDataLoader();
    if (loader == nullptr)
        return;
    const juce::File source (path);
    // A name typed without an extension takes the sample's.
    const auto target = chosen.getFileExtension().isEmpty() ? chosen.withFileExtension (source.getFileExtension()) : chosen;
    // Compared after the extension is added, so typing "kick" for kick.wav is recognised as the
    // source itself.
    if (SamplePaths::nameSameFile (target.getFullPathName(), path))
        return;

    PooledSampleData::Ptr audio;
    // Stays false unless the callback below runs and finds the same file name, so a zone that was
    // removed or given another sample ends the save here.
    bool present = false;
    ZoneGuard::withKeptZone (loader->getMappingStore(), layer, kept, [&] (MappedSample& zone) {
        present = SamplePaths::nameSameFile (zone.url, path);
        audio = ZoneFiles::loadedAudio (zone);
    });
    if (! present)
        return;

    // A refusal is told before the run dialog is started.
    auto planned = plan (source, target, audio);
    if (planned.result.failed())
    {
        fail (planned.result.getErrorMessage());
        return;
    }

    SampleFileRun::Request request;
    request.key = loader->getMappingStore().getCipherKey();
    request.items.push_back (std::move (planned.item));
    juce::WeakReference<SaveSampleUtility> self (this);
    const int zoneLayer = layer;
    runDialog.start ("Saving " + target.getFileName(), std::move (request),
                     [self, kept, path, target, zoneLayer] (const SampleFileRun::Outcome& outcome) {
                         // Cancellation is tested before the list of placed files is touched, and
                         // nothing is reported for it.
                         if (self == nullptr || self->core == nullptr || outcome.cancelled)
                             return std::vector<bool>();
                         // The request holds a single item, so the first entry is its result.
                         const auto& placed = outcome.placed.front();
                         if (! outcome.succeeded() || placed.result.failed())
                         {
                             // The zone stays on its file (pointing it at a file that does not
                             // hold the sample would lose it with the next save), and the file
                             // that was at the target is as it was.
                             self->fail (outcome.result.failed() ? outcome.result.getErrorMessage()
                                                                 : placed.result.getErrorMessage());
                             return std::vector<bool>();
                         }
                         // Fetched again because this runs after saveTo has returned.
                         if (auto* dataLoader = self->core->getAudioDataLoader())
                         {
                             // The move comes before the message, so that a listener rereading the
                             // zone finds the new name.
                             ZoneFiles::moveTo (*dataLoader, { { zoneLayer, kept } }, path, target.getFullPathName(), true);
                             dataLoader->sendActionMessage (movedMessage);
                         }
                         return std::vector<bool> { true };
                     });
}
