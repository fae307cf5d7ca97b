/*
 * Builds the filter section in a single call to setup, since the constructor leaves the knobs and
 * bindings empty. setup creates and places the knobs from knobRows, hangs the layer buttons and
 * the type box below them, and binds everything last. There is no resized, so the positions do not
 * follow the panel's size.
 */
#include "panels/KivFilterComponent.h"

#include "panels/KivEffectPanel.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "widgets/KivColourIds.h"

namespace
{
// One knob: label, base index, parameter id, x position, and whether it is bipolar with its middle
// as the double-click value.
struct KnobRow
{
    const char* name;
    int index;
    const char* parameterId;
    int x;
    bool centred;
};

const KnobRow knobRows[] { { "Cutoff", 7, "filtercutoff", 3, false },
                           { "Reso", 8, "filterresonance", 55, false },
                           { "Key", 10, "filterkeyboardvalue", 107, true },
                           { "Env 2", 11, "filterenvelope", 159, true } };

const char* const layerIds[] { "filterlayera", "filterlayerb", "filterlayerc", "filterlayerd" };
} // namespace

KivFilterComponent::KivFilterComponent() = default;

KivFilterComponent::~KivFilterComponent()
{
    // Bindings before the controls they watch.
    for (auto& attachment : layerAttachments)
        attachment.reset();
    typeAttachment.reset();
    for (auto& attachment : knobAttachments)
        attachment.reset();
}

// The box numbers these from 1 in this order, so "LP 4P" has id 1 and "BW 6P" id 13. Moving a name
// changes its id.
juce::StringArray KivFilterComponent::getFilterTypeNames()
{
    return { "LP 4P", "LP 2P", "LP 1P", "LP 4PN", "LP 3PN", "LP 2PN", "LP 1PN",
             "HP 2PN", "HP 3PN", "BP 4PN", "Notch 2P", "All Pass", "BW 6P" };
}

// Call once, before getKnob is used: it replaces the knobs at the top, while bindings from an
// earlier call would still refer to the old ones.
void KivFilterComponent::setup (KivCore* kivCore, int parameterIndexOffset, KivDisplayParemterChangedCallback* display)
{
    core = kivCore;
    indexOffset = parameterIndexOffset;
    auto* helper = core->getParamHelper();

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& row = knobRows[i];
        // The offset goes into the knob's index only; the bindings below use the parameter ids as
        // they stand.
        knobs[i] = std::make_unique<KivKnobComponent> (helper, row.name, row.index + indexOffset);
        knobs[i]->bipolar = row.centred;
        knobs[i]->setBounds (row.x, 41, 60, 58);
        addAndMakeVisible (*knobs[i]);
    }

    // The buttons go in right to left, so "A" lies on top.
    const int buttonY = knobs[0]->getBottom() + 20;
    for (int layer = 3; layer >= 0; --layer)
    {
        auto& button = layerButtons[(size_t) layer];
        // Buttons are 33 wide with gaps of 2, at x 9, 44, 79 and 114. The last ends at 147, which
        // is also the right edge of the type box.
        button.setBounds (9 + 35 * layer, buttonY, 33, 26);
        addAndMakeVisible (button);
    }

    typeBox.addItemList (getFilterTypeNames(), 1);
    typeBox.setSelectedId (1, juce::dontSendNotification);
    typeBox.setBounds (9, layerButtons[0].getBottom() + 2, 138, 26);
    addAndMakeVisible (typeBox);

    auto& tree = core->getParams()->getHostTree();
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        knobAttachments[i] = std::make_unique<KivSliderAttachment> (tree, knobRows[i].parameterId, *knobs[i], display);
        // Only after the binding above, which sets a double-click value of its own.
        if (knobRows[i].centred)
            effectpanel::resetToMiddle (*knobs[i]);
    }
    typeAttachment = std::make_unique<KivParameterBinding> (tree, "filtermode", typeBox);
    for (size_t layer = 0; layer < 4; ++layer)
        layerAttachments[layer] = std::make_unique<KivParameterBinding> (tree, layerIds[layer], layerButtons[layer]);
}

void KivFilterComponent::paint (juce::Graphics& g)
{
    graphicHelper.drawSectionPanel (g, "FILTER", 0, getWidth(), getHeight(), 116, findColour (KivColourIds::borderColourId));
}
