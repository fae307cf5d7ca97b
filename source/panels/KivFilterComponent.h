#pragma once

#include "panels/KivBoundPanel.h"

class KivCore;
class KivDisplayParemterChangedCallback;

/** The main filter panel (interim): the four knobs, the layer buttons "A" to
    "D" and the 13-item filter type box, bound to their parameters; drawing and
    layout of the panel's own arrive later.

    Thread contract: message thread.
*/
class KivFilterComponent : public KivBoundPanel
{
public:
    KivFilterComponent() = default;
    ~KivFilterComponent() override;

    /** Builds and binds the controls; index offset 0 is the main filter. */
    void setup (KivCore* core, int parameterIndexOffset, KivDisplayParemterChangedCallback* display);

    static juce::StringArray getFilterTypeNames();

private:
    KivCore* core = nullptr;
    int indexOffset = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivFilterComponent)
};
