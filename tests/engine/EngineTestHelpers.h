#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

namespace enginetest
{
constexpr double rate = 44100.0;

/** Frequency of a note on the equal-tempered scale (A4 = 440 Hz). */
inline double noteFrequency (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

/** Frequency from the positive-going zero crossings, interpolated between samples. */
inline double zeroCrossingFrequency (const std::vector<float>& signal, double sampleRate = rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < signal.size(); ++i)
    {
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + signal[i - 1] / (double) (signal[i - 1] - signal[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * sampleRate / (last - first);
}

inline double rms (const std::vector<float>& signal, size_t begin = 0, size_t end = 0)
{
    if (end == 0 || end > signal.size())
        end = signal.size();
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += (double) signal[i] * signal[i];
    return end > begin ? std::sqrt (sum / (double) (end - begin)) : 0.0;
}

inline float peak (const std::vector<float>& signal, size_t begin = 0, size_t end = 0)
{
    if (end == 0 || end > signal.size())
        end = signal.size();
    float result = 0.0f;
    for (size_t i = begin; i < end; ++i)
        result = std::max (result, std::abs (signal[i]));
    return result;
}

/** Magnitude of one frequency (Goertzel), normalised so a sine of amplitude a gives about a. */
inline double toneMagnitude (const std::vector<float>& signal, double frequency, double sampleRate = rate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    const double c = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (float x : signal)
    {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt (std::max (power, 0.0)) / (double) signal.size();
}

/** What a rig rendered, bit for bit (FNV-1a over both channels) and as energy.
    With KIV_FINGERPRINT_FILE set, every rig appends its test's fingerprint to
    that file, so a restructuring of the engine can show that no scenario
    changed its sound. */
struct RenderFingerprint
{
    uint64_t hash = 1469598103934665603ull;
    double energy = 0.0;
    long samples = 0;

    void add (float left, float right)
    {
        for (float x : { left, right })
        {
            uint32_t bits;
            std::memcpy (&bits, &x, sizeof (bits));
            for (int b = 0; b < 4; ++b)
                hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
            energy += (double) x * x;
        }
        ++samples;
    }

    void writeForCurrentTest() const
    {
        const char* path = std::getenv ("KIV_FINGERPRINT_FILE");
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (path == nullptr || test == nullptr)
            return;

        std::ofstream out (path, std::ios::app);
        out << test->test_suite_name() << "." << test->name() << " " << std::hex << hash << std::dec << " "
            << juce::String (energy, 9) << " " << samples << "\n";
    }
};

/** A whole processor with its built-in "Saw" in layer A, driven sample by
    sample through the engine (or block-wise through processBlock). */
struct EngineRig
{
    EngineRig()
    {
        core.setRateAndBufferSizeDetails (rate, 512);
        // Let the volume smoothers reach their targets before anything is measured.
        render (2048);
    }

    ~EngineRig() { fingerprint.writeForCurrentTest(); }

    SynthEngine& engine() { return *core.getSynthEngine(); }
    ManualVoiceController& voices() { return engine().getVoiceController(); }
    ParamHelper& helper() { return *core.getParamHelper(); }
    Params& params() { return *core.getParams(); }

    /** Sets a parameter by its normalised value, through its tree as the host would. */
    void set (const juce::String& identifier, float normalised)
    {
        auto* parameter = params().getParameter (identifier);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (normalised);
    }

    /** Sets a parameter by a value in its own range. */
    void setPlain (const juce::String& identifier, float value)
    {
        auto* parameter = params().getParameter (identifier);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void noteOn (int note, float velocity = 1.0f) { voices().noteOn (1, note, velocity); }
    void noteOff (int note) { voices().noteOff (note); }

    /** Renders n samples of the engine alone; the left channel is returned. */
    std::vector<float> render (int n, std::vector<float>* right = nullptr)
    {
        juce::ScopedNoDenormals noDenormals;
        std::vector<float> left ((size_t) n, 0.0f);
        if (right != nullptr)
            right->assign ((size_t) n, 0.0f);

        for (int i = 0; i < n; ++i)
        {
            float scratch = 0.0f;
            float* r = right != nullptr ? &(*right)[(size_t) i] : &scratch;
            engine().renderNextSample (&left[(size_t) i], r);
            fingerprint.add (left[(size_t) i], *r);
        }
        return left;
    }

    /** Plays a note, measures its settled pitch over half a second, then silences every voice. */
    double pitchOf (int note, float velocity = 1.0f)
    {
        noteOn (note, velocity);
        render (2000);
        const double frequency = zeroCrossingFrequency (render (22050));
        voices().requestResetAllVoices();
        render (1);
        return frequency;
    }

    /** Peak of each block of blockSize samples. */
    std::vector<float> blockPeaks (int blocks, int blockSize)
    {
        std::vector<float> peaks;
        for (int b = 0; b < blocks; ++b)
            peaks.push_back (peak (render (blockSize)));
        return peaks;
    }

    KivCore core;
    RenderFingerprint fingerprint;
};
} // namespace enginetest
