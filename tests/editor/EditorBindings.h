#pragma once

#include <vector>

#include "editor/KivComponent.h"
#include "panels/KivMasterComponent.h"
#include "panels/KivSampleLayerComponent.h"
#include "panels/KivSampleLayerOverviewComponent.h"
#include "panels/KivModularEnvelopeComponent.h"
#include "panels/KivModularLfoComponent.h"
#include "widgets/KivParameterBinding.h"

namespace editortest
{
/** The bound control of a binding. */
inline juce::Component* controlOf (const KivParameterBinding& b)
{
    if (auto* s = b.getSlider())
        return s;
    if (auto* button = b.getButton())
        return button;
    return b.getComboBox();
}

/** Whether the binding belongs to a panel that binds its own controls in its
    own constructor (master, envelope and LFO pages, the layer strips and the
    layer pages), not to the editor's table of bindings. */
inline bool boundByItsOwnPanel (KivComponent& editor, const KivParameterBinding& b)
{
    auto* control = controlOf (b);
    if (control == nullptr)
        return false;
    if (editor.getMasterPanel().isParentOf (control))
        return true;
    for (int i = 0; i < 3; ++i)
        if (editor.getEnvelopePage (i).isParentOf (control) || editor.getLfoPage (i).isParentOf (control))
            return true;
    for (int layer = 0; layer < 4; ++layer)
        if (editor.getLayerStrip (layer).isParentOf (control) || editor.getLayerPage (layer).isParentOf (control))
            return true;
    return false;
}

/** The bindings alive now that are not in before and belong to the editor's table. */
inline std::vector<const KivParameterBinding*> tableBindings (KivComponent& editor, const std::vector<const KivParameterBinding*>& before)
{
    std::vector<const KivParameterBinding*> result;
    KivParameterBinding::forEachLive ([&] (const KivParameterBinding& b) {
        if (std::find (before.begin(), before.end(), &b) == before.end() && ! boundByItsOwnPanel (editor, b))
            result.push_back (&b);
    });
    return result;
}

/** Every binding alive now. */
inline std::vector<const KivParameterBinding*> allLiveBindings()
{
    std::vector<const KivParameterBinding*> result;
    KivParameterBinding::forEachLive ([&result] (const KivParameterBinding& b) { result.push_back (&b); });
    return result;
}
} // namespace editortest
