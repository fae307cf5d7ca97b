#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "browser/PresetBrowser.h"
#include "widgets/ColourDialog.h"

class IPresetSelectorInterface;
class IKivColourComponent;

/** The preset name field of the top bar: shows the program name and opens the
    main menu on any mouse press. For now the menu holds the colour entry only;
    the preset, import and tuning entries arrive with the browser's own work.

    Thread contract: message thread.
*/
class PresetChooser : public juce::Component
{
public:
    /** Result ids of the main menu; the numbers are the menu's own and stay. */
    enum MenuResult
    {
        changeColourResult = 12
    };

    PresetChooser (IPresetSelectorInterface& presetSelector, juce::Component* content,
                   IKivColourComponent* colourComponent, juce::Component* editor);
    ~PresetChooser() override;

    PresetBrowser& getPresetBrowser() { return presetBrowser; }
    ColourDialog& getColourDialog() { return colourDialog; }

    /** "Change colour...": shows the colour dialog over the content. */
    void openColourDialog();

    /** The main menu as it is built at every opening. */
    juce::PopupMenu buildMenu() const;

    /** Acts on the menu's result id (0 when it was dismissed). */
    void handleMenuResult (int result);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    IPresetSelectorInterface& presetSelector;
    juce::Component* content = nullptr;
    PresetBrowser presetBrowser;
    ColourDialog colourDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetChooser)
};
