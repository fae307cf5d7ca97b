#include <gtest/gtest.h>

#include <complex>
#include <random>

#include "EngineTestHelpers.h"
#include "FilterMeasure.h"
#include "engine/ChorusEngine.h"
#include "engine/ChorusLine.h"
#include "engine/DelayEngine.h"
#include "engine/ReverbNetwork.h"
#include "engine/TwoPoleFilter.h"
#include "params/EngineIndex.h"
#include "params/ParameterIds.h"

using namespace enginetest;
namespace id = ParameterIds;

namespace
{
/** Runs a mono signal through the engine's global chain (both channels). */
std::vector<float> throughChain (EngineRig& rig, const std::vector<float>& input, std::vector<float>* right = nullptr)
{
    std::vector<float> left;
    left.reserve (input.size());
    if (right != nullptr)
        right->clear();
    for (float x : input)
    {
        float l = x, r = x;
        rig.engine().processGlobalChain (l, r);
        left.push_back (l);
        if (right != nullptr)
            right->push_back (r);
    }
    return left;
}

/** A Hann-windowed 1 kHz burst of 10 ms at the start of n samples of silence. */
std::vector<float> burst (int n, float amplitude = 0.5f)
{
    std::vector<float> signal ((size_t) n, 0.0f);
    const int length = 441;
    for (int i = 0; i < length; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * filtertest::pi * i / length);
        signal[(size_t) i] = (float) (amplitude * window * std::sin (2.0 * filtertest::pi * 1000.0 * i / rate));
    }
    return signal;
}

/** Where the energy in [begin, end) is centred, and its root sum of squares. */
std::pair<double, double> energyIn (const std::vector<float>& signal, int begin, int end)
{
    double weighted = 0.0, total = 0.0;
    for (int i = begin; i < end && i < (int) signal.size(); ++i)
    {
        const double e = (double) signal[(size_t) i] * signal[(size_t) i];
        weighted += e * i;
        total += e;
    }
    return { total > 0.0 ? weighted / total : -1.0, std::sqrt (total) };
}

/** Position and height of the largest magnitude in [begin, end). */
std::pair<int, float> largestIn (const std::vector<float>& signal, int begin, int end)
{
    int position = begin;
    float largest = 0.0f;
    for (int i = begin; i < end && i < (int) signal.size(); ++i)
        if (std::abs (signal[(size_t) i]) > largest)
            largest = std::abs (signal[(size_t) (position = i)]);
    return { position, largest };
}
} // namespace

//==============================================================================
TEST (Effects, EqBandBoostsAndCutsAtItsCentre)
{
    EngineRig rig;
    rig.set (id::effecteq1enabled, 1.0f);
    rig.set (id::effecteq1freq, std::sqrt ((1000.0f - 40.0f) / 14960.0f)); // 1 kHz
    rig.set (id::effecteq1q, 0.5f);                                          // 1.05 octaves

    // The master band spans ±24 dB; the high-pass at its lowest (about 2 Hz) adds nothing here.
    const std::pair<float, double> cases[] = { { 1.0f, 24.0 }, { 0.75f, 12.0 }, { 0.5f, 0.0 }, { 0.0f, -24.0 } };
    for (const auto& [amount, expectedDb] : cases)
    {
        rig.set (id::effecteq1amount, amount);
        const double gain = filtertest::sineGain ([&] (float& l, float& r) { rig.engine().processGlobalChain (l, r); },
                                                  1000.0, rate);
        EXPECT_NEAR (filtertest::toDb (gain), expectedDb, 0.2) << "amount " << amount;
    }

    // The high-pass: "effecteqhp" 0.75 stores 0.316, a cutoff of about 7 kHz.
    rig.set (id::effecteq1amount, 0.5f);
    rig.set (id::effecteqhp, 0.75f);
    const double low = filtertest::sineGain ([&] (float& l, float& r) { rig.engine().processGlobalChain (l, r); },
                                             700.0, rate);
    EXPECT_LT (filtertest::toDb (low), -30.0);
}

