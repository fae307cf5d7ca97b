#include "browser/PresetChooser.h"

#include "editor/KivComponent.h"
#include "panels/InfoDialog.h"
#include "state/IPresetSelectorInterface.h"

PresetChooser::PresetChooser (IPresetSelectorInterface& p, juce::Component* content,
                              IKivColourComponent* colourComponent, juce::Component* editor)
    : presetSelector (p), presetBrowser (p), colourDialog (&p, content, colourComponent)
{
    colourDialog.setFailureReport ([editor] (const juce::String& message) {
        if (auto* kivEditor = dynamic_cast<KivComponent*> (editor))
            kivEditor->getInfoDialog().show (message);
    });
}

void PresetChooser::openColourDialog()
{
    colourDialog.open();
}

PresetChooser::~PresetChooser() = default;

void PresetChooser::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffc8c8c8));
    g.setFont (13.0f);
    g.drawText (presetSelector.getProgramName(), getLocalBounds(), juce::Justification::centred, true);
}
