#pragma once

#include <array>
#include <memory>

#include "panels/KivBoundPanel.h"
#include "panels/KivMatrixEntryComponent.h"

class KivCore;
class ParamHelper;
class KivDisplayParemterChangedCallback;

/** The modulation matrix (interim): binds the ten amount knobs and shows the
    ten slots in a viewport, five per column; the panel's own drawing, timer
    and menus replace the plain entries later.

    Thread contract: message thread.
*/
class KivMatrixComponent : public KivBoundPanel
{
public:
    static constexpr int numSlots = 10;

    KivMatrixComponent (KivCore* core, juce::Component* editor, KivDisplayParemterChangedCallback* display);
    ~KivMatrixComponent() override;

    /** Redraws every slot from its state and the current scheme. */
    void refreshEntries();

    KivMatrixEntryComponent& getEntry (int slot) { return *entries[(size_t) slot]; }
    juce::ScrollBar& getVerticalScrollBar() { return viewport.getVerticalScrollBar(); }

    void resized() override;

private:
    juce::Viewport viewport;
    juce::Component view;
    std::array<std::unique_ptr<KivMatrixEntryComponent>, numSlots> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMatrixComponent)
};