//==============================================================================
TEST (Effects, MatrixSlotsReachTheMasterEq)
{
    // A slot with the constant source "1" moves one setting of the master EQ
    // by (2x - 1)^3 times the target's span. The chain must then sound as a
    // band set to the moved values: the offsets come from the voice that
    // rendered last and stay while no voice sounds.
    struct Case
    {
        const char* name;
        int target;
        float slotAmount;   // the slot's knob, x
        float offset;       // (2x - 1)^3 x span, in the target's units
        double probeHz;
    };
    const Case cases[] = {
        { "amount", EngineIndex::eqAmount, 0.75f, 0.125f, 1000.0 },          // 0.5 -> 0.625: +6 dB
        { "frequency", EngineIndex::eqFrequency, 0.75f, 1875.0f, 2875.0 },   // 1 kHz -> 2875 Hz
        { "bandwidth", EngineIndex::eqQ, 0.2f, -0.432f, 1700.0 },            // 1.05 -> 0.62 octaves
        { "high-pass", EngineIndex::effectHighPass, 0.9f, 0.512f, 3000.0 },  // from 2 Hz to about 11 kHz
    };

    for (const auto& c : cases)
    {
        EngineRig rig;
        rig.set (id::effecteq1enabled, 1.0f);
        rig.set (id::effecteq1freq, std::sqrt ((1000.0f - 40.0f) / 14960.0f));
        rig.set (id::effecteq1q, 0.5f);
        rig.set (id::effecteq1amount, c.target == EngineIndex::eqAmount ? 0.5f : 1.0f);
        rig.helper().setMatrixTarget (0, c.target);
        rig.helper().setMatrixSource (0, 16); // "1"
        rig.set (id::mod_amount_index_start, c.slotAmount);

        const auto& values = rig.helper().values;
        const float frequency = values[(size_t) EngineIndex::eqFrequency];
        const float bandwidth = values[(size_t) EngineIndex::eqQ];
        const float amount = values[(size_t) EngineIndex::eqAmount];
        const float highPass = values[(size_t) EngineIndex::effectHighPass];
        auto chainGain = [&] {
            return filtertest::toDb (filtertest::sineGain ([&] (float& l, float& r) { rig.engine().processGlobalChain (l, r); },
                                                           c.probeHz, rate));
        };
        const double unmodulated = chainGain();

        rig.noteOn (60);
        rig.render (64);
        rig.noteOff (60);
        rig.render (8192);
        ASSERT_EQ (rig.voices().soundingVoiceCount.load(), 0) << c.name;
        const double modulated = chainGain();

        // What a band and a high-pass set to the moved values give.
        EqBand band;
        band.setSampleRate ((float) rate);
        band.setGainRange (24);
        const bool moved[] = { c.target == EngineIndex::eqFrequency, c.target == EngineIndex::eqQ,
                               c.target == EngineIndex::eqAmount, c.target == EngineIndex::effectHighPass };
        band.setParameters (frequency + (moved[0] ? c.offset : 0.0f), bandwidth + (moved[1] ? c.offset : 0.0f),
                            amount + (moved[2] ? c.offset : 0.0f));
        TwoPoleFilter highPassFilter;
        highPassFilter.setSampleRate ((float) rate);
        highPassFilter.setCutoff (highPass + (moved[3] ? c.offset : 0.0f));
        const double expected = filtertest::toDb (filtertest::sineGain ([&] (float& l, float& r) {
            band.processStereo (l, r);
            highPassFilter.processHighPass (l, r);
        }, c.probeHz, rate));

        EXPECT_NEAR (modulated, expected, 0.1) << c.name;
        EXPECT_GT (std::abs (modulated - unmodulated), 3.0) << c.name << ": the slot must be heard";
    }
}

