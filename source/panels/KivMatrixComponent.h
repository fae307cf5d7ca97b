#pragma once

#include "panels/KivBoundPanel.h"

class KivCore;
class ParamHelper;
class KivDisplayParemterChangedCallback;

/** The modulation matrix (interim): builds and binds the controls the host parameters
    need; the panel's own drawing and layout replace the plain grid later.

    Thread contract: message thread.
*/
class KivMatrixComponent : public KivBoundPanel
{
public:
    KivMatrixComponent (KivCore* core, juce::Component* editor, KivDisplayParemterChangedCallback* display);
    ~KivMatrixComponent() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMatrixComponent)
};
