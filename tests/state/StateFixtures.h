#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/SampleFixtures.h"

// Fixtures for the state tests: an instance, its documents, the wait for the
// restore's mapping job, WAV zones written at run time and a short render.
namespace statefixtures
{
using samplefixtures::TempFolder;

inline juce::RangedAudioParameter& parameter (KivCore& core, const juce::String& identifier)
{
    return *core.getParams()->getParameter (identifier);
}

inline void set (KivCore& core, const juce::String& identifier, float normalised)
{
    parameter (core, identifier).setValueNotifyingHost (normalised);
}

inline float value (KivCore& core, const juce::String& identifier)
{
    return core.getParams()->getParameterValue (identifier);
}

/** Waits until the loader's worker has nothing queued or running. */
inline bool waitForJobs (KivCore& core, int timeoutMs = 60000)
{
    auto& pool = core.getAudioDataLoader()->getThreadPool();
    for (int waited = 0; waited < timeoutMs; waited += 2)
    {
        if (pool.getNumJobs() == 0 && ! core.isLoading())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

inline juce::MemoryBlock stateOf (KivCore& core)
{
    juce::MemoryBlock block;
    core.getStateInformation (block);
    return block;
}

inline void restore (KivCore& core, const juce::MemoryBlock& block)
{
    core.setStateInformation (block.getData(), (int) block.getSize());
}

inline std::unique_ptr<juce::XmlElement> parseText (const juce::String& text)
{
    return juce::parseXML (text);
}

inline const juce::XmlElement* program (const juce::XmlElement& document)
{
    return document.getChildByName ("programs")->getFirstChildElement();
}

/** A stereo sine WAV of a given pitch and length. */
inline juce::File writeSine (const TempFolder& folder, const juce::String& name, double hz, int frames = 44100,
                             double rate = 44100.0)
{
    const auto file = folder.file (name);
    file.getParentDirectory().createDirectory();
    samplefixtures::writeWav (file, samplefixtures::sineBuffer (2, frames, rate, hz), rate, 24);
    return file;
}

/** Replaces a layer's zones by one zone per file (key ranges side by side), loaded at once. */
inline void mapFiles (KivCore& core, int layer, const juce::Array<juce::File>& files)
{
    auto& loader = *core.getAudioDataLoader();
    loader.setLoading (true, true);
    {
        const juce::ScopedLock sl (loader.getMappingStore().getLock());
        loader.getMappingLists().clearLayer (layer);
    }
    loader.setLoading (false, false);

    int key = 36;
    for (const auto& file : files)
    {
        auto* zone = loader.addMappedSample (layer);
        loader.loadSampleNow (file.getFullPathName(), zone, false, true);
        zone->lowkey = key;
        zone->highkey = key + 11;
        zone->rootkey = key + 5;
        key += 12;
    }
    // Keys set outside the loading gate, as the mapping editor sets them.
    loader.getMappingStore().zonesChanged (layer);
}

/** Plays a note for a while at the host rate and returns the rendered stereo block. */
inline juce::AudioBuffer<float> renderNote (KivCore& core, int note, int samples = 8192, double rate = 44100.0)
{
    juce::ScopedNoDenormals noDenormals;
    core.setRateAndBufferSizeDetails (rate, 512);
    core.prepareToPlay (rate, 512);
    juce::AudioBuffer<float> result (2, samples);
    result.clear();
    for (int start = 0; start < samples; start += 512)
    {
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        juce::MidiBuffer midi;
        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        core.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            result.copyFrom (c, start, block, c, 0, juce::jmin (512, samples - start));
    }
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    core.processBlock (block, off);
    return result;
}

inline float rms (const juce::AudioBuffer<float>& buffer)
{
    return 0.5f * (buffer.getRMSLevel (0, 0, buffer.getNumSamples()) + buffer.getRMSLevel (1, 0, buffer.getNumSamples()));
}

/** A WAV's first channel as 16-bit points. */
inline std::vector<int16_t> wavPoints (const juce::File& file)
{
    // A file that is gone plays nothing (the framework's reader takes no null stream).
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return {};
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return {};
    std::vector<int> ints ((size_t) reader->lengthInSamples);
    int* channels[] = { ints.data(), nullptr };
    reader->read (channels, 1, 0, (int) reader->lengthInSamples, false);
    std::vector<int16_t> points;
    for (int v : ints)
        points.push_back ((int16_t) (v >> 16)); // the reader left-aligns integer points
    return points;
}

/** Frequency from the positive zero crossings of the left channel, from a
    frame on (past the attack), at the 44.1 kHz of renderNote. */
inline double measureFrequency (const juce::AudioBuffer<float>& buffer, int from)
{
    const auto* x = buffer.getReadPointer (0);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = from + 1; i < buffer.getNumSamples(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? 44100.0 * (crossings - 1) / (last - first) : 0.0;
}

/** Runs a function on a thread with the given stack size and waits for it. */
inline void runOnSmallStack (size_t stackBytes, std::function<void()> function)
{
    struct Runner : juce::Thread
    {
        Runner (size_t stack, std::function<void()> f) : juce::Thread ("small stack", stack), work (std::move (f)) {}
        void run() override { work(); }
        std::function<void()> work;
    } runner (stackBytes, std::move (function));
    runner.startThread();
    runner.waitForThreadToExit (-1);
}
} // namespace statefixtures
