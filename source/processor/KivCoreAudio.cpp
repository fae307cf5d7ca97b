#include "processor/KivCore.h"

#include "engine/KivMpeProcessor.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "processor/ParamHelper.h"
#include "samples/AuditionPlayer.h"

// The audio callback and the loading gate.

void KivCore::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // Flush-to-zero and denormals-are-zero stay set for the host's thread.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();

    for (int channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    const auto hostRate = (float) getSampleRate();
    if (hostRate > 0.0f && hostRate != cachedSampleRate)
    {
        cachedSampleRate = hostRate;
        synthEngine->setSampleRate (hostRate);
        mpeProcessor->prepare (hostRate);
    }

    {
        const juce::ScopedLock sl (keyboardState.getLock());
        for (const auto metadata : midiMessages)
            keyboardState.processNextMidiEvent (metadata.getMessage());
    }

    if (numOutputs == 2)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);
        auto& voices = synthEngine->getVoiceController();
        auto event = midiMessages.cbegin();
        const auto end = midiMessages.cend();

        for (int sample = 0; sample < numSamples; ++sample)
        {
            for (; event != end && (*event).samplePosition <= sample; ++event)
            {
                currentMidiMessage = (*event).getMessage();
                if (currentMidiMessage.isNoteOn())
                    voices.noteOn (currentMidiMessage.getChannel(), currentMidiMessage.getNoteNumber(),
                                   currentMidiMessage.getFloatVelocity());
                else if (currentMidiMessage.isNoteOff())
                    voices.noteOff (currentMidiMessage.getNoteNumber());
            }

            synthEngine->renderNextSample (left + sample, right + sample);
            auditionPlayer->getNextSample (left[sample], right[sample]);
        }
    }

    midiMessages.clear();
}

void KivCore::setLoading (bool begin, bool resetVoices)
{
    const juce::ScopedLock sl (loadingLock);
    const int depth = loadingCount.load();

    if (begin)
    {
        if (depth == 0)
            suspendProcessing (true);
        if (resetVoices && synthEngine != nullptr)
            synthEngine->getVoiceController().requestResetAllVoices();
        loadingCount.fetch_add (1);
    }
    else
    {
        if (depth == 1)
            suspendProcessing (false);
        loadingCount.fetch_add (-1);
    }
}

bool KivCore::isLoading()
{
    return loadingCount.load() > 0;
}

