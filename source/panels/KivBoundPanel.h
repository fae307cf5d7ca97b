#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

#include "widgets/KivComboBox.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivSliderAttachment.h"
#include "widgets/KivTextButtonComponent.h"

class KivDisplayParemterChangedCallback;
class ParamHelper;

/** What the interim panels share until each gets its own drawing and layout:
    the controls it binds, each followed by its binding, laid out in one row.
    Bindings are kept in a list destroyed before the controls' list.

    Thread contract: message thread.
*/
class KivBoundPanel : public juce::Component
{
public:
    KivBoundPanel() = default;
    ~KivBoundPanel() override;

    /** Where the controls added next are bound; call before adding any. */
    void bindTo (juce::AudioProcessorValueTreeState& tree, ParamHelper* paramHelper,
                 KivDisplayParemterChangedCallback* display);

    KivKnobComponent& addKnob (const juce::String& name, int knobIndex, const juce::String& parameterId);
    juce::Button& addButton (const juce::String& text, const juce::String& parameterId);
    KivComboBox& addCombo (const juce::StringArray& items, const juce::String& parameterId);

    /** The control of that name (knob name or button text), or null. */
    juce::Component* findControl (const juce::String& name) const;
    int getNumBindings() const { return (int) sliderBindings.size() + (int) otherBindings.size(); }
    int getNumKnobBindings() const { return (int) sliderBindings.size(); }
    const std::vector<std::unique_ptr<juce::Component>>& getControls() const { return controls; }

    void resized() override;

private:
    juce::AudioProcessorValueTreeState* tree = nullptr;
    ParamHelper* paramHelper = nullptr;
    KivDisplayParemterChangedCallback* display = nullptr;
    std::vector<std::unique_ptr<juce::Component>> controls;
    std::vector<std::unique_ptr<KivSliderAttachment>> sliderBindings;
    std::vector<std::unique_ptr<KivParameterBinding>> otherBindings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivBoundPanel)
};
