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
        // The slot's lanes draw from the ladder's own sequence, the left adding the noise, the right subtracting it.
        for (int c = 0; c < 2; ++c)
        {
            bank->seed[lane + c] = (int32_t) ladder->random.getState();
            bank->sign[lane + c] = c == 0 ? 1.0f : -1.0f;
            bank->active[lane + c] = bank->plainActive[lane + c] = 0.0f;
        }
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
    // Low passes, whose stages hand on their low output alone (nothing
    // here changes the type or a stage's output mix).
    cascadeLowPass = setting1.type == EqSetting::lowPass && setting2.type == EqSetting::lowPass;

    filter1 = std::make_unique<EqFilterSimple> (&setting1);
    filter2 = std::make_unique<EqFilterSimple> (&setting2);
    setSampleRate (rate);
}

VoiceOutputSection::~VoiceOutputSection()
{
    if (bank != nullptr && bank->cascadeDesigner == this)
        bank->cascadeDesigner = nullptr;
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

    if (bank != nullptr)
        for (int i = lane; i < lane + 2; ++i)
        {
            bank->period[i] = ladder->T;
            bank->rate[i] = ladder->sampleRate;
            bank->upperLimit[i] = ladder->upperLimit;
            bank->plainLimit[i] = 0.45f * ladder->sampleRate;
            bank->setUpMode[i] = -1.0f;
            bank->slopeValid[i] = 0.0f;
        }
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
    for (int i = 0; i < 5; ++i)
        f.weights[i] = lanes::ladderWeights[mode][i];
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
        }
        else
        {
            ladderControl = u;
            ladderResonance = r;
            ladderMode = mode;
            sinceSetUp = 0;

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

inline void VoiceOutputSection::loadLanes (const Job& job, Loaded& loaded)
{
    // The mode and the formula switch seldom move: a row the kernel reads
    // right after a narrower store waits for it, so they are written only
    // when they do.
    auto& b = *bank;
    const int i = lane;
    b.input[i] = *job.left;
    b.input[i + 1] = *job.right;
    b.control[i] = b.control[i + 1] = job.u;
    b.resonance[i] = b.resonance[i + 1] = job.r;
    const auto mode = (float) job.mode;
    if (b.mode[i] != mode)
        b.mode[i] = b.mode[i + 1] = mode;
    const float perSample = perSampleCoefficients ? 1.0f : 0.0f;
    if (b.perSample[i] != perSample)
        b.perSample[i] = b.perSample[i + 1] = perSample;
    const bool oversampled = job.mode <= 2;
    float* const runs = oversampled ? b.active : b.plainActive;
    runs[i] = runs[i + 1] = 1.0f;
    (oversampled ? loaded.oversampled : loaded.plain) = true;
    loaded.lanesUsed = std::max (loaded.lanesUsed, i + 2);
}

void VoiceOutputSection::runLanes (lanes::LadderBank& bank, Job* const* jobs, int count, const Loaded& loaded)
{
    const int width = (loaded.lanesUsed + 7) & ~7;
    if (loaded.oversampled)
        lanes::oversampledLadder() (bank, width);
    if (loaded.plain)
        lanes::plainLadder() (bank, width);

    for (int k = 0; k < count; ++k)
    {
        auto& job = *jobs[k];
        auto& section = *job.section;
        const float left = bank.output[section.lane];
        const float right = bank.output[section.lane + 1];
        *job.left = left;
        *job.right = right;
        if (! std::isfinite (left) || ! std::isfinite (right))
            section.clear (*job.left, *job.right);
    }
}

void VoiceOutputSection::processMany (Job* jobs, int count)
{
    // The ladder modes of the voices of one bank in its lanes, loaded as
    // they come; the others whole, one by one: those of a ladder mode with
    // a bank once the lanes have run (they run a bank's kernels), the
    // others at once.
    constexpr int most = lanes::LadderBank::maxSlots;
    Job* laned[most];
    Job* rest[most];
    lanes::LadderBank* shared = nullptr;
    Loaded loaded;
    int numLaned = 0, numRest = 0;

    for (int i = 0; i < count; ++i)
    {
        auto& job = jobs[i];
        auto* section = job.section;
        if (isLadderMode (job.mode) && section->bank != nullptr && (shared == nullptr || section->bank == shared)
            && numLaned < most)
        {
            shared = section->bank;
            job.u = finiteControl (job.u);
            job.r = clampValue (job.r, 0.0f, 1.0f);
            section->loadLanes (job, loaded);
            laned[numLaned++] = &job;
        }
        else if (isLadderMode (job.mode) && section->bank != nullptr && numRest < most)
        {
            rest[numRest++] = &job;
        }
        else if (job.mode == bw6p)
        {
            // As process does.
            section->processCascade (*job.left, *job.right, finiteControl (job.u), clampValue (job.r, 0.0f, 1.0f));
            section->guard (*job.left, *job.right);
        }
        else
        {
            section->process (*job.left, *job.right, job.u, job.r, job.mode);
        }
    }

    if (shared != nullptr)
        runLanes (*shared, laned, numLaned, loaded);
    for (int k = 0; k < numRest; ++k)
        rest[k]->section->process (*rest[k]->left, *rest[k]->right, rest[k]->u, rest[k]->r, rest[k]->mode);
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
        else if (const auto* designer = bank != nullptr ? bank->cascadeDesigner : nullptr;
                 designer != nullptr && designer != this && designer->holdsCascadeDesign (u, r, sampleRate))
            takeCascadeDesign (*designer);
        else
            designCascade (u, r);
    }
    else if (cascadeSinceSetUp > 0)
    {
        followCascade (0.0); // back at the exact design
    }

    if (cascadeLowPass)
    {
        filter1->processLowPassCascadeStereo (left, right);
        filter2->processLowPassCascadeStereo (left, right);
    }
    else
    {
        filter1->processCascadeStereo (left, right);
        filter2->processCascadeStereo (left, right);
    }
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
    if (bank != nullptr)
        bank->cascadeDesigner = this;
}