TEST (Effects, SyncedDelayEchoesAtTheNoteLengthAndDecaysByTheFeedback)
{
    EngineRig rig;
    rig.set (id::effectdelayon, 1.0f);
    rig.set (id::effectdelaytime, 6.5f / 17.0f); // "1/4" once synced
    rig.set (id::effectdelaysync, 1.0f);
    rig.set (id::effectdelayfeedback, 0.5f);
    rig.set (id::effectdelayamount, 0.5f);
    ASSERT_NEAR (rig.helper().values[EngineIndex::delayTime].load(), 0.25f, 1e-6f) << "a quarter at 120 BPM: 0.5 s";

    throughChain (rig, std::vector<float> (60000, 0.0f)); // the time glide settles

    // A quiet burst, so that the saturator in the feedback path stays linear.
    const int quarter = 22050;
    const auto out = throughChain (rig, burst (4 * quarter, 0.05f));
    const auto dry = energyIn (out, 0, 1000);
    const auto first = energyIn (out, quarter - 1000, quarter + 1000);
    const auto second = energyIn (out, 2 * quarter - 1000, 2 * quarter + 1000);
    const auto third = energyIn (out, 3 * quarter - 1000, 3 * quarter + 1000);

    EXPECT_NEAR (first.first - dry.first, quarter, 1.5);
    EXPECT_NEAR (second.first - dry.first, 2 * quarter, 3);
    EXPECT_NEAR (first.second / dry.second, 1.0, 0.05) << "dry and wet both at half";
    EXPECT_NEAR (second.second / first.second, 0.5, 0.03);
    EXPECT_NEAR (third.second / second.second, 0.5, 0.03);
    EXPECT_LT (largestIn (out, quarter + 2000, 2 * quarter - 2000).second, 0.0002f) << "nothing between the echoes";
}

TEST (Effects, DelayTimeSpreadShortensTheLeftChannel)
{
    const std::pair<float, double> cases[] = { { 0.5f, 1.0 }, { 0.0f, 0.5 }, { 1.0f, 0.5 }, { 0.25f, 0.75 } };
    for (const auto& [spread, leftRatio] : cases)
    {
        EngineRig rig;
        rig.set (id::effectdelayon, 1.0f);
        rig.set (id::effectdelaytime, 6.5f / 17.0f);
        rig.set (id::effectdelaysync, 1.0f);
        rig.set (id::effectdelaytimespread, spread);
        throughChain (rig, std::vector<float> (60000, 0.0f));

        std::vector<float> right;
        const auto left = throughChain (rig, burst (30000, 0.05f), &right);
        // The first echo of each channel, looked for in a window around where it should be.
        const auto expectedLeft = (int) (22050 * leftRatio);
        EXPECT_NEAR (energyIn (left, expectedLeft - 1000, expectedLeft + 1000).first - energyIn (left, 0, 1000).first,
                     expectedLeft, 3)
            << "spread " << spread;
        EXPECT_GT (energyIn (left, expectedLeft - 1000, expectedLeft + 1000).second, 0.1 * energyIn (left, 0, 1000).second);
        EXPECT_NEAR (energyIn (right, 21050, 23050).first - energyIn (right, 0, 1000).first, 22050, 3);
    }
}

TEST (Effects, DelayStaysBoundedAtFullFeedbackAndSkipsAtZeroAmount)
{
    EngineRig rig;
    rig.set (id::effectdelayamount, 1.0f);
    rig.set (id::effectdelayfeedback, 1.0f);
    rig.set (id::effectdelaytime, 0.1f);

    DelayEngine delay (rig.helper());
    delay.prepare (44100.0f);
    EXPECT_EQ (delay.getLine (0).getLength(), 176401);

    std::minstd_rand generator (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    float largest = 0.0f;
    for (int i = 0; i < 88200; ++i)
    {
        float l = noise (generator), r = noise (generator);
        delay.process (l, r);
        largest = std::max ({ largest, std::abs (l), std::abs (r) });
    }
    EXPECT_LE (largest, 1.0001f) << "the saturator keeps what is written back within ±1";

    rig.set (id::effectdelayamount, 0.0f);
    const float time = delay.getCurrentTime();
    float l = 0.3f, r = -0.2f;
    delay.process (l, r);
    EXPECT_EQ (l, 0.3f);
    EXPECT_EQ (r, -0.2f);
    EXPECT_EQ (delay.getCurrentTime(), time) << "nothing advances";
}

//==============================================================================
TEST (Effects, ReverbLinesHavePrimeLengths)
{
    ReverbNetwork network;
    network.prepare (44100.0f, 1u);
    EXPECT_EQ (network.getPreDelayLength(), 44101);

    const int combs[2][4] = { { 1973, 2111, 2297, 2467 }, { 1973, 2129, 2281, 2503 } };
    const int diffusers[2][4] = { { 281, 307, 331, 353 }, { 269, 293, 311, 337 } };
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ (network.getCombLength (c, j), combs[c][j]) << c << " " << j;
            EXPECT_EQ (network.getDiffuserLength (c, j), diffusers[c][j]) << c << " " << j;
        }

    EXPECT_EQ (ReverbNetwork::nextPrime (1968), 1973);
    EXPECT_EQ (ReverbNetwork::nextPrime (1), 1);
    EXPECT_EQ (ReverbNetwork::nextPrime (4), 5);
}

