#include "engine/VoiceOutputSection.h"

#include <cmath>
#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "params/FastMath.h"

namespace
{
constexpr float pi = 3.1415927f;
constexpr float halfPi = 1.5707964f;

float fastTan (float a)
{
    return fastSin (a) / fastSin (a + halfPi);
}

float clampValue (float value, float low, float high)
{
    return value > high ? high : (value >= low ? value : low);
}

/** The slope of the state-variable stages' frequency warp (a Padé
    approximant of tan, see StateVariableFilter::warp) at x, in double. */
double warpSlope (double x)
{
    const double x2 = x * x;
    const double p = ((x2 - 378.0) * x2 + 17325.0) * x2 - 135135.0;
    const double q = ((28.0 * x2 - 3150.0) * x2 + 62370.0) * x2 - 135135.0;
    const double dp = (3.0 * x2 - 756.0) * x2 + 17325.0; // by x²
    const double dq = (84.0 * x2 - 6300.0) * x2 + 62370.0;
    return p / q + 2.0 * x2 * (dp * q - p * dq) / (q * q);
}
} // namespace

VoiceOutputSection::VoiceOutputSection (float rate, uint32_t seed, lanes::LadderBank* laneBank, int slot)
    : ladder (std::make_unique<VoiceLadderFilter> (seed)), oversampler (std::make_unique<HalfbandOversampler>())
{
    if (laneBank != nullptr && slot >= 0 && slot < lanes::LadderBank::maxSlots)
    {
        bank = laneBank;
        lane = 2 * slot;
        ladder->bindState (&bank->ladder[0][lane], lanes::LadderBank::width);
        oversampler->bindState (&bank->halfband[0][0][0][0][lane], lanes::LadderBank::width);
        for (int s = 0; s < 4; ++s)
            for (int branch = 0; branch < 2; ++branch)
                bank->branchCoefficients[s][branch] = oversampler->getCoefficient (2 * s + branch);
    }

    for (auto* setting : { &setting1, &setting2 })
    {
        setting->initialise();
        setting->frequency = 1000.0f;
        setting->q = 0.5f;
        setting->enabled = 1;
        setting->active = 1;
    }
    setting1.slopeIndex = 1; // two stages
    setting2.slopeIndex = 0; // one stage

    filter1 = std::make_unique<EqFilterSimple> (&setting1);
    filter2 = std::make_unique<EqFilterSimple> (&setting2);
    setSampleRate (rate);
}

void VoiceOutputSection::setSampleRate (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    ladder->setSampleRate (sampleRate);
    oversampler->reset();

    for (auto* filter : { filter1.get(), filter2.get() })
    {
        filter->updateFromSetting();
        filter->setSampleRate (sampleRate);
    }

    // The stages hold coefficients for the old rate until u or r move.
    lastControl = lastResonance = -1.0f;
    ladderMode = -1;
    slopeValid = false;
    cascadeSlopeValid = false;
}

void VoiceOutputSection::reset()
{
    ladder->reset();
    oversampler->reset();
    filter1->updateFromSetting();
    filter2->updateFromSetting();
}

float VoiceOutputSection::cutoffOf (float u, int mode)
{
    const float base = mode <= 2 ? 440.0f : 880.0f;
    return base * fastPow2 (11.666667f * u - 4.75f);
}

void VoiceOutputSection::setWeights (VoiceLadderFilter& f, int mode)
{
    static constexpr float table[12][5] = {
        { 0, 0, 0, 0, 1.7857143f }, // LP 4P
        { 0, 0, 1.6129032f, 0, 0 }, // LP 2P
        { 0, 1.6129032f, 0, 0, 0 }, // LP 1P
        { 0, 0, 0, 0, 1 },          // LP 4PN
        { 0, 0, 0, 1, 0 },          // LP 3PN
        { 0, 0, 1, 0, 0 },          // LP 2PN
        { 0, 1, 0, 0, 0 },          // LP 1PN
        { 1, 2, 1, 0, 0 },          // HP 2PN
        { 1, 3, 3, 1, 0 },          // HP 3PN
        { 0, 0, 1, 2, 1 },          // BP 4PN
        { 1, 2, 2, 0, 0 },          // Notch 2P
        { 1, 3, 6, 4, 0 },          // All Pass
    };

    for (int i = 0; i < 5; ++i)
        f.weights[i] = table[mode][i];
}

