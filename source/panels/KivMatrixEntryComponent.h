#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "widgets/KivComboBoxLabel.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivSliderAttachment.h"

class KivCore;
class ParamHelper;
class KivDisplayParemterChangedCallback;

/** One slot of the modulation matrix: its amount knob (bound to the slot's
    amount parameter), its target field and its source field.

    The target is chosen by example: a click on the empty target field makes
    the slot wait (the field lights in the slider-arc colour), and the next
    single click on a knob that takes part in the matrix makes that knob's
    parameter the target. Only one slot waits at a time. A right-click on an
    assigned target deletes it; a left-click offers "Assign" and "Delete".
    The source field's menu picks one of the 23 sources.

    The slot tables live in ParamHelper, which the engine reads; the entry
    writes them as single words and resets the modulation view after every
    target or source change.

    Thread contract: message thread.
*/
class KivMatrixEntryComponent : public juce::Component
{
public:
    static constexpr int numSources = 23;

    KivMatrixEntryComponent (KivCore* core, int slot, KivDisplayParemterChangedCallback* display);
    ~KivMatrixEntryComponent() override;

    /** Reads the slot's target and source and redraws when they changed. */
    void updateTargetText();
    /** Redraws the fields from the slot's state and the current scheme. */
    void refresh();

    void mouseDown (const juce::MouseEvent& e) override;
    void resized() override;

    /** What the target menu's choice does (1 "Assign", 2 "Delete", 0 dismissed). */
    void targetMenuChosen (int result);
    /** What the source menu's choice does (item = source id + 1; 0 dismissed). */
    void sourceMenuChosen (int result);

    /** The source names in id order ("ENV1" ... "MPE 2"). */
    static const juce::StringArray& getSourceNames();
    /** The source menu's items (id = source id + 1) in menu order; 0 stands for a separator. */
    static juce::Array<int> getSourceMenuOrder();
    /** The text a target index shows: fixed names for the layers' sample
        positions, else the parameter's name cut to 20 characters, "" when none. */
    static juce::String targetTextFor (KivCore& core, int target);

    const KivComboBoxLabel& getTargetField() const { return targetField; }
    const KivComboBoxLabel& getSourceField() const { return sourceField; }
    KivKnobComponent& getAmountKnob() { return *amountKnob; }
    const juce::String& getTargetText() const { return targetText; }
    bool isLearning() const { return learning; }

private:
    void resetModulationState();
    void startWaiting();
    void deleteTarget();
    void showTargetMenu();
    void showSourceMenu();

    std::unique_ptr<KivKnobComponent> amountKnob;
    std::unique_ptr<KivSliderAttachment> amountAttachment;
    juce::String targetText;
    juce::String shownTargetText;
    KivCore* core = nullptr;
    KivGraphicHelper graphicHelper;
    ParamHelper* paramHelper = nullptr;
    KivComboBoxLabel targetField;
    KivComboBoxLabel sourceField;
    bool learning = false;
    int shownSource = 0;
    const int slot;

    JUCE_DECLARE_WEAK_REFERENCEABLE (KivMatrixEntryComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMatrixEntryComponent)
};
