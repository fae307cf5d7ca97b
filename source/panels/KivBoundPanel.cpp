/*
 * Builds a panel out of parameter-bound controls and owns both halves of each pair. bindTo stores
 * the parameter tree, the helper and the display; the add methods then create a control, show it,
 * store it in controls and create its binding on the stored tree. That tree pointer is
 * dereferenced in each add method, so bindTo has to run first. resized places the controls in the
 * order they were added.
 */
#include "panels/KivBoundPanel.h"

void KivBoundPanel::bindTo (juce::AudioProcessorValueTreeState& t, ParamHelper* helper,
                            KivDisplayParemterChangedCallback* d)
{
    tree = &t;
    paramHelper = helper;
    display = d;
}

KivBoundPanel::~KivBoundPanel()
{
    // Bindings before the controls they watch.
    otherBindings.clear();
    sliderBindings.clear();
    controls.clear();
}

KivKnobComponent& KivBoundPanel::addKnob (const juce::String& name, int knobIndex, const juce::String& parameterId)
{
    auto knob = std::make_unique<KivKnobComponent> (paramHelper, name, knobIndex);
    // The reference stays valid after the move below, because the vector takes over the pointer
    // and the control itself stays where it is.
    auto& ref = *knob;
    addAndMakeVisible (ref);
    controls.push_back (std::move (knob));
    sliderBindings.push_back (std::make_unique<KivSliderAttachment> (*tree, parameterId, ref, display));
    return ref;
}

juce::Button& KivBoundPanel::addButton (const juce::String& text, const juce::String& parameterId)
{
    auto button = std::make_unique<KivTextButtonComponent> (text, false);
    auto& ref = *button;
    ref.setClickingTogglesState (true);
    addAndMakeVisible (ref);
    controls.push_back (std::move (button));
    otherBindings.push_back (std::make_unique<KivParameterBinding> (*tree, parameterId, ref));
    return ref;
}

KivComboBox& KivBoundPanel::addCombo (const juce::StringArray& items, const juce::String& parameterId)
{
    auto combo = std::make_unique<KivComboBox>();
    auto& ref = *combo;
    ref.addItemList (items, 1);
    addAndMakeVisible (ref);
    controls.push_back (std::move (combo));
    otherBindings.push_back (std::make_unique<KivParameterBinding> (*tree, parameterId, ref));
    return ref;
}

// Searches in the order of adding, so the first of two controls with the same name wins. Only
// knobs and buttons are compared.
juce::Component* KivBoundPanel::findControl (const juce::String& name) const
{
    for (auto& c : controls)
    {
        if (auto* knob = dynamic_cast<KivKnobComponent*> (c.get()))
            if (knob->getName() == name)
                return knob;
        if (auto* button = dynamic_cast<juce::Button*> (c.get()))
            if (button->getButtonText() == name)
                return button;
    }
    return nullptr;
}

void KivBoundPanel::resized()
{
    // A plain grid until the panel's own layout arrives: 60-pixel cells.
    const int cell = 60;
    // At least one column, since a width under 60 would give zero and the grid arithmetic below
    // divides by it. At width 200 there are 3 columns, so the fourth control (i = 3) goes to x 0,
    // y 64.
    const int columns = juce::jmax (1, getWidth() / cell);
    for (size_t i = 0; i < controls.size(); ++i)
        controls[i]->setBounds ((int) (i % (size_t) columns) * cell, (int) (i / (size_t) columns) * cell + 4, cell - 4, cell - 4);
}
