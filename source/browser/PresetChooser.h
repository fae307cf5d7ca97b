#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "browser/PresetBrowser.h"
#include "editor/ColourDialog.h"

class IPresetSelectorInterface;
class IKivColourComponent;

/** The preset name field of the top bar (interim: shows the program name;
    the preset menu arrives with the browser's own work).

    Thread contract: message thread.
*/
class PresetChooser : public juce::Component
{
public:
    PresetChooser (IPresetSelectorInterface& presetSelector, juce::Component* content,
                   IKivColourComponent* colourComponent, juce::Component* editor);
    ~PresetChooser() override;

    PresetBrowser& getPresetBrowser() { return presetBrowser; }
    ColourDialog& getColourDialog() { return colourDialog; }

    /** "Change colour...": shows the colour dialog over the content. */
    void openColourDialog();
    void paint (juce::Graphics& g) override;

private:
    IPresetSelectorInterface& presetSelector;
    PresetBrowser presetBrowser;
    ColourDialog colourDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetChooser)
};
