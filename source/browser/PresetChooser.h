#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "browser/PresetBrowser.h"
#include "widgets/ColourDialog.h"

class IPresetSelectorInterface;
class IKivColourComponent;

/** The preset name field of the top bar: shows the program name (refreshed
    every 300 ms; a change of letter case alone is not shown) and opens the
    instrument's main menu on any mouse press: preset files, samples,
    SoundFont 2 import, the default preset, the "Microtuning" submenu, the MIDI
    program change option and the colour dialog. The file work belongs to its
    PresetBrowser.

    Thread contract: message thread.
*/
class PresetChooser : public juce::Component, private juce::Timer
{
public:
    /** Result ids of the main menu; the numbers are the menu's own and stay. */
    enum MenuResult
    {
        saveAsResult = 1,
        loadResult = 2,
        copySamplesResult = 3,
        convertSamplesResult = 4,
        saveWithSamplesResult = 6,
        saveResult = 9,
        programChangeResult = 10,
        defaultPresetResult = 11,
        changeColourResult = 12,
        loadTuningResult = 13,
        resetTuningResult = 14,
        mtsResult = 15,
        lockTuningResult = 20,
        importSf2Result = 22,
        reloadSamplesResult = 24
    };

    PresetChooser (IPresetSelectorInterface& presetSelector, juce::Component* content,
                   IKivColourComponent* colourComponent, juce::Component* editor);
    ~PresetChooser() override;

    PresetBrowser& getPresetBrowser() { return presetBrowser; }
    ColourDialog& getColourDialog() { return colourDialog; }

    /** "Change colour...": shows the colour dialog over the content. */
    void openColourDialog();

    /** The main menu as it is built at every opening, from the live state. */
    juce::PopupMenu buildMenu() const;

    /** Acts on the menu's result id (0 when it was dismissed). */
    void handleMenuResult (int result);

    /** The shown name (the 300 ms refresh), for tests. */
    juce::String getShownName() const { return nameText.getText(); }

    /** Runs the 300 ms refresh now. */
    void refreshName()
    {
        firstTickDone = true;
        timerCallback();
    }

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    void timerCallback() override;
    bool currentPresetFileExists() const;

    IPresetSelectorInterface& presetSelector;
    juce::Component* content = nullptr;
    PresetBrowser presetBrowser;
    ColourDialog colourDialog;
    juce::AttributedString nameText;
    double madeAt = 0.0;
    bool firstTickDone = false;
    static constexpr int refreshMs = 300;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetChooser)
};
