/*
 * Runs the colour dialog's eight pickers, where one index ties together a picker, its scheme
 * colour id, its settings key and its column in the scheme table. Picker changes, scheme buttons
 * and loaded files all end in changeListenerCallback, which stores the eight colours, tells the
 * editor and repaints the parent. open() attaches the dialog to its parent and raises overlayOpen;
 * the OK button detaches it and lowers the flag again. The pointers given to the constructor are
 * not owned, and each is checked for null before use.
 */
#include "widgets/ColourDialog.h"

#include "widgets/ColourSchemeFile.h"
#include "widgets/IKivColourComponent.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivLookAndFeel.h"
#include "params/ParamHelper.h"
#include "state/IPresetSelectorInterface.h"
#include "state/KivPropertiesBase.h"
#include "state/PropertyKeys.h"

const std::array<const char*, ColourDialog::numSchemes> ColourDialog::schemeNames { "Default", "Blue I", "Beige",
                                                                                    "Blue II", "Cyan",   "White" };

// Row s belongs to schemeNames[s], column i to selectors[i] and KivColourIds::schemeOrder[i], so a
// reordering must be made in all of them. Values are 0xAARRGGBB.
const std::array<std::array<juce::uint32, 8>, ColourDialog::numSchemes> ColourDialog::schemes { {
    { 0xff191919, 0xffdadada, 0xffefefef, 0xffc03838, 0xff3a3a3a, 0xfff6f6f6, 0xff272727, 0xff414141 },
    { 0xff1c1d1e, 0xffdcd6d6, 0xff9bdaef, 0xff61cfec, 0xff007997, 0xff86e6ff, 0xff252627, 0xff252627 },
    { 0xff8d8d88, 0xff202020, 0xff171717, 0xff006582, 0xff484848, 0xff000000, 0xff8d8d88, 0xff3f3f3f },
    { 0xff88a59b, 0xff131313, 0xff101010, 0xff006abc, 0xff3f3f3f, 0xff0055bc, 0xff88a59b, 0xff3f3f3f },
    { 0xff191919, 0xffc8c8c8, 0xff86ffe6, 0xff89fad9, 0xff3a3a3a, 0xff9deddd, 0xff191919, 0xff999999 },
    { 0xffa9a59d, 0xff000000, 0xff000000, 0xffb92e2e, 0xff2c2828, 0xffa70000, 0xffa7a299, 0xff514747 },
} };

namespace
{
// Selector places in scheme order: two rows, the 94005/94006 and 94010/94011 pairs to the right.
constexpr std::array<juce::Point<int>, 8> selectorPlaces { { { 20, 60 }, { 170, 60 }, { 20, 230 }, { 170, 230 },
                                                             { 320, 60 }, { 320, 230 }, { 470, 60 }, { 470, 230 } } };
// Save mode has no overwrite warning: the file is replaced as chosen.
FileChooserSeam::Request fileRequest (const juce::String& title, int mode)
{
    return { title, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), "*.kivsamplercolor",
             mode | juce::FileBrowserComponent::canSelectFiles };
}

// Without showAlphaChannel a ColourSelector forces alpha to 0xff, so the pickers hold and store
// opaque colours only.
constexpr int selectorFlags = juce::ColourSelector::showColourAtTop | juce::ColourSelector::editableColour
                              | juce::ColourSelector::showColourspace;
} // namespace

ColourDialog::ColourDialog (IPresetSelectorInterface* selector, juce::Component* parent, IKivColourComponent* colour)
    : parentComponent (parent), colourComponent (colour), presetSelector (selector)
{
    // The child positions below are fixed for this size: the pickers end at x = 470 + 140 = 610,
    // left of the buttons at 620, and at y = 230 + 160 = 390, above OK at 410.
    setSize (730, 450);

    for (size_t i = 0; i < selectors.size(); ++i)
    {
        selectors[i] = std::make_unique<juce::ColourSelector> (selectorFlags, 7, 7);
        selectors[i]->setBounds (selectorPlaces[i].x, selectorPlaces[i].y, 140, 160);
        selectors[i]->setColour (juce::ColourSelector::backgroundColourId, juce::Colour (0x00000000));
        selectors[i]->addChangeListener (this);
        addAndMakeVisible (*selectors[i]);
    }

    hintLabel.setText ("Change colors. You may need to reopen the UI to see the changes on all UI elements.",
                       juce::dontSendNotification);
    hintLabel.setBounds (gap + 10, gap + 5, 500, 50);
    hintLabel.setColour (juce::Label::textColourId, juce::Colour (0xff000000));
    addAndMakeVisible (hintLabel);

    for (size_t i = 0; i < schemeButtons.size(); ++i)
    {
        schemeButtons[i] = std::make_unique<KivTextButtonComponent> (schemeNames[i], true);
        schemeButtons[i]->setBounds (620, 70 + 30 * (int) i, 60, 20);
        schemeButtons[i]->addListener (this);
        addAndMakeVisible (*schemeButtons[i]);
    }
    loadButton.setButtonText ("Load");
    loadButton.setBounds (620, 260, 60, 20);
    addAndMakeVisible (loadButton);
    saveButton.setButtonText ("Save");
    saveButton.setBounds (620, 290, 60, 20);
    addAndMakeVisible (saveButton);
    // Load and Save use onClick instead of the listener, so buttonClicked never sees them; they
    // keep its rule that only a click leaving the toggle on counts.
    loadButton.onClick = [this] { if (loadButton.getToggleState()) loadAction(); };
    saveButton.onClick = [this] { if (saveButton.getToggleState()) saveAction(); };

    okButton.setButtonText ("OK");
    okButton.setToggleState (false, juce::dontSendNotification);
    okButton.addListener (this);
    okButton.setBounds (getWidth() / 2 - 40, getHeight() - 40, 80, 20);
    addAndMakeVisible (okButton);

    setVisible (false);
}

