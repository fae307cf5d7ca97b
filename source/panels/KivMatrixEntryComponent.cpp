/*
 * Edits one row of the modulation matrix, whose target, source and learn state live in
 * ParamHelper's shared tables. Clicks and menu answers write those tables and then rebuild the
 * modulation view through resetModulationState, which also raises the flag that makes the matrix
 * panel read every slot again. updateTargetText copies the tables into the cached texts, and
 * refresh paints from that cache, so a change to the tables shows fully only when they run in that
 * order. One shared learn slot number, -1 for none, keeps two slots from waiting at once.
 */
#include "panels/KivMatrixEntryComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivLookAndFeel.h"

namespace
{
// Reads the scheme from the shared look and feel, and falls back to opaque black when there is no
// instance.
juce::Colour sharedColour (int id)
{
    auto* laf = KivLookAndFeel::getInstance();
    return laf != nullptr ? laf->findColour (id) : juce::Colour (0xff000000);
}

// The first slot's id has no number: slot 0 gives "mod_amount_index_start", slot 3 gives
// "mod_amount_index_start_3".
juce::String amountParameterId (int slot)
{
    return slot == 0 ? juce::String ("mod_amount_index_start") : "mod_amount_index_start_" + juce::String (slot);
}
} // namespace

const juce::StringArray& KivMatrixEntryComponent::getSourceNames()
{
    // The position in this list is the source id held in matrixSources. Reordering or inserting
    // names would make stored ids show a different source, so only the menu order may change
    // freely.
    static const juce::StringArray names { "ENV1", "ENV2", "ENV3", "LFO1", "LFO2", "LFO3", "VEL", "PW",
                                           "MW",   "ALT",  "RND1", "RND2", "RND3", "RND4", "KEYB", "AT",
                                           "1",    "P 1",  "P 2",  "P 3",  "P 4",  "MPE 1", "MPE 2" };
    return names;
}

juce::Array<int> KivMatrixEntryComponent::getSourceMenuOrder()
{
    // "AT" sits with the other note sources in the menu although its id comes later.
    return { 1, 2, 3, 4, 5, 6, 7, 16, 8, 9, 10, 11, 12, 13, 14, 15, 17, 0, 18, 19, 20, 21, 0, 22, 23 };
}

// Tries the layers' position names first and the parameter's own name second. The layers' blocks
// start at 73 and lie 21 apart: target 97 is 24 past layer 0, out of its range of five, but 97 -
// 94 = 3 for layer 1, which gives "Loop Start B". Offset 2 has no fixed name and falls through to
// the parameter.
juce::String KivMatrixEntryComponent::targetTextFor (KivCore& core, int target)
{
    // Covers the -1 of an empty slot as well as indexes past the value table.
    if (target < 0 || target >= ParamHelper::numValues)
        return {};

    // The layers' sample positions are named by the layer, not by the shared proxy parameters.
    const char* const positionNames[] { "Start", "End", nullptr, "Loop Start", "Loop End" };
    for (int layer = 0; layer < 4; ++layer)
    {
        const int offset = target - (73 + 21 * layer);
        if (offset >= 0 && offset < 5 && positionNames[offset] != nullptr)
            return juce::String (positionNames[offset]) + " " + juce::String::charToString ((juce::juce_wchar) ('A' + layer));
    }

    if (auto* parameter = core.getParams()->getParameterByIndex (target))
        return parameter->getName (20);
    return {};
}

KivMatrixEntryComponent::KivMatrixEntryComponent (KivCore* kivCore, int slotIndex, KivDisplayParemterChangedCallback* display)
    : core (kivCore), paramHelper (kivCore->getParamHelper()), slot (slotIndex)
{
    addAndMakeVisible (targetField);
    addAndMakeVisible (sourceField);

    // The amount knobs have matrix indexes of their own, 170 for slot 0 up to 179 for slot 9.
    amountKnob = std::make_unique<KivKnobComponent> (paramHelper, "Amount", 170 + slot);
    amountKnob->bipolar = true;
    amountKnob->drawBody = false;
    amountKnob->labelsBeside = true;
    amountKnob->getNameLabel().setJustificationType (juce::Justification::centredRight);
    amountKnob->getValueLabel().setJustificationType (juce::Justification::centredRight);
    // A drag of 400 pixels covers the full range.
    amountKnob->setMouseDragSensitivity (400);
    addAndMakeVisible (*amountKnob);

    amountAttachment = std::make_unique<KivSliderAttachment> (core->getParams()->getHostTree(), amountParameterId (slot),
                                                              *amountKnob, display);
    // Practically no modulation: the cube of the distance from the middle.
    amountKnob->setDoubleClickReturnValue (true, amountKnob->proportionOfLengthToValue (0.5 + 0.00001),
                                           juce::ModifierKeys::altModifier);

    // Picks up a target and source that were set before this entry was built, so a newly opened
    // editor shows the current matrix.
    updateTargetText();
    refresh();
}