float VoiceOutputSection::prepareOversampled (float u, float r, int mode)
{
    auto& f = *ladder;

    if (u != ladderControl || r != ladderResonance || mode != ladderMode)
    {
        // At control rate a cutoff that moves by less than a tenth of a
        // semitone from the last exact set-up follows the set-up's tangent
        // (the error grows with the square of the move: below 1e-5 of g),
        // for at most 16 samples; anything else gets an exact set-up.
        const float moved = u - ladderControl;
        if (! perSampleCoefficients && slopeValid && r == ladderResonance && mode == ladderMode
            && std::abs (moved) < 0.0007f && ++sinceSetUp < 16)
        {
            f.setCoefficientsDirect (exactSetUp.g + slope.g * moved, exactSetUp.h + slope.h * moved,
                                     exactSetUp.k + slope.k * moved, exactSetUp.inverse + slope.inverse * moved);
            firstPassGain = exactSetUp.gain + slope.gain * moved;
            laneCoefficientsDue = true;
        }
        else
        {
            ladderControl = u;
            ladderResonance = r;
            ladderMode = mode;
            sinceSetUp = 0;
            laneCoefficientsDue = true;

            const float unclamped = cutoffOf (u, mode);
            const float frequency = clampValue (unclamped, 0.0f, f.upperLimit);
            const float relative = frequency / f.upperLimit;
            const float w = 2.6f * fastTan (pi * frequency * f.T / 1.3f);
            f.setCoefficients (w, 4.4f * r * (1.0f - 0.18f * relative));
            secondPassGain = 1.0f + 2.0f * r;
            firstPassGain = secondPassGain * (1.0f - 0.1f * relative);
            setWeights (f, mode);

            // The derivatives of the set-up with respect to u.
            const float dfdu = frequency == unclamped ? frequency * (11.666667f * 0.6931472f) : 0.0f;
            const float tangent = w / 2.6f;
            const float dwdu = 2.6f * (1.0f + tangent * tangent) * (pi * f.T / 1.3f) * dfdu;
            const float inverse = 1.0f / (w + 2.0f);
            const float dgdu = 2.0f * inverse * inverse * dwdu;
            const float dkdu = -4.4f * r * 0.18f * dfdu / f.upperLimit;
            const float g2 = f.g * f.g;
            const float dInverse = -f.getInverseDenominator() * f.getInverseDenominator()
                                 * (dkdu * g2 * g2 + f.k * 4.0f * g2 * f.g * dgdu);
            exactSetUp = { f.g, f.h, f.k, f.getInverseDenominator(), firstPassGain };
            slope = { dgdu, 2.0f * dgdu, dkdu, dInverse, -secondPassGain * 0.1f * dfdu / f.upperLimit };
            slopeValid = std::isfinite (dgdu) && std::isfinite (dkdu) && std::isfinite (dInverse);
        }
    }
    else if (sinceSetUp > 0)
    {
        // Back at the exact set-up after following its tangent.
        f.setCoefficientsDirect (exactSetUp.g, exactSetUp.h, exactSetUp.k, exactSetUp.inverse);
        firstPassGain = exactSetUp.gain;
        laneCoefficientsDue = true;
    }

    // Below the level of hearing, and opposite in the two channels: it keeps
    // the self-oscillation from starting in lockstep everywhere.
    const auto q = (float) f.random.nextSigned();
    f.noise = q * 9.313226e-13f;
    return q;
}

void VoiceOutputSection::firstPass (float& l1, float& r1, float q)
{
    l1 *= firstPassGain;
    r1 *= firstPassGain;
    ladder->process<VoiceLadderFilter::softWithNoise> (l1, r1);
    const float tiny = q * 9.313226e-15f;
    l1 += tiny;
    r1 -= tiny;
}