ColourDialog::~ColourDialog()
{
    okButton.removeListener (this);
    for (auto& button : schemeButtons)
        button->removeListener (this);
    // A ColourSelector delivers its pending change message while it is destroyed. Still
    // registered, the dialog would be called back after hintLabel, which is destroyed before the
    // pickers, has gone.
    for (auto& selector : selectors)
        selector->removeChangeListener (this);
}

void ColourDialog::updateColourSelectors()
{
    // Each picker whose colour differs broadcasts a change, delivered later on the message thread,
    // so opening the dialog can itself lead to a changeListenerCallback.
    for (size_t i = 0; i < selectors.size(); ++i)
        selectors[i]->setCurrentColour (findColour (KivColourIds::schemeOrder[i]), juce::sendNotification);
    hintLabel.setColour (juce::Label::textColourId, selectors[1]->getCurrentColour());
}

void ColourDialog::open()
{
    updateColourSelectors();
    setVisible (true);
    if (parentComponent != nullptr)
    {
        // OK detaches the dialog from the parent, so each opening adds it again.
        parentComponent->addAndMakeVisible (this);
        toFront (false);
    }
    // The dialog's size never changes, so nothing else would recentre it if the parent was resized
    // since the last opening.
    resized();
    if (parentComponent != nullptr)
        parentComponent->repaint();
    if (presetSelector != nullptr && presetSelector->getParamHelper() != nullptr)
        presetSelector->getParamHelper()->overlayOpen = true;
}

// Ignores which picker changed and stores all eight, which is why other methods can call it with
// nullptr. The settings are written before colourChanged(), so they already hold the new colours
// when the editor reacts.
void ColourDialog::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (presetSelector != nullptr)
        if (auto* settings = presetSelector->getProperties())
            for (size_t i = 0; i < selectors.size(); ++i)
                settings->saveColour (*colourKeys[i], selectors[i]->getCurrentColour());
    if (colourComponent != nullptr)
        colourComponent->colourChanged();
    if (parentComponent != nullptr)
        parentComponent->repaint();
    hintLabel.setColour (juce::Label::textColourId, selectors[1]->getCurrentColour());
}

void ColourDialog::buttonClicked (juce::Button* button)
{
    if (button == nullptr || ! button->getToggleState())
        return;

    if (button == &okButton)
    {
        if (parentComponent != nullptr)
        {
            // The index is -1 when the dialog is not a child of the parent. Removal only detaches
            // it; the object stays alive for the next open().
            const int index = parentComponent->getIndexOfChildComponent (this);
            if (index >= 0)
                parentComponent->removeChildComponent (index);
        }
        if (presetSelector != nullptr && presetSelector->getParamHelper() != nullptr)
            presetSelector->getParamHelper()->overlayOpen = false;
        // There is no way to cancel: earlier changes are already stored, and this stores and
        // applies the pickers' state once more.
        changeListenerCallback (nullptr);
        return;
    }

    for (size_t s = 0; s < schemeButtons.size(); ++s)
    {
        if (button != schemeButtons[s].get())
            continue;
        for (size_t i = 0; i < selectors.size(); ++i)
            selectors[i]->setCurrentColour (juce::Colour (schemes[s][i]), juce::sendNotification);
        // The pickers' own messages arrive later, so this direct call applies the scheme at once.
        // The later callbacks repeat it with the same colours.
        changeListenerCallback (nullptr);
        return;
    }
}

void ColourDialog::saveAction()
{
    // The answer can come after the dialog was deleted; the SafePointer is then null. An empty
    // path means the user cancelled.
    juce::Component::SafePointer<ColourDialog> self (this);
    fileChooser.launch (fileRequest ("Save colors", juce::FileBrowserComponent::saveMode), [self] (const juce::File& file) {
        if (self == nullptr || file.getFullPathName().isEmpty())
            return;
        ColourSchemeFile::Values values {};
        // Takes the colours in force through findColour, not the pickers' values.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = self->findColour (KivColourIds::schemeOrder[i]).getARGB();
        const auto written = ColourSchemeFile::write (file, values);
        if (written.failed() && self->failureReport)
            self->failureReport (written.getErrorMessage());
    });
}

void ColourDialog::loadAction()
{
    juce::Component::SafePointer<ColourDialog> self (this);
    fileChooser.launch (fileRequest ("Load colors", juce::FileBrowserComponent::openMode), [self] (const juce::File& file) {
        if (self == nullptr || file.getFullPathName().isEmpty())
            return;
        const auto values = ColourSchemeFile::read (file);
        // A file that gives no values leaves every colour as it was.
        if (! values.has_value())
            return;
        // The look-and-feel must come first: updateColourSelectors reads the colours back from
        // there into the pickers, and changeListenerCallback then stores what the pickers hold.
        if (auto* shared = KivLookAndFeel::getInstance())
            for (size_t i = 0; i < values->size(); ++i)
                shared->setColour (KivColourIds::schemeOrder[i], juce::Colour ((*values)[i]));
        self->updateColourSelectors();
        self->changeListenerCallback (nullptr);
    });
}

void ColourDialog::paint (juce::Graphics& g)
{
    g.fillAll (findColour (KivColourIds::backgroundColourId).brighter (0.05f).withAlpha ((juce::uint8) 0xcc));
}

void ColourDialog::resized()
{
    // Moves without resizing, so it does not call resized() again. The constructor's setSize
    // already gets here, with parentComponent set by the initialiser list.
    if (parentComponent != nullptr)
        setCentrePosition (parentComponent->getWidth() / 2, parentComponent->getHeight() / 2);
}
