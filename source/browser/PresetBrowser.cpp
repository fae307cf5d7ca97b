#include "browser/PresetBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "state/IPresetSelectorInterface.h"

PresetBrowser::PresetBrowser (IPresetSelectorInterface& p) : presetSelector (p)
{
    chooser = [] (const juce::File& suggested, std::function<void (const juce::File&)> done)
    {
        auto fileChooser = std::make_shared<juce::FileChooser> ("Save Preset", suggested, "*.kivsmpl");
        fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
                                  [fileChooser, done] (const juce::FileChooser& fc) { done (fc.getResult()); });
    };
}

void PresetBrowser::presetSave (bool saveAs)
{
    const juce::File current (presetSelector.getCurrentPresetPath());
    auto save = [this] (const juce::File& chosen)
    {
        if (chosen == juce::File())
            return;
        auto file = chosen.withFileExtension ("kivsmpl");
        presetSelector.savePreset (file);
    };

    if (! saveAs && juce::File::isAbsolutePath (current.getFullPathName()) && current.existsAsFile())
    {
        save (current);
        return;
    }
    const auto suggested = presetSelector.getPresetDirectory().getChildFile (presetSelector.getProgramName() + ".kivsmpl");
    if (chooser)
        chooser (suggested, save);
}
