#pragma once

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/KivMpeProcessor.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "integration/ExpectedParameters.h"
#include "params/EngineIndex.h"
#include "params/MicroTuning.h"
#include "params/ParamHelper.h"
#include "samples/KivAudioDataLoader.h"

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

/** One point of a pitch track: the pitch over one period of the signal, in
    semitones on the key scale, at the middle of that period (in samples). */
struct PitchPoint
{
    double time;
    double note;
};

/** The pitch of every period between two positive-going zero crossings. */
inline std::vector<PitchPoint> pitchTrack (const std::vector<float>& signal, double sampleRate = rate)
{
    std::vector<PitchPoint> track;
    double previous = -1.0;
    for (size_t i = 1; i < signal.size(); ++i)
    {
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + signal[i - 1] / (double) (signal[i - 1] - signal[i]);
            if (previous >= 0.0)
                track.push_back ({ 0.5 * (previous + t), 69.0 + 12.0 * std::log2 (sampleRate / (t - previous) / 440.0) });
            previous = t;
        }
    }
    return track;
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

/** The engine on its own, built as the processor builds it but with no
    processor: a parameter block, a tuning table, a loader holding the built-in
    "Saw" in layer A, an MPE front end, and the host parameters fed by index
    from the test's own parameter table (the host layout as hosts see it).
    Driven sample by sample. */
struct EngineRig
{
    EngineRig()
    {
        engine_.setMpeProcessor (&mpe_);
        mpe_.setNoteTarget (&engine_.getVoiceController());
        mpe_.prepare (rate);

        // What a new instance does: the block hears every normalised default, the
        // engine every default in the parameter's own units, and the initial
        // program then gives every parameter its default once more.
        for (int k = 0; k < EngineIndex::numParameters; ++k)
            helper_.parameterChanged (k, defaultOf (k) / maximumOf (k));
        for (int k = 0; k < EngineIndex::numParameters; ++k)
            engine_.parameterChanged (k, defaultOf (k));
        loadInitialProgram();
        for (int k = 0; k < EngineIndex::numParameters; ++k)
            if (k != EngineIndex::pitchWheel)
                feed (k, defaultOf (k));

        // Let the volume smoothers reach their targets before anything is measured.
        render (2048);
    }

    ~EngineRig() { fingerprint.writeForCurrentTest(); }

    SynthEngine& engine() { return engine_; }
    ManualVoiceController& voices() { return engine_.getVoiceController(); }
    ParamHelper& helper() { return helper_; }
    MicroTuning& microTuning() { return microTuning_; }
    KivAudioDataLoader& loader() { return loader_; }

    /** Keys or velocities of the layer's zones set directly, as the mapping
        editor sets them outside the loading gate: the voices find zones
        through the zone index, which hears of it here. */
    void zonesEdited (int layer = 0) { loader_.getMappingStore().zonesChanged (layer); }
    KivMpeProcessor& mpe() { return mpe_; }

    /** The host index of a parameter in the test's table (246 and 247 are the wheels). */
    static int indexOf (const juce::String& identifier)
    {
        for (const auto& row : kivhost::expectedParameters)
            if (identifier == row.identifier)
                return row.position;
        if (identifier == "pitchwheel")
            return EngineIndex::pitchWheel;
        if (identifier == "modulationwheel")
            return EngineIndex::modulationWheel;
        jassertfalse;
        return -1;
    }

    static float maximumOf (int k) { return k < kivhost::numHostParameters ? kivhost::expectedParameters[(size_t) k].maximum : 1.0f; }

    static float defaultOf (int k)
    {
        if (k < kivhost::numHostParameters)
            return kivhost::expectedParameters[(size_t) k].defaultValue;
        return k == EngineIndex::pitchWheel ? 0.5f : 0.0f;
    }

    /** Sets a parameter by its normalised value, as a host would. */
    void set (const juce::String& identifier, float normalised) { setPlain (identifier, normalised * maximumOf (indexOf (identifier))); }

    /** Sets a parameter by a value in its own range (every minimum is 0). */
    void setPlain (const juce::String& identifier, float value)
    {
        const int k = indexOf (identifier);
        feed (k, juce::jlimit (0.0f, maximumOf (k), value));
    }

    /** A change as the processor passes it on: to the block, then the engine; a
        value a parameter already has is not passed on (but always the first). */
    void feed (int k, float value)
    {
        if (value == lastFed[(size_t) k] && fedOnce[(size_t) k])
            return;
        lastFed[(size_t) k] = value;
        fedOnce[(size_t) k] = true;

        helper_.parameterChanged (k, value);
        engine_.parameterChanged (k, value);
        if (k == mpeEnabledIndex)
            mpe_.setMpeEnabled (value >= 0.5f);
    }

    void noteOn (int note, float velocity = 1.0f) { voices().noteOn (1, note, velocity); }
    void noteOff (int note) { voices().noteOff (note); }

    /** Layer A's zone plays another built-in waveform ("Sine", "Rect", ...), looped whole. */
    void useBuiltInWaveform (const juce::String& name)
    {
        auto* zone = loader_.getMappingLists().getZone (0, 0);
        ASSERT_NE (zone, nullptr);
        loader_.loadSampleNow (name, zone, true, false);
        zone->loopendsample = zone->frameCount - 1;
    }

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
            engine_.renderNextSample (&left[(size_t) i], r);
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

    RenderFingerprint fingerprint;

private:
    /** The initial program: the looping "Saw" alone in layer A, an empty zone in B to D. */
    void loadInitialProgram()
    {
        {
            const juce::ScopedLock sl (loader_.getMappingStore().getLock());
            loader_.getMappingLists().clearAllLayers();
        }
        if (auto* saw = loader_.addMappedSample (0))
        {
            saw->isromsample = 1;
            saw->loopenabled = 1;
            loader_.loadSampleNow ("Saw", saw, true, false);
            saw->loopendsample = saw->frameCount - 1;
        }
        for (int layer = 1; layer < MappingLists::numLayers; ++layer)
            loader_.addMappedSample (layer);
        helper_.applyMatrixSlotEdit();
    }

    const int mpeEnabledIndex = indexOf ("mpeEnabled");
    std::array<float, EngineIndex::numParameters> lastFed {};
    std::array<bool, EngineIndex::numParameters> fedOnce {};

    ParamHelper helper_ { (float) rate };
    MicroTuning microTuning_;
    KivAudioDataLoader loader_ { nullptr, nullptr };
    SynthEngine engine_ { helper_, microTuning_, &loader_, (float) rate };
    KivMpeProcessor mpe_;
};
} // namespace enginetest