TEST (Effects, LinesFollowTheRateUpAndDown)
{
    // Rebuilt for every new rate, larger or smaller than the one before.
    EngineRig rig;
    DelayEngine delay (rig.helper());
    ReverbNetwork network;
    network.prepare (96000.0f, 1u);
    for (float r : { 48000.0f, 192000.0f, 22050.0f, 44100.0f })
    {
        delay.prepare (r);
        network.prepare (r, 2u);
        EXPECT_EQ (delay.getLine (1).getLength(), (int) (4.0f * r + 1.0f)) << r;
        EXPECT_EQ (network.getPreDelayLength(), ReverbNetwork::nextPrime ((int) r)) << r;
    }
    EXPECT_EQ (network.getCombLength (1, 3), 2503);

    // The whole engine at 96 kHz: the synced delay still echoes after half a second.
    rig.engine().setSampleRate (96000.0f);
    rig.set (id::effectdelayon, 1.0f);
    rig.set (id::effectdelaytime, 6.5f / 17.0f);
    rig.set (id::effectdelaysync, 1.0f);
    throughChain (rig, std::vector<float> (120000, 0.0f));
    const auto out = throughChain (rig, burst (60000, 0.05f));
    EXPECT_NEAR (energyIn (out, 47000, 49000).first - energyIn (out, 0, 1000).first, 48000.0, 1.5);
}

TEST (Effects, ReverbIsSilentForItsPreDelayAndDecaysWithItsSize)
{
    auto impulseResponse = [] (float delay, float size, int n) {
        ReverbNetwork network;
        network.prepare (44100.0f, 3u);
        ReverbNetwork::Settings settings;
        settings.amount = 1.0f;
        settings.delay = delay;
        settings.size = size;
        settings.low = 0.99f;
        settings.high = 0.0f;
        std::vector<float> out;
        for (int i = 0; i < n; ++i)
        {
            float l = i == 0 ? 1.0f : 0.0f, r = l;
            network.process (l, r, settings);
            out.push_back (l);
        }
        return out;
    };

    // A full second of pre-delay: nothing before it, sound soon after.
    const auto delayed = impulseResponse (1.0f, 0.5f, 44100 + 6000);
    EXPECT_EQ (peak (delayed, 0, 44100), 0.0f);
    EXPECT_GT (peak (delayed, 44100, delayed.size()), 0.001f);

    auto decayRatio = [&] (float size) {
        const auto response = impulseResponse (0.0f, size, 44100);
        return rms (response, 30000, 40000) / rms (response, 0, 10000);
    };
    const double small = decayRatio (0.3f), large = decayRatio (0.95f);
    EXPECT_LT (large, 1.0) << "the tail decays";
    EXPECT_LT (small, large * 0.2) << "a small room dies away much sooner";
}

namespace
{
/** The reverb's wet output for a sine of amplitude 0.5 on both inputs for
    `on` samples, then silence, `total` samples in all. The network is a copy
    of one prepared once, so runs that are compared share its modulators
    (every prepare draws fresh ones). */
std::vector<float> reverbOfSine (ReverbNetwork network, const ReverbNetwork::Settings& settings, double hz, int on,
                                 int total)
{
    std::vector<float> out;
    for (int i = 0; i < total; ++i)
    {
        const float x = i < on ? (float) (0.5 * std::sin (2.0 * filtertest::pi * hz * i / rate)) : 0.0f;
        float l = x, r = x;
        network.process (l, r, settings);
        out.push_back (l);
    }
    return out;
}

/** One input-filter stage for a setting v at 44.1 kHz: f = v^2,
    t = 3.6 f - 1.6 f^2, y1 = (x + x') t / 2 - (t - 1) y1'; run twice. */
std::complex<double> reverbInputLowPass (double v, double hz)
{
    const double f = v * v, t = 3.6 * f - 1.6 * f * f;
    const std::complex<double> z = std::polar (1.0, -2.0 * filtertest::pi * hz / rate);
    const auto stage = 0.5 * t * (1.0 + z) / (1.0 + (t - 1.0) * z);
    return stage * stage;
}
} // namespace