void VoiceOutputSection::secondPass (float& l2, float& r2)
{
    auto& f = *ladder;
    l2 *= secondPassGain;
    r2 *= secondPassGain;
    f.process<VoiceLadderFilter::softWithNoise> (l2, r2);
    l2 += f.noise * 0.01f;
    r2 -= f.noise * 0.01f;
}

void VoiceOutputSection::processOversampled (float& left, float& right, float u, float r, int mode)
{
    const float q = prepareOversampled (u, r, mode);

    float l1, l2, r1, r2;
    oversampler->interpolateStereo (left, right, l1, l2, r1, r2);
    firstPass (l1, r1, q);
    secondPass (l2, r2);
    oversampler->decimateStereo (l1, l2, r1, r2, left, right);
}

namespace
{
/** The ladder's coefficients and output weights into one lane of the bank. */
void storeLadderSetUp (lanes::LadderBank& b, int i, const VoiceLadderFilter& f, float inverse)
{
    b.g[i] = f.g;
    b.h[i] = f.h;
    b.k[i] = f.k;
    b.inverse[i] = inverse;
    for (int w = 0; w < 5; ++w)
        b.weights[w][i] = f.weights[w];
}
} // namespace

void VoiceOutputSection::loadLanes (float left, float right, float q)
{
    auto& b = *bank;
    const auto& f = *ladder;
    const float tiny = q * 9.313226e-15f;
    const float faint = f.noise * 0.01f;

    if (laneCoefficientsDue)
    {
        laneCoefficientsDue = false;
        const float inverse = f.getInverseDenominator();
        for (int i = lane; i < lane + 2; ++i)
        {
            storeLadderSetUp (b, i, f, inverse);
            b.firstGain[i] = firstPassGain;
            b.secondGain[i] = secondPassGain;
        }
    }

    // The scalar passes add the noise to the left and subtract it from the
    // right: x - n is x + (-n) to the bit.
    for (int c = 0; c < 2; ++c)
    {
        const int i = lane + c;
        b.input[i] = c == 0 ? left : right;
        b.noiseFactor[i] = c == 0 ? 1.0f - f.noise : 1.0f + f.noise;
        b.firstNoise[i] = c == 0 ? tiny : -tiny;
        b.secondNoise[i] = c == 0 ? faint : -faint;
        b.active[i] = 1.0f;
    }
}

void VoiceOutputSection::processMany (Job* jobs, int count)
{
    // The ladder modes of the voices of one bank in its lanes; the others
    // whole, one by one.
    constexpr int most = lanes::LadderBank::maxSlots;
    Job* oversampled[most];
    Job* plain[most];
    lanes::LadderBank* shared = nullptr;
    int numOversampled = 0, numPlain = 0, lanesUsed = 0;

    for (int i = 0; i < count; ++i)
    {
        auto& job = jobs[i];
        float u = job.u;
        if (! (u > -100.0f && u < 100.0f))
            u = u > 0.0f ? 100.0f : -100.0f;
        job.u = u;
        job.r = clampValue (job.r, 0.0f, 1.0f);

        auto* section = job.section;
        const bool isLadder = job.mode >= 0 && job.mode <= 11;
        if (isLadder && section->bank != nullptr && (shared == nullptr || section->bank == shared)
            && numOversampled + numPlain < most)
        {
            if (shared == nullptr)
            {
                shared = section->bank;
                std::fill (std::begin (shared->active), std::end (shared->active), 0.0f);
                std::fill (std::begin (shared->plainActive), std::end (shared->plainActive), 0.0f);
            }
            if (job.mode <= 2)
                oversampled[numOversampled++] = &job;
            else
                plain[numPlain++] = &job;
            lanesUsed = std::max (lanesUsed, section->lane + 2);
        }
        else
        {
            section->process (*job.left, *job.right, job.u, job.r, job.mode);
        }
    }

    if (shared == nullptr)
        return;

    for (int k = 0; k < numOversampled; ++k)
    {
        auto& job = *oversampled[k];
        const float q = job.section->prepareOversampled (job.u, job.r, job.mode);
        job.section->loadLanes (*job.left, *job.right, q);
    }
    for (int k = 0; k < numPlain; ++k)
    {
        auto& job = *plain[k];
        job.section->loadPlainLanes (*job.left, *job.right, job.section->prepareLadder (job.u, job.r, job.mode));
    }

    const int width = (lanesUsed + 7) & ~7;
    if (numOversampled > 0)
        lanes::oversampledLadder() (*shared, width);
    if (numPlain > 0)
        lanes::plainLadder() (*shared, width);

    const auto takeOutputs = [shared] (Job* const* list, int n) {
        for (int k = 0; k < n; ++k)
        {
            auto& job = *list[k];
            *job.left = shared->output[job.section->lane];
            *job.right = shared->output[job.section->lane + 1];
            job.section->guard (*job.left, *job.right);
        }
    };
    takeOutputs (oversampled, numOversampled);
    takeOutputs (plain, numPlain);
}

