#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/FileChooserSeam.h"

class KivCore;
class MappedSample;

/** "Save File" for a zone's sample: asks for a new file name, copies the file
    there and points the zone at the copy (the data is the same, so nothing is
    reloaded), then tells the editor "Sample Moved / Renamed".

    The zone is only repointed when the copy succeeded, and only if it is still
    a zone of the layer when the chooser answers; a failed copy leaves the
    file at the target as it was and is told to onFailure. A built-in waveform, a zone
    without an existing file, a cancelled chooser or the source itself as
    target do nothing.

    Thread contract: message thread.
*/
class SaveSampleUtility : public juce::Component
{
public:
    static constexpr const char* movedMessage = "Sample Moved / Renamed";

    SaveSampleUtility (KivCore* core, int layer);
    ~SaveSampleUtility() override;

    void save (MappedSample& zone);

    /** Told why a copy failed (the mapping editor shows it in the info dialog). */
    std::function<void (const juce::String& message)> onFailure;

    FileChooserSeam& getFileChooser() { return chooser; }

private:
    void saveTo (MappedSample* zone, const juce::File& source, const juce::File& target);

    KivCore* core = nullptr;
    int layer = 0;
    FileChooserSeam chooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SaveSampleUtility)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaveSampleUtility)
};