TEST (Effects, ReverbInputFiltersShapeWhatEntersTheLines)
{
    // The lines hear e = a - b, a the low-pass at "effectreverblow" of the
    // input and b the low-pass at "effectreverbhigh" of a. Against the same
    // network with the low-pass open (0.99) and no high-pass, the level at a
    // frequency moves by |e / e_open| there.
    struct Case
    {
        float low, high;
        double hz;
    };
    const Case cases[] = { { 0.3f, 0.0f, 2000.0 }, { 0.5f, 0.0f, 6000.0 }, { 0.7f, 0.0f, 12000.0 },
                           { 0.99f, 0.2f, 300.0 }, { 0.99f, 0.4f, 1000.0 } };
    ReverbNetwork prepared;
    prepared.prepare (44100.0f, 5u);

    for (const auto& c : cases)
    {
        ReverbNetwork::Settings open, shaped;
        open.amount = shaped.amount = 1.0f;
        open.size = shaped.size = 0.5f;
        open.low = 0.99f;
        open.high = 0.0f;
        shaped.low = c.low;
        shaped.high = c.high;

        const int n = 3 * 44100;
        const double measured = rms (reverbOfSine (prepared, shaped, c.hz, n, n), 44100)
                              / rms (reverbOfSine (prepared, open, c.hz, n, n), 44100);
        const auto lowPass = reverbInputLowPass (c.low, c.hz);
        const auto shapedResponse = c.high > 0.0f ? lowPass * (1.0 - reverbInputLowPass (c.high, c.hz)) : lowPass;
        const double expected = std::abs (shapedResponse) / std::abs (reverbInputLowPass (0.99, c.hz));
        EXPECT_NEAR (filtertest::toDb (measured), filtertest::toDb (expected), 0.3)
            << "low " << c.low << " high " << c.high << " at " << c.hz << " Hz";
    }
}

namespace
{
/** The level in dB per second at which a band of the reverb's tail falls:
    the least-squares slope of the band's level in Hann-windowed frames of
    4096 samples every 50 ms from `from` to `to` seconds (DFT bins every
    43 Hz across the band). */
double bandDecayPerSecond (const std::vector<float>& tail, double lowHz, double highHz, double from, double to)
{
    constexpr int n = 4096;
    const int firstBin = (int) std::ceil (lowHz * n / rate), lastBin = (int) std::floor (highHz * n / rate);
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    int frames = 0;
    for (double t = from; t + n / rate <= to; t += 0.05, ++frames)
    {
        const auto start = (size_t) (t * rate);
        double energy = 0.0;
        for (int k = firstBin; k <= lastBin; k += 4)
        {
            const std::complex<double> step = std::polar (1.0, -2.0 * filtertest::pi * k / n);
            std::complex<double> turn = 1.0, sum = 0.0;
            for (int i = 0; i < n; ++i, turn *= step)
                sum += turn * (double) tail[start + (size_t) i] * (0.5 - 0.5 * std::cos (2.0 * filtertest::pi * i / n));
            energy += std::norm (sum);
        }
        const double db = 10.0 * std::log10 (energy + 1e-30);
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
    }
    return (frames * sxy - sx * sy) / (frames * sxx - sx * sx);
}
} // namespace

