/*
 * Builds four knobs, ties them to the host parameters "parammodmatrix0" to "parammodmatrix3" and
 * lays them out in a row, leaving the background and the row's height to the shared effectpanel
 * functions.
 */
#include "panels/KivPerformanceComponent.h"

#include "panels/KivEffectPanel.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

KivPerformanceComponent::KivPerformanceComponent (KivCore* kivCore, KivDisplayParemterChangedCallback* display) : core (kivCore)
{
    auto* helper = core->getParamHelper();
    for (int i = 0; i < 4; ++i)
    {
        knobs[(size_t) i] = std::make_unique<KivKnobComponent> (helper, "P " + juce::String (i + 1), 166 + i);
        knobs[(size_t) i]->bipolar = i >= 2;
        addAndMakeVisible (*knobs[(size_t) i]);
    }
    auto& tree = core->getParams()->getHostTree();
    for (int i = 0; i < 4; ++i)
        attachments[(size_t) i] = std::make_unique<KivSliderAttachment> (tree, "parammodmatrix" + juce::String (i),
                                                                         *knobs[(size_t) i], display);
    for (int i = 2; i < 4; ++i)
        effectpanel::resetToMiddle (*knobs[(size_t) i]);
}

KivPerformanceComponent::~KivPerformanceComponent()
{
    // The attachments were made on the knobs, so they go while the knobs still exist.
    for (auto& a : attachments)
        a.reset();
}

void KivPerformanceComponent::paint (juce::Graphics& g)
{
    effectpanel::paintPage (*this, graphicHelper, g);
}

void KivPerformanceComponent::resized()
{
    // A step of 52 under a width of 60 overlaps neighbours by 8: the knobs start at 3, 55, 107 and
    // 159.
    const int y = effectpanel::knobRowY (getHeight());
    for (int i = 0; i < 4; ++i)
        knobs[(size_t) i]->setBounds (3 + 52 * i, y, 60, 58);
}