KivMatrixEntryComponent::~KivMatrixEntryComponent()
{
    // The attachment refers to the knob, so it has to go first.
    amountAttachment.reset();
}

// Puts every parameter back to its unmodulated value, not just this slot's target. Otherwise a
// parameter that has stopped being a target would keep its last offset. Call it after the tables
// have been written, because updateModulationAmounts runs at its end.
void KivMatrixEntryComponent::resetModulationState()
{
    for (size_t p = 0; p < (size_t) ParamHelper::numValues; ++p)
    {
        paramHelper->modulationOffsets[p] = 0.0f;
        paramHelper->modulatedValues[p] = paramHelper->values[p].load();
    }
    for (auto& amount : paramHelper->matrixEffectiveAmounts)
        amount = 0.0f;
    paramHelper->updateModulationAmounts();
    // The matrix panel's timer sees this at its next tick and updates all slots, including this
    // one.
    paramHelper->matrixRefreshRequest = true;
}

// A target found in the table ends the learning state, which is how a slot notices that a knob
// click has answered its wait. With no target the learning flag stays as it is, so a waiting slot
// remains lit.
void KivMatrixEntryComponent::updateTargetText()
{
    const int target = paramHelper->matrixTargets[(size_t) slot].load();
    if (target < 0)
    {
        targetText = {};
    }
    else
    {
        targetText = targetTextFor (*core, target);
        learning = false;
    }

    if (targetText != shownTargetText)
    {
        shownTargetText = targetText;
        refresh();
    }

    // Held one higher than the stored id, to match the menu items: id 0 becomes 1, and an unset id
    // of -1 becomes 0, which shows no text.
    shownSource = paramHelper->matrixSources[(size_t) slot].load() + 1;
    refresh();
}

// Paints from the cached target text, the cached source and the learning flag; only the target
// number is read from the table here. After a table change, updateTargetText has to run first or
// the old text stays.
void KivMatrixEntryComponent::refresh()
{
    const auto background = sharedColour (KivColourIds::backgroundColourId);
    const auto text = sharedColour (KivColourIds::textColourId);
    const int target = paramHelper->matrixTargets[(size_t) slot].load();

    // Restores full strength first, since only the empty branch below lowers it.
    setAlpha (1.0f);
    if (learning)
    {
        targetField.colour = sharedColour (KivColourIds::sliderArcColourId);
    }
    else if (target >= 0)
    {
        // Nine tenths of the way from the text colour to the background, so an assigned field is
        // only faintly raised.
        targetField.colour = text.interpolatedWith (background, 0.9f);
    }
    else
    {
        // An empty slot sits back at half strength.
        setAlpha (127.0f / 255.0f);
        targetField.colour = background.interpolatedWith (text, 0.3f);
    }

    targetField.text = targetText;
    // The range check keeps an unset or out-of-range source from indexing the list and shows an
    // empty field instead.
    sourceField.text = shownSource >= 1 && shownSource <= numSources ? getSourceNames()[shownSource - 1] : juce::String();
    targetField.repaint();
    sourceField.repaint();
    sourceField.colour = background.interpolatedWith (text, 0.1f);
}

// Callers must first make sure that no other slot is waiting. The learn slot is withdrawn while
// the old target and its modulation are cleared, and set to this slot only after that. The cached
// text is left alone, so callers follow with updateTargetText.
void KivMatrixEntryComponent::startWaiting()
{
    auto& learnSlot = paramHelper->matrixLearnSlot;
    learnSlot = -1;
    paramHelper->matrixTargets[(size_t) slot] = (int16_t) -1;
    resetModulationState();
    learnSlot = slot;
    resetModulationState();
    learning = true;
}

