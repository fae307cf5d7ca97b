#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "browser/SampleRunDialog.h"
#include "samples/SampleFileRun.h"
#include "samples/ZoneFiles.h"
#include "widgets/FileChooserSeam.h"

class KivCore;
class MappedSample;

/** "Save File" for a zone's sample: asks for a file name and writes the
    sample there in the format the name asks for, then points the zone at it
    and tells the editor "Sample Moved / Renamed".

    What is written (plan): the file's bytes for a name of its extension; a
    container's WAV file for a ".wav" name and a WAV file's container for a
    ".kivwav" name; for any other sample, or one whose file is gone, the
    audio the zone holds as a WAV file (or its container). Any other name is
    refused with the reason, and so is a sample that is neither on the disk
    nor loaded. A name without an extension takes the sample's.

    The file is written on a thread of its own (SampleRunDialog in the
    dialog's parent: the editor answers, Cancel stops it and leaves the old
    file there). Once it is written, the zone plays it without a new decode
    (its decoded sample takes the new name, so that a preset saved with its
    samples carries it under the name the zone gives), and every other zone
    that played the file written over plays what it holds now.

    The zone is only repointed when the write succeeded, and only if it is
    still a zone of the layer that names the file it named when asked; a
    failed write leaves the file at the target as it was and is told to
    onFailure. A built-in waveform, a zone without a sample, a cancelled
    chooser or the source itself as target do nothing.

    Thread contract: message thread.
*/
class SaveSampleUtility : public juce::Component
{
public:
    static constexpr const char* movedMessage = ZoneFiles::movedMessage;

    /** dialogParent shows the progress of a write (may be null). */
    SaveSampleUtility (KivCore* core, int layer, juce::Component* dialogParent = nullptr);
    ~SaveSampleUtility() override;

    void save (MappedSample& zone);

    /** How the sample of source (with the audio a zone holds of it, or
        null) is written to target, or why it cannot be. */
    struct Plan
    {
        juce::Result result = juce::Result::ok();
        SampleFileRun::Item item;
    };
    static Plan plan (const juce::File& source, const juce::File& target, PooledSampleData::Ptr audio);

    /** True while a write goes. */
    bool isRunning() const { return runDialog.isRunning(); }
    SampleRunDialog& getRunDialog() { return runDialog; }

    /** Told why a save failed (the mapping editor shows it in the info dialog). */
    std::function<void (const juce::String& message)> onFailure;

    FileChooserSeam& getFileChooser() { return chooser; }

private:
    void saveTo (MappedSample* zone, const juce::String& path, const juce::File& target);
    void fail (const juce::String& message);

    KivCore* core = nullptr;
    int layer = 0;
    FileChooserSeam chooser;
    SampleRunDialog runDialog;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SaveSampleUtility)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaveSampleUtility)
};
