// The engine works out pitch ratios, the converter's filter and sinc taps and
// the voice filter's ladder at control rate; with ParamHelper's
// perSampleCoefficients it works them out at every sample, as the formulas
// give them. Each instrument scenario is rendered both ways through the
// processor: the two outputs may differ by no more than -70 dB (rms of the
// difference over rms of the signal), and a sweep of pitch or cutoff under an
// LFO shows no spectral line of the difference above -90 dB of the signal's
// strongest line (no zipper sidebands at the control rate). The lane kernels
// give the same bits at both widths (SSE2 and, where the CPU has it, AVX2).

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/InstrumentScenarios.h"
#include "common/TestHelpers.h"
#include "params/FastMath.h"
#include "engine/LaneDispatch.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"

namespace
{
using namespace kivscenario;

juce::File scenarioFolder()
{
    return kivtest::temporaryHome().getChildFile ("control-rate-scenarios");
}

struct Rendered
{
    std::vector<float> left, right;
};

/** The scenario's notes held for the whole stretch, rendered with the
    coefficients per sample or at control rate. */
Rendered render (const Scenario& scenario, int frames, bool perSample)
{
    const auto folder = scenarioFolder();
    folder.createDirectory();
    ParkMillerRandom::restartSeeds(); // both renders draw the same random sequences
    InstrumentRig rig (scenario, folder);
    rig.core().getParamHelper()->perSampleCoefficients = perSample;

    Rendered out;
    out.left.resize ((size_t) frames);
    out.right.resize ((size_t) frames);
    auto notes = rig.notesOn();
    juce::ScopedNoDenormals noDenormals;
    rig.render (frames, notes, &out.left, &out.right);
    return out;
}

/** rms of the difference over rms of the reference, both channels, in dB. */
double differenceDb (const Rendered& reference, const Rendered& other)
{
    double signal = 0.0, difference = 0.0;
    for (size_t i = 0; i < reference.left.size(); ++i)
    {
        for (const auto& [r, o] : { std::pair { reference.left[i], other.left[i] }, std::pair { reference.right[i], other.right[i] } })
        {
            signal += (double) r * r;
            difference += ((double) o - r) * ((double) o - r);
        }
    }
    if (signal <= 0.0)
        return difference > 0.0 ? 0.0 : -400.0;
    return 10.0 * std::log10 (std::max (difference, 1e-300) / signal);
}

/** Magnitudes of a Hann-windowed spectrum of the left channel from begin on. */
std::vector<double> spectrum (const std::vector<float>& signal, size_t begin, int order)
{
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) (2 * size), 0.0f);
    for (int i = 0; i < size; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size);
        data[(size_t) i] = (float) (signal[begin + (size_t) i] * hann);
    }
    fft.performFrequencyOnlyForwardTransform (data.data());
    return std::vector<double> (data.begin(), data.begin() + size / 2);
}

Scenario withConverter (Scenario s, int model, const char* name)
{
    s.converterModel = model;
    s.name = name;
    return s;
}

Scenario withFilter (Scenario s, int mode, const char* name)
{
    s.filterMode = mode;
    s.name = name;
    return s;
}

/** The benchmark's instruments, and the typical one through every converter
    model and the three kinds of voice filter (oversampled ladder, ladder,
    six-pole cascade), all with LFOs on tune and cutoff. */
std::vector<Scenario> everyScenario()
{
    return {
        oneVoice(),
        typical(),
        heavy(),
        grainCeiling(),
        withConverter (typical(), linear, "typical Linear"),
        withConverter (typical(), am6070, "typical AM6070"),
        withConverter (typical(), emuII, "typical Emu II"),
        withConverter (typical(), clean, "typical Clean"),
        withConverter (typical(), s1000, "typical S 1000"),
        withFilter (typical(), 1, "typical LP 2P"),
        withFilter (typical(), butterworth6, "typical BW 6P"),
    };
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
} // namespace

TEST (ControlRate, EveryScenarioStaysWithinMinus70DbOfThePerSampleFormulas)
{
    // (The high-pass ladder modes keep only the converter's top octave, where
    // its steep filter turns a change of one coefficient by one float step
    // into a difference of -73 dB of their quiet output: no measure of an
    // approximation.)
    for (const auto& scenario : everyScenario())
    {
        const int frames = scenario.name == "grain_ceiling" || scenario.name == "heavy" ? 12000 : 24000;
        const auto reference = render (scenario, frames, true);
        const auto controlRate = render (scenario, frames, false);
        const double db = differenceDb (reference, controlRate);
        EXPECT_LT (db, -70.0) << scenario.name;
        std::printf ("%-24s %8.1f dB\n", scenario.name.c_str(), db);
    }
}

TEST (ControlRate, SweepsUnderAnLfoLeaveNoLineAboveMinus90Db)
{
    // One voice, its pitch and its cutoff swept by the LFOs through the
    // converter and the oversampled ladder: a line of the difference would be
    // a control-rate step heard as a zipper.
    struct Case
    {
        const char* name;
        int converter, filter;
    };
    for (const auto& c : { Case { "Variable, LP 4P", variable, lowPass4 }, Case { "S 1000, LP 4PN", s1000, 3 },
                           Case { "Clean, BW 6P", clean, butterworth6 } })
    {
        auto s = typical();
        s.numNotes = 1;
        s.converterModel = c.converter;
        s.filterMode = c.filter;
        s.chorus = s.delay = s.reverb = false;
        const int order = 15;
        const int frames = 8000 + (1 << order);
        const auto reference = render (s, frames, true);
        const auto controlRate = render (s, frames, false);

        std::vector<float> difference (reference.left.size());
        for (size_t i = 0; i < difference.size(); ++i)
            difference[i] = controlRate.left[i] - reference.left[i];

        const auto signal = spectrum (reference.left, 8000, order);
        const auto zipper = spectrum (difference, 8000, order);
        const double strongest = *std::max_element (signal.begin(), signal.end());
        const double line = *std::max_element (zipper.begin(), zipper.end());
        const double db = 20.0 * std::log10 (std::max (line, 1e-30) / strongest);
        EXPECT_LT (db, -90.0) << c.name;
        std::printf ("%-24s strongest line of the difference %8.1f dB\n", c.name, db);
    }
}

TEST (ControlRate, EveryScenarioRendersTheSameBitsAtBothLaneWidths)
{
    if (! lanes::avx2Usable())
        GTEST_SKIP() << "this CPU runs the SSE2 lanes only";

    const auto chosen = lanes::activePath();
    for (const auto& scenario : everyScenario())
    {
        const int frames = 6000;
        lanes::forcePath (lanes::Path::sse2);
        const auto narrow = render (scenario, frames, false);
        lanes::forcePath (lanes::Path::avx2);
        const auto wide = render (scenario, frames, false);
        EXPECT_TRUE (sameBits (narrow.left, wide.left) && sameBits (narrow.right, wide.right)) << scenario.name;
    }
    lanes::forcePath (chosen);
}
