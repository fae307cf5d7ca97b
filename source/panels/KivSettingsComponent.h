#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <memory>

#include "widgets/FileChooserSeam.h"
#include "widgets/KivComboBox.h"
#include "widgets/KivLedTextButtonComponent.h"
#include "widgets/KivTextButtonComponent.h"

class KivCore;

/** The "Global Settings" page: middle C octave, presets folder and the
    missing-sample warning switch, each written to the settings at once.

    Thread contract: message thread.
*/
class KivSettingsComponent : public juce::Component
{
public:
    /** Built without a size and without a parent; reads the settings once. */
    KivSettingsComponent (KivCore* core, juce::Component* parent);
    ~KivSettingsComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The seam through which "..." asks for the presets folder. */
    FileChooserSeam& getDirectoryChooser() { return directoryChooser; }

    KivTextButtonComponent& getCloseButton() { return *closeButton; }
    KivComboBox& getOctaveComboBox() { return *octaveComboBox; }
    juce::TextEditor& getPresetDirectoryEditor() { return *presetDirectoryEditor; }
    KivTextButtonComponent& getChooseDirectoryButton() { return *chooseDirectoryButton; }
    KivLedTextButtonComponent& getSampleNotFoundWarningButton() { return *sampleNotFoundWarningButton; }

private:
    void chooseDirectory();

    KivCore* core = nullptr;
    juce::Component* parent = nullptr;
    std::unique_ptr<KivTextButtonComponent> closeButton;
    std::unique_ptr<juce::Label> middleCLabel;
    std::unique_ptr<KivComboBox> octaveComboBox;
    std::unique_ptr<juce::Label> presetDirectoryInfoLabel;
    std::unique_ptr<juce::TextEditor> presetDirectoryEditor;
    std::unique_ptr<KivTextButtonComponent> chooseDirectoryButton;
    std::unique_ptr<KivLedTextButtonComponent> sampleNotFoundWarningButton;
    FileChooserSeam directoryChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSettingsComponent)
};
