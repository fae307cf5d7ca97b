#pragma once

#include "panels/KivBoundPanel.h"

class KivCore;
class ParamHelper;
class KivDisplayParemterChangedCallback;

/** The "PARAM" page (interim): builds and binds the controls the host parameters
    need; the panel's own drawing and layout replace the plain grid later.

    Thread contract: message thread.
*/
class KivPerformanceComponent : public KivBoundPanel
{
public:
    KivPerformanceComponent (KivCore* core, KivDisplayParemterChangedCallback* display);
    ~KivPerformanceComponent() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivPerformanceComponent)
};
