#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

#include "widgets/KivGraphicHelper.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivLedTextButtonComponent.h"
#include "widgets/KivParameterBinding.h"
#include "widgets/KivSliderAttachment.h"

class KivCore;
class IPresetSelectorInterface;
class KivDisplayParemterChangedCallback;

/** One layer's strip on the "ALL" page: the layer's on/off LED (its letter)
    and five knobs (Volume, Pan, Fine, Coarse, Tune) bound to the layer's
    host parameters. While the layer is off the knobs are drawn at alpha 0.2
    and stay operable; the LED follows the parameter, so the fading follows
    automation and preset loads too.

    A strip is a drop target: a dropped file (or a side-browser item naming
    one) replaces the layer's zones with that one file, or with the regions of
    an SFZ file; a dropped region list adds zones above the layer's highest key.

    Thread contract: message thread.
*/
class KivSampleLayerOverviewComponent : public juce::Component,
                                        public juce::FileDragAndDropTarget,
                                        public juce::TextDragAndDropTarget,
                                        public juce::DragAndDropTarget,
                                        public juce::Button::Listener
{
public:
    enum Knob { volume, pan, fine, coarse, tune, numKnobs };

    KivSampleLayerOverviewComponent (int layer, KivCore* core, KivDisplayParemterChangedCallback* display);
    ~KivSampleLayerOverviewComponent() override;

    /** Imports an SFZ file into one layer at once, which it clears first; the
        failure says why when the file changed nothing. */
    static juce::Result loadSfzIntoLayer (IPresetSelectorInterface& presetSelector, const juce::String& path, int layer);

    void buttonClicked (juce::Button* button) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    bool isInterestedInTextDrag (const juce::String&) override { return true; }
    bool isInterestedInDragSource (const SourceDetails&) override { return true; }
    void fileDragEnter (const juce::StringArray&, int, int) override { setDragOver (true); }
    void fileDragExit (const juce::StringArray&) override { setDragOver (false); }
    void textDragEnter (const juce::String&, int, int) override { setDragOver (true); }
    void textDragExit (const juce::String&) override { setDragOver (false); }
    void itemDragEnter (const SourceDetails&) override { setDragOver (true); }
    void itemDragExit (const SourceDetails&) override { setDragOver (false); }

    /** The layer's zones become one zone holding the first file (or, for a
        name ending in "sfz", the SFZ file's regions), in turn behind the loads
        already queued. An SFZ file that cannot be taken changes nothing and
        says why in the editor's info box. */
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    /** A region list: new zones from the layer's highest key + 1 up. */
    void textDropped (const juce::String& text, int x, int y) override;
    /** A description that is an absolute path drops that one file. */
    void itemDropped (const SourceDetails& details) override;

    int getLayer() const { return layer; }
    bool isDragOver() const { return dragOver; }
    KivLedTextButtonComponent& getLed() { return *led; }
    KivKnobComponent& getKnob (Knob k) { return *knobs[(size_t) k]; }

private:
    void setDragOver (bool on);

    std::unique_ptr<KivLedTextButtonComponent> led;
    std::array<std::unique_ptr<KivKnobComponent>, numKnobs> knobs;
    std::unique_ptr<KivParameterBinding> ledAttachment;
    // Volume, Pan, Coarse, Fine, Tune: the order the parameters are bound in.
    std::array<std::unique_ptr<KivSliderAttachment>, numKnobs> knobAttachments;
    KivGraphicHelper graphicHelper;
    KivCore* core = nullptr;
    juce::String letter;
    int layerBase = 0;
    bool dragOver = false;
    int layer = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivSampleLayerOverviewComponent)
};