TEST (Effects, ReverbDampingShortensTheHighBandAsItsLinesPredict)
{
    // Each comb line feeds back 0.98 (at full size) of its output through a
    // one-pole low-pass y' = y + 0.05 g (y'' - y), g from 0.688 down to 0.624
    // for the four lines of a side. At frequency w the loop then gains
    // 0.98 (1 - c) / |1 - c e^-jw| with c = 0.05 g, once per trip round the
    // line. The band 9-14 kHz of a noise burst's tail is compared with the sum
    // of the eight lines' decays, each line weighted by 1/length (a burst
    // shorter than a line comes back once per trip) and read at its mean
    // delay. The modulators move each delay by up to 0.7 %, so four seeds are
    // averaged; the model stands about 1.5 % below what the network does.
    // A damping 10 % stronger or weaker moves the figure by 5.7 %.
    constexpr double from = 0.3, to = 2.8;
    constexpr float lineDamping[4] = { 0.6877567f, 0.6674518f, 0.6461941f, 0.6239944f };
    constexpr double lowHz = 9000.0, highHz = 14000.0;

    double measured = 0.0, modelled = 0.0;
    constexpr int seeds = 4;
    for (uint32_t seed = 1; seed <= seeds; ++seed)
    {
        ReverbNetwork network;
        network.prepare ((float) rate, seed);
        ReverbNetwork::Settings settings;
        settings.amount = 1.0f;
        settings.size = 1.0f;
        settings.low = 0.99f;
        settings.high = 0.0f;

        std::mt19937 noise (7);
        std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
        std::vector<float> tail ((size_t) (to * rate) + 1);
        for (size_t i = 0; i < tail.size(); ++i)
        {
            float l = i < 2048 ? sample (noise) : 0.0f, r = l;
            network.process (l, r, settings);
            tail[i] = l;
        }
        measured += bandDecayPerSecond (tail, lowHz, highHz, from, to) / seeds;

        // The lines' model over the same frames.
        double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        int frames = 0;
        for (double t = from; t + 4096 / rate <= to; t += 0.05, ++frames)
        {
            const double centre = t + 2048 / rate;
            double power = 0.0;
            for (double hz = lowHz; hz <= highHz; hz += 50.0)
                for (int c = 0; c < 2; ++c)
                    for (int j = 0; j < 4; ++j)
                    {
                        const double length = 0.987 * (network.getCombLength (c, j) - 2) + 1.0;
                        const double d = 0.05 * lineDamping[j];
                        const double loop = 0.98 * (1.0 - d) / std::abs (1.0 - d * std::polar (1.0, -2.0 * filtertest::pi * hz / rate));
                        power += std::pow (loop, 2.0 * centre * rate / length) / length;
                    }
            const double db = 10.0 * std::log10 (power);
            sx += t;
            sy += db;
            sxx += t * t;
            sxy += t * db;
        }
        modelled += (frames * sxy - sx * sy) / (frames * sxx - sx * sx) / seeds;
    }

    EXPECT_NEAR (measured / modelled, 1.015, 0.025) << measured << " dB/s measured, " << modelled << " dB/s modelled";
}

TEST (Effects, ReverbRestartsFromSilenceAndSkipsAtZeroAmount)
{
    EngineRig rig;
    rig.set (id::effectreverbon, 1.0f);
    rig.set (id::effectreverbamount, 1.0f);
    rig.set (id::effectreverbsize, 1.0f);

    std::minstd_rand generator (8);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> loud (20000);
    for (auto& x : loud)
        x = noise (generator);
    throughChain (rig, loud);
    const double ringing = rms (throughChain (rig, std::vector<float> (4410, 0.0f)));
    EXPECT_GT (ringing, 0.01);

    rig.set (id::effectreverbon, 0.0f);
    throughChain (rig, std::vector<float> (10, 0.0f));
    rig.set (id::effectreverbon, 1.0f);
    const double restarted = rms (throughChain (rig, std::vector<float> (4410, 0.0f)));
    EXPECT_LT (restarted, ringing * 0.01);

    // At amount 0 the dry signal passes (through the DC blockers only).
    rig.set (id::effectreverbamount, 0.0f);
    const double gain = filtertest::sineGain ([&] (float& l, float& r) { rig.engine().processGlobalChain (l, r); },
                                              1000.0, rate);
    EXPECT_NEAR (gain, 1.0, 0.01);
}

