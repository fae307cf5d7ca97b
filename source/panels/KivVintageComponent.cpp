/*
 * Builds a set of knobs, a model box and a filter switch, binds them to host parameters and fades
 * the controls according to the selected model. One table gives each knob its name, index and
 * parameter id, and the constructor walks it in step with the Knob enum. From then on a model
 * change reaches comboBoxChanged, which picks one column of the alpha tables and applies it to the
 * controls that have a row there.
 */
#include "panels/KivVintageComponent.h"

#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "widgets/KivColourIds.h"

namespace
{
// Rows are matched to knobs by position alone: the constructor pairs knobRows[i] with knobs[i]. A
// row out of enum order would tie a knob to another setting's parameter.
struct KnobRow
{
    const char* name;
    int index;
    const char* parameterId;
};

// In member order (Knob).
const KnobRow knobRows[] { { "Bits", 52, "samplebits" },     { "Bias", 165, "sampleasymemuii" }, { "SR", 53, "samplesamplerate" },
                           { "Level", 57, "sampledacvolume" }, { "Jitter", 24, "samplejitter" },    { "Hiss", 55, "samplehiss" },
                           { "Sat", 56, "samplesaturation" },  { "ADC Q", 180, "sampleadcq" },       { "DAC Q", 181, "sampledacq" } };

constexpr float on = 1.0f, dim = 0.2f;

// Alpha per model: "Variable", "Linear", "AM6070", "Emu II", "Clean", anything else ("S 1000").
struct DimRow
{
    std::array<float, 6> alpha;
};
const DimRow rateAndAdc { { on, dim, on, on, dim, on } };
const DimRow filterOff { { on, dim, on, on, dim, dim } };
const DimRow bitsRow { { on, dim, dim, dim, dim, on } };
const DimRow satRow { { on, on, on, dim, on, on } };
const DimRow jitterRow { { on, dim, on, on, on, on } };
const DimRow dacRow { { on, dim, on, on, on, dim } };
const DimRow levelRow { { dim, dim, on, on, dim, dim } };
const DimRow biasRow { { dim, dim, dim, on, dim, dim } };
} // namespace

// The box numbers these names from 1, and the alpha tables use the same order, so a name added or
// moved here needs the same change in the columns.
juce::StringArray KivVintageComponent::getModelNames()
{
    return { "Variable", "Linear", "AM6070", "Emu II", "Clean", "S 1000" };
}

KivVintageComponent::KivVintageComponent (KivCore* kivCore, ParamHelper* helper, KivDisplayParemterChangedCallback* display)
    : core (kivCore)
{
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        knobs[i] = std::make_unique<KivKnobComponent> (helper, knobRows[i].name, knobRows[i].index);
        addAndMakeVisible (*knobs[i]);
    }
    addAndMakeVisible (filterOffButton);

    modelBox.addItemList (getModelNames(), 1);
    modelBox.addListener (this);
    // Selecting silently leaves lastModelId at -1, so the first notification applies the alphas
    // even when it reports model 1.
    modelBox.setSelectedId (1, juce::dontSendNotification);
    addAndMakeVisible (modelBox);

    auto& tree = core->getParams()->getHostTree();
    for (size_t i = 0; i < knobs.size(); ++i)
        knobAttachments[i] = std::make_unique<KivSliderAttachment> (tree, knobRows[i].parameterId, *knobs[i], display);
    filterOffAttachment = std::make_unique<KivParameterBinding> (tree, "samplefilteroff", filterOffButton);
    modelAttachment = std::make_unique<KivParameterBinding> (tree, "sampleresamplermode", modelBox);
}

KivVintageComponent::~KivVintageComponent()
{
    // The listener and the bindings go while the controls they refer to still exist.
    modelBox.removeListener (this);
    modelAttachment.reset();
    filterOffAttachment.reset();
    for (auto& attachment : knobAttachments)
        attachment.reset();
}

void KivVintageComponent::comboBoxChanged (juce::ComboBox*)
{
    const int model = modelBox.getSelectedId();
    if (model == lastModelId)
        return;
    lastModelId = model;

    // Id 2 ("Linear") gives column 1, which fades the SR knob to 0.2 and leaves Sat at 1. Id 6, or
    // 0 when nothing is selected, falls to the last column.
    const size_t column = model >= 1 && model <= 5 ? (size_t) (model - 1) : 5;
    auto apply = [column] (juce::Component& c, const DimRow& row) { c.setAlpha (row.alpha[column]); };
    apply (*knobs[rate], rateAndAdc);
    apply (*knobs[adcQ], rateAndAdc);
    apply (filterOffButton, filterOff);
    apply (*knobs[bits], bitsRow);
    apply (*knobs[saturation], satRow);
    apply (*knobs[jitter], jitterRow);
    apply (*knobs[dacQ], dacRow);
    apply (*knobs[level], levelRow);
    apply (*knobs[bias], biasRow);
}

void KivVintageComponent::paint (juce::Graphics& g)
{
    graphicHelper.drawSectionPanel (g, "RESAMPLE", 0, getWidth(), getHeight(), 116, findColour (KivColourIds::borderColourId));
}

void KivVintageComponent::resized()
{
    modelBox.setBounds (16, 34, 100, 26);
    filterOffButton.setBounds (16, modelBox.getBottom() + 2, 100, 26);
    // Knobs are 60 wide on a 52 pixel step, so the bounds of neighbours overlap by 8.
    knobs[rate]->setBounds (16, 94, 60, 58);
    knobs[bits]->setBounds (68, 94, 60, 58);
    knobs[bias]->setBounds (120, 94, 60, 58);
    knobs[adcQ]->setBounds (172, 32, 60, 58);
    knobs[dacQ]->setBounds (172, 94, 60, 58);
    knobs[jitter]->setBounds (224, 94, 60, 58);
    knobs[level]->setBounds (276, 94, 60, 58);
    knobs[hiss]->setBounds (328, 94, 60, 58);
    knobs[saturation]->setBounds (328, 32, 60, 58);
}
