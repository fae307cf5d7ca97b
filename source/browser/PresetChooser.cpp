#include "browser/PresetChooser.h"

#include "widgets/IKivInfoDialogHost.h"
#include "widgets/InfoDialog.h"
#include "state/IPresetSelectorInterface.h"

#include <cmath>

PresetChooser::PresetChooser (IPresetSelectorInterface& p, juce::Component* contentComponent,
                              IKivColourComponent* colourComponent, juce::Component* editor)
    : presetSelector (p), content (contentComponent), presetBrowser (p), colourDialog (&p, contentComponent, colourComponent)
{
    colourDialog.setFailureReport ([editor] (const juce::String& message) {
        if (auto* host = dynamic_cast<IKivInfoDialogHost*> (editor))
            host->getInfoDialog().show (message);
    });
}

PresetChooser::~PresetChooser() = default;

void PresetChooser::openColourDialog()
{
    colourDialog.open();
}

namespace
{
void menuFinished (int result, PresetChooser* chooser)
{
    if (chooser != nullptr)
        chooser->handleMenuResult (result);
}
} // namespace

juce::PopupMenu PresetChooser::buildMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (changeColourResult, "Change colour...");
    menu.addSeparator();
    return menu;
}

void PresetChooser::handleMenuResult (int result)
{
    if (result == changeColourResult)
        openColourDialog();
}

void PresetChooser::mouseDown (const juce::MouseEvent&)
{
    // The content is drawn scaled; the menu is at least as wide as the field
    // looks on screen.
    float scale = 1.0f;
    if (content != nullptr && ! content->getTransform().isIdentity())
    {
        const auto& t = content->getTransform();
        scale = (std::abs (t.mat00) + std::abs (t.mat11)) / 2.0f;
    }

    const auto options = juce::PopupMenu::Options().withTargetComponent (this).withMinimumWidth ((int) ((float) getWidth() * scale));

    // Bound to this chooser: a result that arrives after it was deleted is dropped.
    buildMenu().showMenuAsync (options, juce::ModalCallbackFunction::forComponent (menuFinished, this));
}

void PresetChooser::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffc8c8c8));
    g.setFont (13.0f);
    g.drawText (presetSelector.getProgramName(), getLocalBounds(), juce::Justification::centred, true);
}
