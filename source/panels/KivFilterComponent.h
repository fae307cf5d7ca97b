#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

#include "widgets/KivComboBox.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivSliderAttachment.h"
#include "widgets/KivTextButtonComponent.h"

class KivCore;
class KivDisplayParemterChangedCallback;

/** The "FILTER" section: cutoff, resonance, key tracking and envelope amount
    of the voice's main filter, its type, and the layer buttons "A" to "D"
    that choose which layers pass through it.

    The editor holds the panel by value and builds it with setup; the children
    keep the absolute places setup gives them (the panel has no layout of its
    own).

    Thread contract: message thread.
*/
class KivFilterComponent : public juce::Component
{
public:
    KivFilterComponent();
    ~KivFilterComponent() override;

    /** Makes, binds and places the controls; index offset 0 is the main filter. */
    void setup (KivCore* core, int parameterIndexOffset, KivDisplayParemterChangedCallback* display);

    void paint (juce::Graphics& g) override;

    static juce::StringArray getFilterTypeNames();

    /** 0 "Cutoff", 1 "Reso", 2 "Key", 3 "Env 2"; valid after setup. */
    KivKnobComponent& getKnob (int i) { return *knobs[(size_t) i]; }
    KivComboBox& getTypeBox() { return typeBox; }
    /** Layer 0-3: the button "A" to "D". */
    juce::Button& getLayerButton (int layer) { return layerButtons[(size_t) layer]; }

private:
    std::array<std::unique_ptr<KivKnobComponent>, 4> knobs;
    KivComboBox typeBox;
    std::array<KivTextButtonComponent, 4> layerButtons { KivTextButtonComponent ("A", false), KivTextButtonComponent ("B", false),
                                                         KivTextButtonComponent ("C", false), KivTextButtonComponent ("D", false) };
    std::array<std::unique_ptr<KivSliderAttachment>, 4> knobAttachments;
    std::unique_ptr<KivParameterBinding> typeAttachment;
    std::array<std::unique_ptr<KivParameterBinding>, 4> layerAttachments;
    KivGraphicHelper graphicHelper;
    KivCore* core = nullptr;
    int indexOffset = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivFilterComponent)
};
