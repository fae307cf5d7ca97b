#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class IPresetSelectorInterface;

/** The preset chooser's file work (interim: saving only). The file dialog is a
    seam so that tests and other front ends can answer it.

    Thread contract: message thread.
*/
class PresetBrowser
{
public:
    /** Asks for a file and calls back with it, or with no file when cancelled. */
    using FileChooserSeam = std::function<void (const juce::File& suggested, std::function<void (const juce::File&)> done)>;

    explicit PresetBrowser (IPresetSelectorInterface& presetSelector);

    /** Saves the current preset; with saveAs false and a current preset
        file it is overwritten without asking. */
    void presetSave (bool saveAs);

    void setFileChooser (FileChooserSeam seam) { chooser = std::move (seam); }
    IPresetSelectorInterface& getPresetSelector() { return presetSelector; }

private:
    IPresetSelectorInterface& presetSelector;
    FileChooserSeam chooser;
};
