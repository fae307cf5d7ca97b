#include "panels/KivMatrixEntryComponent.h"

#include "widgets/KivColourIds.h"
#include "widgets/KivKnobComponent.h"
#include "params/ParamHelper.h"

namespace
{
const char* const sourceNames[] { "ENV1", "ENV2", "ENV3", "LFO1", "LFO2", "LFO3", "VEL", "PW",
                                  "MW",   "ALT",  "RND1", "RND2", "RND3", "RND4", "KEYB", "AT",
                                  "1",    "P 1",  "P 2",  "P 3",  "P 4",  "MPE 1", "MPE 2" };
} // namespace

KivMatrixEntryComponent::KivMatrixEntryComponent (ParamHelper* helper, int slotIndex, KivKnobComponent& knob)
    : paramHelper (helper), slot (slotIndex), amountKnob (knob)
{
    addAndMakeVisible (targetField);
    addAndMakeVisible (sourceField);
    addAndMakeVisible (amountKnob);
    refresh();
}

KivMatrixEntryComponent::~KivMatrixEntryComponent() = default;

void KivMatrixEntryComponent::refresh()
{
    const auto background = findColour (KivColourIds::backgroundColourId);
    const auto text = findColour (KivColourIds::textColourId);
    const int target = paramHelper != nullptr ? paramHelper->matrixTargets[(size_t) slot].load() : -1;
    const int source = paramHelper != nullptr ? paramHelper->matrixSources[(size_t) slot].load() : -1;
    const bool learning = paramHelper != nullptr && paramHelper->matrixLearnSlot.load() == slot;

    setAlpha (1.0f);
    if (learning)
        targetField.colour = findColour (KivColourIds::sliderArcColourId);
    else if (target >= 0)
        targetField.colour = text.interpolatedWith (background, 0.9f);
    else
    {
        // An empty slot sits back at half strength.
        setAlpha (127.0f / 255.0f);
        targetField.colour = background.interpolatedWith (text, 0.3f);
    }

    targetField.text = targetText;
    sourceField.text = source >= 0 && source < (int) std::size (sourceNames) ? juce::String (sourceNames[source]) : juce::String();
    sourceField.colour = background.interpolatedWith (text, 0.1f);
    targetField.repaint();
    sourceField.repaint();
}

void KivMatrixEntryComponent::resized()
{
    const int a = (getHeight() - 26) / 2;
    amountKnob.setBounds (6, a + 2, 80, 30);
    targetField.setBounds (90, a, 120, 26);
    sourceField.setBounds (targetField.getRight() + 2, a, 70, 26);
}
