#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "formats/clap/ClapAbi.h"

/** The host's transport as the processor's play head. process() updates it at
    the start of a block and from transport events, and moves it to the start
    of each slice it renders, so that getPosition describes the first sample
    processBlock is about to render.

    Thread contract: reset on the main thread while inactive; everything else
    on the audio thread (getPosition is called by the processor from within
    processBlock).
*/
class ClapPlayHead : public juce::AudioPlayHead
{
public:
    void reset (double sampleRate);
    void update (const clap_event_transport* transport);
    void setSliceStart (uint32_t samplesIntoBlock) { sliceStart = samplesIntoBlock; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    PositionInfo position;
    double sampleRate = 44100.0;
    uint32_t sliceStart = 0;
};
