/*
 * Builds the settings page, fills its controls from the stored properties and writes each later
 * change straight back. Filling is done without notifications, so opening the page stores nothing.
 * A folder picked in the chooser takes a detour: it is put into the read-only text field with a
 * notification, and the field's change handler stores it. Each access goes through settingsOf, so
 * the page also works without a core, showing defaults and saving nothing.
 */
#include "panels/KivSettingsComponent.h"

#include "params/NumberText.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "processor/KivCore.h"
#include "state/KivPropertiesBase.h"
#include "state/PropertyKeys.h"

namespace
{
// Looked up again on each use; callers must handle null, which is also the answer when there is no
// core.
KivPropertiesBase* settingsOf (KivCore* core)
{
    return core != nullptr ? core->getProperties() : nullptr;
}
} // namespace

KivSettingsComponent::KivSettingsComponent (KivCore* processor, juce::Component* contentComponent)
    : core (processor), parent (contentComponent)
{
    auto* settings = settingsOf (core);

    closeButton = std::make_unique<KivTextButtonComponent> ("X", true);
    closeButton->onClick = [this] {
        // The page may have been given a parent it was never added to, so it is removed only if it
        // is that parent's child. It is hidden in either case.
        if (parent != nullptr && parent->getIndexOfChildComponent (this) >= 0)
            parent->removeChildComponent (this);
        setVisible (false);
    };
    addAndMakeVisible (*closeButton);

    middleCLabel = std::make_unique<juce::Label> (juce::String(), "Middle C (you need to reopen the UI to see the change)");
    addAndMakeVisible (*middleCLabel);

    octaveComboBox = std::make_unique<KivComboBox>();
    // The item ids are the octave numbers themselves, which lets onChange store the selected id
    // without a lookup.
    for (int id = 2; id <= 5; ++id)
        octaveComboBox->addItem ("Octave " + juce::String (id), id);
    octaveComboBox->onChange = [this] {
        if (auto* s = settingsOf (core))
            s->setMiddleCOctave ((float) octaveComboBox->getSelectedId());
    };
    if (settings != nullptr)
    {
        const float octave = (float) NumberText::readDouble (settings->getSettings().getValue (PropertyKeys::octaveProperty, "3"));
        // Adding a half and cutting off the fraction rounds to the nearest octave: 3.6 becomes 4.1
        // and selects 4, while 5.5 becomes 6.0 and is refused. The checks come before the cast
        // because converting NaN or an out-of-range float to int is undefined. A refused value
        // leaves the box with no selection.
        const float rounded = octave + 0.5f;
        if (std::isfinite (rounded) && rounded >= 2.0f && rounded < 6.0f)
            octaveComboBox->setSelectedId ((int) rounded, juce::dontSendNotification);
    }
    addAndMakeVisible (*octaveComboBox);

    presetDirectoryInfoLabel = std::make_unique<juce::Label> (
        juce::String(),
        "This path will be used to generate a relative path to the samples that will be persisted within the DAW session. \n"
        "This way it's possible to switch the operating systems and the plugin will still find the samples. You just have to "
        "make sure that you have the same folder structure relative to this directory.");
    addAndMakeVisible (*presetDirectoryInfoLabel);

    presetDirectoryEditor = std::make_unique<juce::TextEditor> (juce::String());
    if (settings != nullptr)
        presetDirectoryEditor->setText (settings->getPresetDirectory().getFullPathName(), false);
    // Read-only stops typing, not setText, so the handler below serves folders set by the chooser.
    presetDirectoryEditor->setReadOnly (true);
    // Text that is no absolute path is ignored and the stored folder stays, since juce::File
    // expects an absolute path.
    presetDirectoryEditor->onTextChange = [this] {
        if (auto* s = settingsOf (core))
        {
            const auto text = presetDirectoryEditor->getText();
            if (juce::File::isAbsolutePath (text))
                s->setPresetDirectory (juce::File (text));
        }
    };
    addAndMakeVisible (*presetDirectoryEditor);

    chooseDirectoryButton = std::make_unique<KivTextButtonComponent> ("...", true);
    chooseDirectoryButton->onClick = [this] {
        if (chooseDirectoryButton->getToggleState())
            chooseDirectory();
    };
    addAndMakeVisible (*chooseDirectoryButton);

    sampleNotFoundWarningButton =
        std::make_unique<KivLedTextButtonComponent> ("Show sample not found warning dialog when loading DAW session.");
    // Without settings the warning shows as switched on.
    sampleNotFoundWarningButton->setToggleState (settings == nullptr || settings->isSampleNotFoundWarningEnabled(),
                                                 juce::dontSendNotification);
    sampleNotFoundWarningButton->onClick = [this] {
        if (auto* s = settingsOf (core))
            s->setSampleNotFoundWarningEnabled (sampleNotFoundWarningButton->getToggleState());
    };
    addAndMakeVisible (*sampleNotFoundWarningButton);

    // The page starts hidden; whoever owns it has to add it and make it visible.
    setVisible (false);
}

// The members go in reverse order of declaration: the chooser first.
KivSettingsComponent::~KivSettingsComponent() = default;

void KivSettingsComponent::chooseDirectory()
{
    // The chooser may answer after the page has been deleted, so the callback holds a SafePointer
    // and tests it first. An empty path means no folder was chosen and changes nothing.
    juce::Component::SafePointer<KivSettingsComponent> self (this);
    auto done = [self] (const juce::File& folder) {
        if (self == nullptr || folder.getFullPathName().isEmpty())
            return;
        // The true sends the change notification; without it the new folder would be shown but not
        // stored.
        self->presetDirectoryEditor->setText (folder.getFullPathName(), true);
    };
    directoryChooser.launch ({ "Please choose directory", juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                               juce::String(),
                               juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories },
                             done);
}

void KivSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (KivColourIds::backgroundColourId).brighter (0.05f));
    g.setColour (findColour (KivColourIds::textColourId));
    auto font = KivGraphicHelper::getFont (32.0f, juce::Font::plain, "default");
    font.setHorizontalScale (1.2f);
    g.setFont (font);
    g.drawFittedText ("Global Settings", juce::Rectangle<int> (20, 10, getWidth(), 40), juce::Justification::centredLeft, 1, 1.0f);
}

void KivSettingsComponent::resized()
{
    const int w = getWidth();
    // Each control is placed from the one above it, so the order of these calls matters. At a
    // width of 600 the path field spans 18 to 510 and the "..." button 514 to 572.
    closeButton->setBounds (w - 32, 2, 30, 30);
    middleCLabel->setBounds (18, 70, w - 36, 30);
    octaveComboBox->setBounds (18, middleCLabel->getBottom(), 120, 26);
    presetDirectoryInfoLabel->setBounds (18, octaveComboBox->getBottom() + 18, w - 36, 60);
    presetDirectoryEditor->setBounds (18, presetDirectoryInfoLabel->getBottom(), w - 108, 26);
    chooseDirectoryButton->setBounds (presetDirectoryEditor->getRight() + 4, presetDirectoryEditor->getY(), 58, 26);
    sampleNotFoundWarningButton->setBounds (presetDirectoryInfoLabel->getX(), chooseDirectoryButton->getBottom() + 36, w - 36, 26);
}
