#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <functional>
#include <memory>

#include "widgets/FileChooserSeam.h"
#include "widgets/KivTextButtonComponent.h"

class IPresetSelectorInterface;
class IKivColourComponent;

/** The colour dialog: one picker per scheme colour, six built-in schemes,
    "Load"/"Save" of colour-scheme files and "OK". Every change is stored in
    the settings at once and applied to the editor.

    Thread contract: message thread.
*/
class ColourDialog : public juce::Component, public juce::Button::Listener, public juce::ChangeListener
{
public:
    /** Tells the user about a failure (the editor's info dialog). */
    using FailureReport = std::function<void (const juce::String& message)>;

    static constexpr int numSchemes = 6;
    static const std::array<const char*, numSchemes> schemeNames;
    static const std::array<std::array<juce::uint32, 8>, numSchemes> schemes;

    ColourDialog (IPresetSelectorInterface* presetSelector, juce::Component* parentComponent,
                  IKivColourComponent* colourComponent);
    ~ColourDialog() override;

    /** Loads the current scheme colours into the pickers. */
    void updateColourSelectors();

    /** Shows the dialog over the parent and raises the overlay-open flag. */
    void open();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The seam through which "Save" and "Load" ask for their file. */
    FileChooserSeam& getFileChooser() { return fileChooser; }
    void setFailureReport (FailureReport report) { failureReport = std::move (report); }

    juce::ColourSelector& getSelector (int index) { return *selectors[(size_t) index]; }
    KivTextButtonComponent& getOkButton() { return okButton; }
    KivTextButtonComponent& getSchemeButton (int index) { return *schemeButtons[(size_t) index]; }
    KivTextButtonComponent& getSaveButton() { return saveButton; }
    KivTextButtonComponent& getLoadButton() { return loadButton; }
    juce::Label& getHintLabel() { return hintLabel; }

private:
    void saveAction();
    void loadAction();

    std::array<std::unique_ptr<juce::ColourSelector>, 8> selectors;
    KivTextButtonComponent okButton { "OK", true };
    juce::Label hintLabel;
    std::array<std::unique_ptr<KivTextButtonComponent>, numSchemes> schemeButtons;
    KivTextButtonComponent saveButton { "Save", true };
    KivTextButtonComponent loadButton { "Load", true };
    juce::Component* parentComponent = nullptr;
    IKivColourComponent* colourComponent = nullptr;
    IPresetSelectorInterface* presetSelector = nullptr;
    FileChooserSeam fileChooser;
    int gap = 10;

    FailureReport failureReport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColourDialog)
};