// The target is cleared before the reset, so the amounts are recomputed without it.
void KivMatrixEntryComponent::deleteTarget()
{
    paramHelper->matrixTargets[(size_t) slot] = (int16_t) -1;
    resetModulationState();
    learning = false;
    targetText = {};
    paramHelper->matrixLearnSlot = -1;
}

// On an empty target field a click toggles the wait: it cancels this slot's own, or starts one if
// no slot is waiting. If slot 3 waits and empty slot 5 is clicked, slot 3 goes on waiting and slot
// 5 only redraws. An assigned field leads to deletion or the menu instead, and a click outside
// both fields does nothing.
void KivMatrixEntryComponent::mouseDown (const juce::MouseEvent& e)
{
    // Converted to this component's coordinates, because the field bounds tested below are
    // relative to it.
    const auto position = e.getEventRelativeTo (this).getPosition();
    auto& learnSlot = paramHelper->matrixLearnSlot;

    if (targetField.getBounds().contains (position))
    {
        const int waiting = learnSlot.load();
        if (paramHelper->matrixTargets[(size_t) slot].load() < 0)
        {
            if (waiting == slot)
            {
                learnSlot = -1;
                learning = false;
                refresh();
                return;
            }
            if (waiting < 0)
                startWaiting();
            updateTargetText();
            refresh();
            return;
        }

        if (e.mods.isRightButtonDown())
        {
            deleteTarget();
            updateTargetText();
            refresh();
        }
        else if (waiting < 0)
        {
            // The menu opens only when no slot is waiting, so that "Assign" does not compete with
            // a wait in progress.
            showTargetMenu();
        }
        else if (waiting == slot)
        {
            learnSlot = -1;
            learning = false;
            refresh();
        }
        else
        {
            updateTargetText();
            refresh();
        }
        return;
    }

    if (sourceField.getBounds().contains (position))
        showSourceMenu();
}

void KivMatrixEntryComponent::showTargetMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Assign");
    menu.addItem (2, "Delete");
    // The menu answers later, possibly after the editor has closed. The weak reference then yields
    // null and the answer is dropped.
    juce::WeakReference<KivMatrixEntryComponent> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&targetField), [self] (int result) {
        if (auto* entry = self.get())
            entry->targetMenuChosen (result);
    });
}

void KivMatrixEntryComponent::targetMenuChosen (int result)
{
    auto& learnSlot = paramHelper->matrixLearnSlot;
    if (result == 2)
    {
        deleteTarget();
    }
    else if (result == 1)
    {
        // Read again here, because another slot may have begun to wait while the menu was open; in
        // that case "Assign" does nothing.
        const int waiting = learnSlot.load();
        if (waiting < 0 || waiting == slot)
            startWaiting();
    }
    else
    {
        learnSlot = -1;
        learning = false;
    }
    updateTargetText();
    refresh();
}

void KivMatrixEntryComponent::showSourceMenu()
{
    juce::PopupMenu menu;
    // The stored id is one below its menu item, so the tick goes to current + 1; an unset source
    // of -1 ticks no item.
    const int current = paramHelper->matrixSources[(size_t) slot].load();
    for (int item : getSourceMenuOrder())
    {
        if (item == 0)
            menu.addSeparator();
        else
            menu.addItem (item, getSourceNames()[item - 1], true, item == current + 1);
    }
    juce::WeakReference<KivMatrixEntryComponent> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&sourceField), [self] (int result) {
        if (auto* entry = self.get())
            entry->sourceMenuChosen (result);
    });
}

void KivMatrixEntryComponent::sourceMenuChosen (int result)
{
    // Drops a dismissed menu, which answers 0, and anything beyond the 23 sources.
    if (result < 1 || result > numSources)
        return;
    shownSource = result;
    // Item 2, "ENV2", is stored as id 1. The write comes before the reset, so the amounts are
    // computed with the new source.
    paramHelper->matrixSources[(size_t) slot] = (int16_t) (result - 1);
    resetModulationState();
    paramHelper->updateModulationAmounts();
    updateTargetText();
    refresh();
}

void KivMatrixEntryComponent::resized()
{
    // Centres the 26-pixel fields vertically; at a height of 26 the offset is 0. The target field
    // spans x 90 to 210 and the source field starts at 212.
    const int a = (getHeight() - 26) / 2;
    amountKnob->setBounds (6, a + 2, 80, 30);
    targetField.setBounds (90, a, 120, 26);
    sourceField.setBounds (targetField.getRight() + 2, a, 70, 26);
}