float VoiceOutputSection::prepareLadder (float u, float r, int mode)
{
    auto& f = *ladder;

    // A cutoff that wanders by up to half a percent from sample to sample.
    const auto q = (float) (f.random.next() & 0x7FFFFFFFu);
    float frequency = cutoffOf (u, mode) * (0.995f + q * q * 1.0842021e-21f);
    frequency = clampValue (frequency, 0.0f, 0.45f * f.sampleRate);

    f.setCoefficients (2.0f * fastTan (pi * frequency * f.T), 4.0f * r * (1.0f - 0.3195f * frequency / f.sampleRate));
    setWeights (f, mode);
    ladderMode = -1; // the oversampled modes share the ladder: they set it up again

    return 1.0f + 2.0f * r;
}

void VoiceOutputSection::processLadder (float& left, float& right, float u, float r, int mode)
{
    const float inputGain = prepareLadder (u, r, mode);
    left *= inputGain;
    right *= inputGain;
    ladder->process<VoiceLadderFilter::tanhLimited> (left, right);
}

void VoiceOutputSection::loadPlainLanes (float left, float right, float inputGain)
{
    auto& b = *bank;
    const auto& f = *ladder;
    const float inverse = f.getInverseDenominator();
    for (int c = 0; c < 2; ++c)
    {
        const int i = lane + c;
        b.input[i] = c == 0 ? left : right;
        b.inputGain[i] = inputGain;
        storeLadderSetUp (b, i, f, inverse);
        b.plainActive[i] = 1.0f;
    }
    laneCoefficientsDue = true; // the lanes now hold the plain set-up
}

void VoiceOutputSection::processCascade (float& left, float& right, float u, float r)
{
    if (u != lastControl || r != lastResonance)
    {
        // As the oversampled ladder: a cutoff within a tenth of a semitone of
        // the last exact design follows the design's tangent for at most 16
        // samples.
        const float moved = u - lastControl;
        if (! perSampleCoefficients && cascadeSlopeValid && r == lastResonance && std::abs (moved) < 0.0007f
            && ++cascadeSinceSetUp < 16)
            followCascade ((double) moved);
        else
            designCascade (u, r);
    }
    else if (cascadeSinceSetUp > 0)
    {
        followCascade (0.0); // back at the exact design
    }

    filter1->processCascadeStereo (left, right);
    filter2->processCascadeStereo (left, right);
}

