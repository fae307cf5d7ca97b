#pragma once

#include "panels/KivBoundPanel.h"

class KivCore;
class ParamHelper;
class KivDisplayParemterChangedCallback;

/** The converter emulation panel (interim): builds and binds the controls the host parameters
    need; the panel's own drawing and layout replace the plain grid later.

    Thread contract: message thread.
*/
class KivVintageComponent : public KivBoundPanel
{
public:
    KivVintageComponent (KivCore* core, ParamHelper* paramHelper, KivDisplayParemterChangedCallback* display);
    ~KivVintageComponent() override;

    KivComboBox* getModelBox() const { return modelBox; }

private:
    KivComboBox* modelBox = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivVintageComponent)
};