//==============================================================================
TEST (Effects, ChorusLinesSweepTheirDelayAtTheirRate)
{
    struct Case
    {
        float rate;
        double period;
    };
    for (const auto& c : { Case { 0.5f, 88200.0 }, Case { 0.83f, 44100.0 / 0.83 } })
    {
        ChorusLine line;
        line.prepare (44100.0f, c.rate, 1.0f);
        EXPECT_EQ (line.getLength(), 616);

        // A ramp comes out late by the delay (plus the low-pass's lag of three samples).
        std::vector<double> delays;
        const int n = (int) (2.2 * c.period);
        for (int i = 0; i < n; ++i)
            delays.push_back ((double) i - line.process ((float) i));

        const auto begin = delays.begin() + 1000;
        const double shortest = *std::min_element (begin, delays.end());
        const double longest = *std::max_element (begin, delays.end());
        // 7 ms × (0.3 × ±1 + 0.4): from 0.7 to 4.9 ms.
        EXPECT_NEAR (shortest - 3.0, 0.0007 * rate, 1.5) << c.rate;
        EXPECT_NEAR (longest - 3.0, 0.0049 * rate, 1.5) << c.rate;

        // Successive shortest delays lie one period apart.
        const auto firstMinimum = std::min_element (begin, begin + (long) c.period) - delays.begin();
        const auto secondMinimum =
            std::min_element (delays.begin() + firstMinimum + (long) (c.period / 2), delays.end()) - delays.begin();
        EXPECT_NEAR ((double) (secondMinimum - firstMinimum), c.period, c.period * 0.01) << c.rate;
    }
}

TEST (Effects, ChorusStagesFadeInAndOutOverAThousandSamples)
{
    EngineRig rig;
    ChorusEngine chorus (rig.helper());

    // Both stages off: the signal passes untouched.
    for (int i = 0; i < 100; ++i)
    {
        float l = 0.25f, r = -0.5f;
        chorus.process (l, r);
        ASSERT_EQ (l, 0.25f);
        ASSERT_EQ (r, -0.5f);
    }

    rig.set (id::chorusone, 1.0f);
    auto run = [&] (int n) {
        for (int i = 0; i < n; ++i)
        {
            float l = 0.1f, r = 0.1f;
            chorus.process (l, r);
        }
    };
    run (500);
    EXPECT_NEAR (chorus.getFadeLevel (0), 0.5f, 0.002f);
    run (502); // a thousand steps of 0.001 in single precision end just short of 1
    EXPECT_EQ (chorus.getFadeLevel (0), 1.0f);
    EXPECT_FALSE (chorus.isStageActive (1));

    rig.set (id::chorusone, 0.0f);
    run (500);
    EXPECT_NEAR (chorus.getFadeLevel (0), 0.5f, 0.002f);
    EXPECT_TRUE (chorus.isStageActive (0));
    run (505);
    EXPECT_FALSE (chorus.isStageActive (0));

    float l = 0.25f, r = -0.5f;
    chorus.process (l, r);
    EXPECT_EQ (l, 0.25f);
}

TEST (Effects, ChorusMixesDryAndWetAtTheirGains)
{
    // A faded-in stage at the settled mix 0.5 gives 1.4 x (0.5 x dry + 1.4 x
    // 0.5 x wet): dry gain 0.7, wet gain 0.98 on the line's output, which is
    // the input delayed, through the line's one-pole low-pass (pole
    // 0.7512746) and the stage's high-pass (pole 0.995 at 44.1 kHz). Over a
    // whole sweep of the delay the two add in power, so the output power at
    // two frequencies, where the low-pass differs, gives both gains.
    auto linePower = [] (double hz) {
        const std::complex<double> z = std::polar (1.0, -2.0 * filtertest::pi * hz / rate);
        const double p = 0.7512746, c = 0.999 - 0.4 * 441.0 / rate;
        const auto lowPass = (1.0 - p) / (1.0 - p * z);
        const auto highPass = (1.0 - z) / (1.0 - c * z);
        return std::norm (lowPass * highPass);
    };

    auto outputPower = [] (double hz) {
        EngineRig rig;
        ChorusEngine chorus (rig.helper());
        rig.set (id::chorusone, 1.0f);
        const int sweep = 88200; // one period of the stage's 0.5 Hz triangle
        double in = 0.0, out = 0.0;
        for (int i = 0; i < 60000 + sweep; ++i)
        {
            const float x = (float) (0.25 * std::sin (2.0 * filtertest::pi * hz * i / rate));
            float l = x, r = x;
            chorus.process (l, r);
            if (i >= 60000) // faded in, the mix settled
            {
                in += (double) x * x;
                out += (double) l * l;
            }
        }
        return out / in;
    };

    // The delay sweeps 185.2 samples (0.7 to 4.9 ms); at multiples of
    // 44100 / 185.2 Hz the sweep covers whole periods, so dry and wet add in
    // power exactly.
    const double sweptPeriods = 44100.0 / (0.0042 * 44100.0);
    const double low = 13.0 * sweptPeriods, high = 63.0 * sweptPeriods;
    const double pLow = outputPower (low), pHigh = outputPower (high);
    const double wet = std::sqrt ((pLow - pHigh) / (linePower (low) - linePower (high)));
    const double dry = std::sqrt (pLow - wet * wet * linePower (low));
    EXPECT_NEAR (dry, 0.7, 0.015);
    EXPECT_NEAR (wet, 0.98, 0.03);
}