void VoiceOutputSection::designCascade (float u, float r)
{
    lastControl = u;
    lastResonance = r;
    cascadeSinceSetUp = 0;

    const float unclamped = cutoffOf (u, bw6p);
    const float frequency = clampValue (unclamped, 10.0f, 30000.0f);
    setting1.frequency = frequency;
    setting2.frequency = frequency;
    setting1.q = clampValue (10.0f * r + 0.707f, 0.025f, 40.0f);
    setting2.q = clampValue (20.0f * r + 0.707f, 0.025f, 40.0f);
    setting1.markDirty();
    setting2.markDirty();

    filter1->updateStages (setting1.gain, setting1.frequency, setting1.q);
    filter2->updateStages (setting2.gain, setting2.frequency, setting2.q);

    // The first and second derivatives of the low-pass stages' a1 = 1 / D,
    // D = (k + g) g + 1, a2 = a1 g, a3 = a2 g with respect to u, through
    // g = warp (x), x = pi f / rate, f growing by 2^(11.67 u). A resonant
    // cascade magnifies a coefficient's error by its Q: the derivatives are
    // the warp's own (near the top its approximation of tan bends away from
    // tan's), and the curve keeps the error of a step of a tenth of a
    // semitone near float precision. A clamped frequency does not move.
    const auto& top = filter1->getStage (0);
    const bool moves = frequency == unclamped && frequency < 0.49f * top.sampleRate;
    const double g = top.g;
    const double lambda = 11.666667 * 0.69314718;
    const double x = moves ? 3.14159265358979 * (double) frequency * (double) top.inverseSampleRate : 0.0;
    const double rise = warpSlope (x);
    const double bend = (warpSlope (x + 1e-4) - warpSlope (x - 1e-4)) * 5000.0;
    const double dg = rise * x * lambda;
    const double ddg = bend * (x * lambda) * (x * lambda) + rise * x * lambda * lambda;

    int i = 0;
    bool finite = filter1->getStageCount() + filter2->getStageCount() == cascadeStages;
    for (const auto* filter : { filter1.get(), filter2.get() })
        for (int s = 0; s < filter->getStageCount() && i < cascadeStages; ++s, ++i)
        {
            const auto& stage = filter->getStage (s);
            const double a1 = stage.a1, a2 = stage.a2;
            const double dD = (2.0 * g + (double) stage.k) * dg;
            const double ddD = 2.0 * dg * dg + (2.0 * g + (double) stage.k) * ddg;
            const double da1 = -a1 * a1 * dD;
            const double dda1 = a1 * a1 * (2.0 * a1 * dD * dD - ddD);
            const double da2 = da1 * g + a1 * dg;
            const double dda2 = dda1 * g + 2.0 * da1 * dg + a1 * ddg;
            const double da3 = da2 * g + a2 * dg;
            const double dda3 = dda2 * g + 2.0 * da2 * dg + a2 * ddg;
            cascadeSetUp.a1[i] = a1;
            cascadeSetUp.a2[i] = a2;
            cascadeSetUp.a3[i] = stage.a3;
            cascadeSlope.a1[i] = da1;
            cascadeSlope.a2[i] = da2;
            cascadeSlope.a3[i] = da3;
            cascadeCurve.a1[i] = 0.5 * dda1;
            cascadeCurve.a2[i] = 0.5 * dda2;
            cascadeCurve.a3[i] = 0.5 * dda3;
            finite = finite && std::isfinite (da1) && std::isfinite (da2) && std::isfinite (da3) && std::isfinite (dda1)
                  && std::isfinite (dda2) && std::isfinite (dda3);
        }
    cascadeSlopeValid = finite;
}

void VoiceOutputSection::followCascade (double moved)
{
    const double square = moved * moved;
    int i = 0;
    for (auto* filter : { filter1.get(), filter2.get() })
        for (int s = 0; s < filter->getStageCount() && i < cascadeStages; ++s, ++i)
            filter->setStageCoefficients (s, cascadeSetUp.a1[i] + cascadeSlope.a1[i] * moved + cascadeCurve.a1[i] * square,
                                          cascadeSetUp.a2[i] + cascadeSlope.a2[i] * moved + cascadeCurve.a2[i] * square,
                                          cascadeSetUp.a3[i] + cascadeSlope.a3[i] * moved + cascadeCurve.a3[i] * square);
}

void VoiceOutputSection::process (float& left, float& right, float u, float r, int mode)
{
    if (! (u > -100.0f && u < 100.0f))
        u = u > 0.0f ? 100.0f : -100.0f; // keeps the powers of two finite; NaN counts as the bottom
    r = clampValue (r, 0.0f, 1.0f);

    if (mode >= 0 && mode <= 2)
        processOversampled (left, right, u, r, mode);
    else if (mode >= 3 && mode <= 11)
        processLadder (left, right, u, r, mode);
    else if (mode == bw6p)
        processCascade (left, right, u, r);

    guard (left, right);
}

void VoiceOutputSection::guard (float& left, float& right)
{
    if (! std::isfinite (left) || ! std::isfinite (right))
    {
        reset();
        left = right = 0.0f;
    }
}
