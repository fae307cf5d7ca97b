#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "engine/IProgramSelector.h"
#include "engine/ManualVoiceController.h"
#include "processor/RelaxedAtomic.h"

class KivAudioDataLoader;
class ParamHelper;
class Params;
class IPresetSelectorInterface;
class KivMidiProcessorBase;

/** The sound engine (interim): it listens to every parameter and carries out
    the effects that the rest of the program relies on (MIDI-learn map clearing,
    lock flags, the MTS-ESP switch, the pitch-bend range, the voice limit, the
    last touched parameter), owns the voice allocator and consumes the
    reset-all-voices request. It renders silence: voices, layers, filters and
    effects are not here yet, and preset stepping does nothing.

    Thread contract: parameterChanged on whichever thread sets a parameter;
    renderNextSample on the audio thread only; construction, setSampleRate and
    the preset timer on the message thread (setSampleRate also from the audio
    callback on a rate change).
*/
class SynthEngine : public juce::AudioProcessorValueTreeState::Listener,
                    public juce::Timer,
                    public IProgramSelector
{
public:
    SynthEngine (KivAudioDataLoader& loader, ParamHelper& paramHelper, Params& params,
                 IPresetSelectorInterface& presetSelector, KivMidiProcessorBase& midiProcessor, float sampleRate);
    ~SynthEngine() override;

    void setSampleRate (float sampleRate);

    void parameterChanged (const juce::String& identifier, float value) override;

    /** Adds one stereo sample of all voices and the effect chain to *left and *right. Audio thread. */
    void renderNextSample (float* left, float* right);

    void selectProgram (int index) override;

    ManualVoiceController& getVoiceController() { return *voiceController; }

    RelaxedAtomic<float> peakLeft { 0.0f };
    RelaxedAtomic<float> peakRight { 0.0f };

private:
    void timerCallback() override;
    void updateVoiceLimit();

    KivAudioDataLoader& loader;
    ParamHelper& paramHelper;
    Params& params;
    IPresetSelectorInterface& presetSelector;
    std::unique_ptr<ManualVoiceController> voiceController;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthEngine)
};