void VoiceOutputSection::takeCascadeDesign (const VoiceOutputSection& designer)
{
    lastControl = designer.lastControl;
    lastResonance = designer.lastResonance;
    cascadeSinceSetUp = 0;

    setting1.frequency = designer.setting1.frequency;
    setting2.frequency = designer.setting2.frequency;
    setting1.q = designer.setting1.q;
    setting2.q = designer.setting2.q;
    setting1.markDirty();
    setting2.markDirty();
    filter1->takeStagesOf (*designer.filter1);
    filter2->takeStagesOf (*designer.filter2);

    cascadeSetUp = designer.cascadeSetUp;
    cascadeSlope = designer.cascadeSlope;
    cascadeCurve = designer.cascadeCurve;
    cascadeSlopeValid = designer.cascadeSlopeValid;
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

float VoiceOutputSection::finiteControl (float u)
{
    if (! (u > -100.0f && u < 100.0f))
        u = u > 0.0f ? 100.0f : -100.0f; // keeps the powers of two finite; NaN counts as the bottom
    return u;
}

void VoiceOutputSection::process (float& left, float& right, float u, float r, int mode)
{
    u = finiteControl (u);
    r = clampValue (r, 0.0f, 1.0f);

    if (bank != nullptr && isLadderMode (mode))
    {
        // The set-up and the state live in the bank's lanes.
        Job job { this, &left, &right, u, r, mode };
        Job* one = &job;
        Loaded loaded;
        loadLanes (job, loaded);
        runLanes (*bank, &one, 1, loaded);
        return;
    }

    if (mode >= 0 && mode <= 2)
        processOversampled (left, right, u, r, mode);
    else if (mode >= 3 && mode <= 11)
        processLadder (left, right, u, r, mode);
    else if (mode == bw6p)
        processCascade (left, right, u, r);

    guard (left, right);
}

void VoiceOutputSection::clear (float& left, float& right)
{
    reset();
    left = right = 0.0f;
}
