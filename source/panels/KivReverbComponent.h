#pragma once

#include "panels/KivBoundPanel.h"

class KivCore;
class ParamHelper;
class KivDisplayParemterChangedCallback;

/** The "REVERB" page (interim): builds and binds the controls the host parameters
    need; the panel's own drawing and layout replace the plain grid later.

    Thread contract: message thread.
*/
class KivReverbComponent : public KivBoundPanel
{
public:
    KivReverbComponent (KivCore* core, KivDisplayParemterChangedCallback* display);
    ~KivReverbComponent() override;

    /** Dims every control but "On" to 0.2 while "On" is off. */
    void updateDimming();

private:
    juce::Button* onButton = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivReverbComponent)
};
