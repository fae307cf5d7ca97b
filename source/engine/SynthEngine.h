#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "engine/IProgramSelector.h"
#include "engine/ManualVoiceController.h"
#include "params/RelaxedAtomic.h"

class KivAudioDataLoader;
class ParamHelper;
class Params;
class IPresetSelectorInterface;
class KivMidiProcessorBase;

/** The root of the sound engine: the voice allocator with its twelve voices,
    the output DC blockers and the peak meters, the parameter listener that
    turns the non-DSP parameters (panic, voice count, poly mode, locks, MIDI-learn
    housekeeping, pitch wheel and bend range, preset stepping) into actions, and
    the program selection by number for the change queue.

    renderNextSample adds one stereo sample: it smooths the cutoff and the five
    gains, honours the reset-all-voices request, renders every sounding voice
    below the voice limit, removes DC from the sum, runs the global chain and
    updates the peaks. Not here yet: the global chain's EQ, chorus, delay and
    reverb (the sum passes through unchanged) and the opening of ".sfz" program
    files when stepping through presets.

    The processor registers the engine as listener of every parameter and feeds
    it each default in the parameter's own range once, so every derived state
    (voice limit, bend range, locks) exists before the first sample.

    Thread contract: parameterChanged on whichever thread sets a parameter (it
    takes no lock and writes single words, flags and the atomic reset request;
    "panic" passes the loading gate); renderNextSample and setSampleRate on the
    audio thread (setSampleRate also at construction); the preset step timer and
    selectProgram on the message thread. The peaks are read by the editor.
*/
class SynthEngine : public juce::AudioProcessorValueTreeState::Listener,
                    public juce::Timer,
                    public IProgramSelector
{
public:
    SynthEngine (KivAudioDataLoader& loader, ParamHelper& paramHelper, Params& params,
                 IPresetSelectorInterface& presetSelector, KivMidiProcessorBase& midiProcessor, float sampleRate);
    ~SynthEngine() override;

    /** Re-prepares every rate-dependent part; 0 or less counts as 44100. */
    void setSampleRate (float sampleRate);

    void parameterChanged (const juce::String& identifier, float value) override;

    /** Adds one stereo sample of all voices and the global chain to *left and *right. Audio thread. */
    void renderNextSample (float* left, float* right);

    /** Opens the index-th program file of the preset folder; others do nothing. Message thread. */
    void selectProgram (int index) override;

    ManualVoiceController& getVoiceController() { return *voiceController; }

    float getSampleRate() const { return sampleRate; }

    /** The "numvoices" setting as a voice count, the limit in poly mode. */
    int getPolyVoiceCount() const { return polyVoiceCount.load(); }

    /** The direction of the pending preset step: +1, -1, or 0 before the first. */
    int getStepDirection() const { return stepDirection.load(); }

    RelaxedAtomic<float> peakLeft { 0.0f };
    RelaxedAtomic<float> peakRight { 0.0f };

private:
    /** The output DC blocker of one channel: a pole just under 1 (about 17 Hz
        at 44.1 kHz) and a tiny constant offset against denormals. */
    struct DcBlocker
    {
        float previousInput = 0.0f;
        float previousOutput = 0.0f;
        float pole = 0.9976f;

        void setSampleRate (float rate);
        float process (float x);
    };

    void timerCallback() override;
    void setVoiceLimit (int limit);
    void smoothParameters();
    void processGlobalChain (float& left, float& right);
    void updatePeak (RelaxedAtomic<float>& peak, float value);

    float sampleRate = 44100.0f;
    std::unique_ptr<ManualVoiceController> voiceController;
    RelaxedAtomic<int> polyVoiceCount { 6 };
    DcBlocker dcLeft, dcRight;
    ParamHelper& paramHelper;
    Params& params;
    IPresetSelectorInterface& presetSelector;
    KivAudioDataLoader& loader;
    float peakDecay = 1.0f;
    RelaxedAtomic<int> stepDirection { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthEngine)
};
