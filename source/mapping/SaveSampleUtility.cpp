#include "mapping/SaveSampleUtility.h"

#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/SafeFileWriter.h"
#include "samples/ZoneGuard.h"

SaveSampleUtility::SaveSampleUtility (KivCore* c, int l) : core (c), layer (l) {}

SaveSampleUtility::~SaveSampleUtility() = default;

void SaveSampleUtility::save (MappedSample& zone)
{
    if (zone.isromsample != 0 || zone.url.isEmpty() || ! juce::File::isAbsolutePath (zone.url))
        return;
    const juce::File source (zone.url);
    if (! source.existsAsFile())
        return;

    FileChooserSeam::Request request;
    request.title = "Save File";
    request.initialLocation = source;
    request.patterns = "*" + source.getFileExtension();
    request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting;

    juce::WeakReference<SaveSampleUtility> self (this);
    MappedSample* kept = &zone;
    chooser.launch (request, [self, kept, source] (const juce::File& target) {
        if (self != nullptr)
            self->saveTo (kept, source, target);
    });
}

void SaveSampleUtility::saveTo (MappedSample* kept, const juce::File& source, const juce::File& target)
{
    if (target.getFullPathName().isEmpty() || target == source || core == nullptr)
        return;
    auto* loader = core->getAudioDataLoader();
    if (loader == nullptr)
        return;

    // A failed copy leaves the zone on its file (pointing it at a file that
    // does not hold the sample would lose it with the next save) and the file
    // that was at the target as it was.
    if (const auto copied = SafeFileWriter::copyFile (source, target); copied.failed())
    {
        if (onFailure)
            onFailure (copied.getErrorMessage());
        return;
    }

    bool moved = false;
    ZoneGuard::withKeptZone (loader->getMappingStore(), layer, kept, [&] (MappedSample& zone) {
        // Only when the zone still names the file that was copied.
        if (juce::File (zone.url) == source)
        {
            zone.url = target.getFullPathName();
            moved = true;
        }
    });
    if (moved)
        loader->sendActionMessage (movedMessage);
}
