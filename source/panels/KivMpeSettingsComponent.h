#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KivPropertiesBase;
class KivMpeProcessor;

/** The "MPE SETTINGS" panel (interim): sized and centred as the editor
    expects, with its "X" close button; its settings controls arrive later.

    Thread contract: message thread.
*/
class KivMpeSettingsComponent : public juce::Component
{
public:
    KivMpeSettingsComponent (KivPropertiesBase* properties, KivMpeProcessor* mpeProcessor, juce::Component* parent);
    ~KivMpeSettingsComponent() override;

    /** Reloads the controls from the MPE settings. */
    void refresh();
    juce::Button& getCloseButton() { return closeButton; }
    juce::Component* getParentForShowing() const { return parentComponent; }
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    KivPropertiesBase* properties;
    KivMpeProcessor* mpeProcessor;
    juce::Component* parentComponent;
    juce::TextButton closeButton { "X" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMpeSettingsComponent)
};
