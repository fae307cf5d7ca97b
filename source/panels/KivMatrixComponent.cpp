#include "panels/KivMatrixComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivMatrixComponent::KivMatrixComponent (KivCore* core, juce::Component* editor, KivDisplayParemterChangedCallback* lcd)
{
    juce::ignoreUnused (editor);
    bindTo (core->getParams()->getHostTree(), core->getParamHelper(), lcd);
    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& knob = addKnob ("Amount", 170 + slot, slot == 0 ? juce::String ("mod_amount_index_start")
                                                               : "mod_amount_index_start_" + juce::String (slot));
        entries[(size_t) slot] = std::make_unique<KivMatrixEntryComponent> (core->getParamHelper(), slot, knob);
        view.addAndMakeVisible (*entries[(size_t) slot]);
    }
    viewport.setViewedComponent (&view, false);
    viewport.setScrollBarsShown (false, false);
    viewport.setScrollBarThickness (16);
    addAndMakeVisible (viewport);
}

KivMatrixComponent::~KivMatrixComponent()
{
    // The entries only place the knobs the panel owns: they leave first.
    viewport.setViewedComponent (nullptr, false);
    for (auto& entry : entries)
        entry.reset();
}

void KivMatrixComponent::refreshEntries()
{
    for (auto& entry : entries)
        entry->refresh();
}

void KivMatrixComponent::resized()
{
    viewport.setBounds (4, 38, getWidth() - 8, getHeight() - 34);
    view.setBounds (0, 0, viewport.getWidth(), 320);
    const int w = view.getWidth();
    for (int i = 0; i < numSlots; ++i)
        entries[(size_t) i]->setBounds (i < 5 ? 0 : w / 2, (i % 5) * 32, w / 2, 26);
}
