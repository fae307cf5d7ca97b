#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "widgets/KivComboBoxLabel.h"

class ParamHelper;
class KivKnobComponent;

/** One slot of the modulation matrix (interim): the slot's amount knob, its
    target field and its source field, coloured from the current scheme. The
    target and source menus, learn clicks and target naming arrive with the
    matrix's own work; until then the target field shows no text.

    The knob stays owned (and bound) by the matrix panel; the entry only
    places it.

    Thread contract: message thread.
*/
class KivMatrixEntryComponent : public juce::Component
{
public:
    KivMatrixEntryComponent (ParamHelper* paramHelper, int slot, KivKnobComponent& amountKnob);
    ~KivMatrixEntryComponent() override;

    /** Redraws the fields from the slot's state and the scheme: a slot waiting
        for a target lights in the slider-arc colour, an empty one is dimmed. */
    void refresh();

    void resized() override;

    const KivComboBoxLabel& getTargetField() const { return targetField; }
    const KivComboBoxLabel& getSourceField() const { return sourceField; }

private:
    ParamHelper* paramHelper = nullptr;
    const int slot;
    KivKnobComponent& amountKnob;
    KivComboBoxLabel targetField;
    KivComboBoxLabel sourceField;
    juce::String targetText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMatrixEntryComponent)
};
