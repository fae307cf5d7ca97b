#include "browser/PresetChooser.h"

#include "processor/IPresetSelectorInterface.h"

PresetChooser::PresetChooser (IPresetSelectorInterface& p, juce::Component* content,
                              IKivColourComponent* colourComponent, juce::Component* editor)
    : presetSelector (p), presetBrowser (p)
{
    juce::ignoreUnused (content, colourComponent, editor);
}

PresetChooser::~PresetChooser() = default;

void PresetChooser::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffc8c8c8));
    g.setFont (13.0f);
    g.drawText (presetSelector.getProgramName(), getLocalBounds(), juce::Justification::centred, true);
}
