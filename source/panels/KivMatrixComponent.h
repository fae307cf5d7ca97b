#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

#include "panels/KivMatrixEntryComponent.h"
#include "widgets/KivGraphicHelper.h"

class KivCore;
class KivDisplayParemterChangedCallback;

/** The view inside the matrix's viewport: the ten slots, 0-4 in the left
    column and 5-9 in the right. Closing it ends any slot's wait for a target.

    Thread contract: message thread.
*/
class KivMatrixComponentView : public juce::Component
{
public:
    static constexpr int numSlots = 10;

    KivMatrixComponentView (KivCore* core, juce::Viewport& viewport, KivDisplayParemterChangedCallback* display);
    ~KivMatrixComponentView() override;

    void resized() override;
    void layoutEntries();

    KivMatrixEntryComponent& getEntry (int slot) { return *entries[(size_t) slot]; }

private:
    std::array<std::unique_ptr<KivMatrixEntryComponent>, numSlots> entries;
    KivCore* core = nullptr;
    KivGraphicHelper graphicHelper;
    juce::Viewport& viewport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMatrixComponentView)
};

/** The "MOD-MATRIX" section: ten modulation slots in a viewport. A 100 ms
    timer watches ParamHelper's matrix flag (raised by a knob's learn click, by
    the slots' own edits and by every preset or state restore) and then
    re-reads every slot and repaints the editor.

    Thread contract: message thread.
*/
class KivMatrixComponent : public juce::Component,
                           private juce::Timer
{
public:
    static constexpr int numSlots = KivMatrixComponentView::numSlots;
    static constexpr int timerIntervalMs = 100;

    KivMatrixComponent (KivCore* core, juce::Component* editor, KivDisplayParemterChangedCallback* display);
    ~KivMatrixComponent() override;

    /** Redraws every slot from its state and the current scheme. */
    void refreshEntries();

    KivMatrixEntryComponent& getEntry (int slot) { return view->getEntry (slot); }
    juce::ScrollBar& getVerticalScrollBar() { return viewport->getVerticalScrollBar(); }

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** What the timer does every 100 ms. */
    void timerCallback() override;

private:
    KivCore* core = nullptr;
    juce::Component* editor = nullptr;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<KivMatrixComponentView> view;
    KivGraphicHelper graphicHelper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMatrixComponent)
};
