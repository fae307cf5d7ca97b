#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

#include "widgets/KivGraphicHelper.h"
#include "widgets/KivKnobComponent.h"
#include "widgets/KivSliderAttachment.h"

class KivCore;
class KivDisplayParemterChangedCallback;

/** The "PARAM" page: the four performance knobs "P 1" to "P 4", which the
    modulation matrix offers as sources. The editor also puts the title
    lettering and the status lines on this page.

    Thread contract: message thread.
*/
class KivPerformanceComponent : public juce::Component
{
public:
    KivPerformanceComponent (KivCore* core, KivDisplayParemterChangedCallback* display);
    ~KivPerformanceComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    KivKnobComponent& getKnob (int i) { return *knobs[(size_t) i]; }

private:
    std::array<std::unique_ptr<KivKnobComponent>, 4> knobs;
    std::array<std::unique_ptr<KivSliderAttachment>, 4> attachments;
    KivGraphicHelper graphicHelper;
    KivCore* core = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivPerformanceComponent)
};