//==============================================================================
TEST (Effects, TheWholeChainRecoversFromInjectedNaN)
{
    EngineRig rig;
    for (const auto* identifier : { &id::effecteq1enabled, &id::chorusenabled, &id::chorusone, &id::chorustwo,
                                    &id::effectdelayon, &id::effectreverbon })
        rig.set (*identifier, 1.0f);
    rig.set (id::effectdelaytime, 0.05f);
    rig.set (id::effectreverbamount, 0.5f);

    std::vector<float> input (44100);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.3f * (float) std::sin (2.0 * filtertest::pi * 440.0 * (double) i / rate);
    for (size_t i = 1000; i < 20000; i += 997)
        input[i] = (i / 997) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                      : std::numeric_limits<float>::infinity();

    const auto out = throughChain (rig, input);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE (std::isfinite (out[i])) << "sample " << i;
    // The chorus and the delay's echoes beat against the steady tone, so its
    // level wanders; it must not have been silenced for good.
    EXPECT_GT (rms (out, 30000, 44100), 0.01) << "the sound goes on after the bad samples";

    // Voices too: a whole render with every effect on stays finite.
    rig.noteOn (60);
    const auto rendered = rig.render (22050);
    for (float x : rendered)
        ASSERT_TRUE (std::isfinite (x));
    EXPECT_GT (rms (rendered, 11025), 0.05);
}

TEST (Effects, DelayFeedbackFiltersShapeTheEchoes)
{
    // First echo over the dry burst, for a low and a high tone: "effectdelaylow"
    // darkens the echoes, "effectdelayhigh" thins them.
    auto echoRatio = [] (float low, float high, double frequency) {
        EngineRig rig;
        rig.set (id::effectdelayamount, 0.5f);
        rig.set (id::effectdelaytime, 0.4f); // 0.064 + 0.005 of two seconds: 6085 samples
        rig.set (id::effectdelaylow, low);
        rig.set (id::effectdelayhigh, high);
        DelayEngine delay (rig.helper());
        delay.prepare ((float) rate);

        std::vector<float> out;
        for (int i = 0; i < 60000; ++i)
        {
            float l = 0.0f, r = 0.0f;
            if (i >= 40000 && i < 42048)
                l = r = (float) (0.05 * (0.5 - 0.5 * std::cos (2.0 * filtertest::pi * (i - 40000) / 2048.0))
                                 * std::sin (2.0 * filtertest::pi * frequency * i / rate));
            delay.process (l, r);
            out.push_back (l);
        }
        return energyIn (out, 40000 + 6085, 40000 + 6085 + 2100).second / energyIn (out, 40000, 42048).second;
    };

    EXPECT_NEAR (echoRatio (1.0f, 0.0f, 300.0), 1.0, 0.05) << "open filters pass the echo";
    EXPECT_GT (echoRatio (1.0f, 0.0f, 6000.0), 0.75) << "only the loop's gentle roll-off";

    EXPECT_LT (echoRatio (0.3f, 0.0f, 6000.0), 0.5 * echoRatio (0.3f, 0.0f, 300.0)) << "the low-pass";
    EXPECT_LT (echoRatio (1.0f, 0.5f, 100.0), 0.5 * echoRatio (1.0f, 0.5f, 3000.0)) << "the high-pass";
}
