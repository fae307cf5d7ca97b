/*
 * Lays out ten matrix slots in two columns inside a viewport and keeps them in step with the
 * tables in ParamHelper. The slots and other code do not call this panel; they raise a shared
 * flag, which the timer polls, clears and answers by making each slot read its state again. The
 * core must outlive the view, whose destructor still writes to ParamHelper.
 */
#include "panels/KivMatrixComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "widgets/KivColourIds.h"

KivMatrixComponentView::KivMatrixComponentView (KivCore* kivCore, juce::Viewport& port, KivDisplayParemterChangedCallback* display)
    : core (kivCore), viewport (port)
{
    for (int slot = 0; slot < numSlots; ++slot)
    {
        entries[(size_t) slot] = std::make_unique<KivMatrixEntryComponent> (core, slot, display);
        addAndMakeVisible (*entries[(size_t) slot]);
    }
    layoutEntries();
}

KivMatrixComponentView::~KivMatrixComponentView()
{
    // A slot waiting for its target stops waiting when the editor closes.
    core->getParamHelper()->matrixLearnSlot = -1;
    for (auto& entry : entries)
        entry.reset();
}

void KivMatrixComponentView::resized()
{
    layoutEntries();
}

void KivMatrixComponentView::layoutEntries()
{
    // Each column takes half the width, and a row starts every 32 pixels. Slot 7 lands in the
    // right column at row 7 % 5 = 2, so y = 64.
    const int w = getWidth();
    for (int i = 0; i < numSlots; ++i)
        entries[(size_t) i]->setBounds (i < 5 ? 0 : w / 2, (i % 5) * 32, w / 2, 26);
}

KivMatrixComponent::KivMatrixComponent (KivCore* kivCore, juce::Component* editorComponent, KivDisplayParemterChangedCallback* display)
    : core (kivCore), editor (editorComponent)
{
    // Timer callbacks arrive on the message thread, so none can run before this constructor, on
    // the same thread, has built the view.
    startTimer (timerIntervalMs);
    viewport = std::make_unique<juce::Viewport>();
    view = std::make_unique<KivMatrixComponentView> (core, *viewport, display);
    // The false keeps the viewport from deleting the view, which the unique pointer owns.
    viewport->setViewedComponent (view.get(), false);
    viewport->setScrollBarsShown (false, false);
    viewport->setScrollBarThickness (16);
    addAndMakeVisible (*viewport);
}

KivMatrixComponent::~KivMatrixComponent()
{
    stopTimer();
    // Detaches the view first, so the viewport never holds a view that is gone.
    viewport->setViewedComponent (nullptr, false);
    view.reset();
    viewport.reset();
}

void KivMatrixComponent::refreshEntries()
{
    for (int slot = 0; slot < numSlots; ++slot)
        getEntry (slot).refresh();
}

void KivMatrixComponent::timerCallback()
{
    auto& flag = core->getParamHelper()->matrixRefreshRequest;
    if (! flag.load())
        return;
    // Cleared before the slots are read, so a request raised during the reading is answered at the
    // next tick and not lost.
    flag = false;
    for (int slot = 0; slot < numSlots; ++slot)
        getEntry (slot).updateTargetText();
    if (editor != nullptr)
        editor->repaint();
    else
        repaint();
}

void KivMatrixComponent::paint (juce::Graphics& g)
{
    graphicHelper.drawSectionPanel (g, "MOD-MATRIX", 0, getWidth(), getHeight(), 116, findColour (KivColourIds::borderColourId));
}

void KivMatrixComponent::resized()
{
    viewport->setBounds (4, 38, getWidth() - 8, getHeight() - 34);
    view->setBounds (0, 0, viewport->getWidth(), 320);
    // setBounds calls resized only when the size changes; the explicit call lays the slots out in
    // the other case too.
    view->resized();
}
