/*
 * Turns one EqSetting into coefficients for a chain of filter stages and runs audio through it in
 * two ways. The per-sample path syncs with the setting on every frame, moves the smoothers,
 * redesigns the stages when something moved, then fades and filters. The block path skips
 * smoothers and fade: it designs into a scratch stage and glides each stage to the result, or
 * reads coefficients from gain tables. Both paths consume the setting's single dirty flag, so a
 * change taken by one is not seen as dirty by the other.
 */
#include "engine/EqFilterSimple.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "params/FastMath.h"

namespace
{
// NaN fails both comparisons and comes out as low.
float limit (float value, float low, float high)
{
    return value > high ? high : (value >= low ? value : low);
}

/** The stage type of an EQ type; tilt has its own stage response. */
int stageTypeOf (int eqType)
{
    switch (eqType)
    {
        case EqSetting::bell: return StateVariableFilter::bell;
        case EqSetting::lowShelf: return StateVariableFilter::lowShelf;
        case EqSetting::lowPass: return StateVariableFilter::lowPass;
        case EqSetting::highShelf: return StateVariableFilter::highShelf;
        case EqSetting::highPass: return StateVariableFilter::highPass;
        case EqSetting::notch: return StateVariableFilter::notch;
        case EqSetting::bandPass: return StateVariableFilter::bandPass;
        case EqSetting::tilt: return StateVariableFilter::tilt;
        case EqSetting::allPass: return StateVariableFilter::allPass;
        // The type is a plain int in the setting, so a value outside the enum still has to map to
        // a stage: it becomes a bell.
        default: return StateVariableFilter::bell;
    }
}
} // namespace

//==============================================================================
void EqFilterSimple::Smoother::prepare (float rate)
{
    sampleRate = rate;
    current = 0.0f;
    // The factor is 1 / 44100, so the glide lasts equally long at every rate: a time constant of
    // 1000 gives 1000 at 44.1 kHz and 2000 at 88.2 kHz.
    coefficient = timeConstant * (2.2675737e-5f * rate);
    reciprocal = 1.0f / (coefficient + 1.0f);
    reset = true;
}

bool EqFilterSimple::Smoother::step (float target)
{
    // A one-pole glide plus a small linear step, so the last stretch does not
    // take forever; never past the target.
    const float before = current;
    // Equal values count as falling: the linear step then lands below the target and the check
    // further down puts it back, so a settled value stays put.
    const bool rising = target > current;
    // With coefficient 1000 and linear step 0.1, a glide from 0 to 1000 moves first to 1000 / 1001
    // + 0.1, about 1.099.
    float next = (current * coefficient + target) * reciprocal + (rising ? linearStep : -linearStep);
    if (rising != (target > next))
        next = target;
    current = next;
    return current != before;
}

//==============================================================================
EqFilterSimple::EqFilterSimple (EqSetting* s) : setting (s)
{
    // These steps are per sample, in Hz, dB and Q, and prepare does not scale them with the rate.
    frequencySmoother.linearStep = 0.1f;
    gainSmoother.linearStep = 0.001f;
    qSmoother.linearStep = 0.001f;
}

void EqFilterSimple::clearStates()
{
    // Clears all the stages, not just the active ones, so that stages added by a steeper slope
    // later start from silence.
    for (auto& stage : stages)
        stage.clearState();
}

void EqFilterSimple::updateFromSetting()
{
    frequencySmoother.current = setting->frequency;
    gainSmoother.current = setting->gain * setting->gainScale;
    qSmoother.current = setting->q;
    // The raised flags make the next sync step and redesign even though the values already equal
    // their targets.
    frequencySmoother.reset = gainSmoother.reset = qSmoother.reset = true;
    clearStates();
}

void EqFilterSimple::setSampleRate (float rate)
{
    rate = rate > 0.0f ? rate : 44100.0f;

    // prepare also puts each smoother back to 0 with its reset flag raised.
    frequencySmoother.prepare (rate);
    gainSmoother.prepare (rate);
    qSmoother.prepare (rate);

    for (auto& stage : stages)
    {
        stage.setSampleRate (rate);
        stage.setParameters (stage.frequency, stage.q, stage.type);
    }

    scratch.setSampleRate (rate);
    scratch.setParameters (scratch.frequency, scratch.q, scratch.type);
    tableSampleRate = rate;
    // The fade gains 100 / rate per sample, so it reaches 1 after 10 ms: 441 samples at 44.1 kHz.
    rampStep = (1.0f / rate) * 100.0f;
    setting->markDirty();
}

void EqFilterSimple::setGain (float gainDb)
{
    updateStages (gainDb, setting->frequency, setting->q);
}

void EqFilterSimple::updateStages (float gainDb, float frequency, float q)
{
    // Derives Q values and gain terms only when their inputs changed, then designs each used stage
    // from them. A moving cutoff therefore costs one warp and the stage designs, but no new Q rows
    // or powers of two.
    const int n = EqSetting::stageCount (setting->slopeIndex);
    if (! (q >= 0.025f))
        q = setting->q;

    // Bits are compared rather than floats because a NaN differs from itself and would defeat the
    // cache. Q is taken after the fallback above, so the cache holds the value really used.
    uint32_t gainBits, qBits;
    std::memcpy (&gainBits, &gainDb, sizeof (gainBits));
    std::memcpy (&qBits, &q, sizeof (qBits));
    auto& shape = lastShape;
    if (gainBits != shape.gainBits || qBits != shape.qBits || setting->slopeIndex != shape.slopeIndex
        || setting->type != shape.type || setting->linkwitzRiley != shape.linkwitzRiley)
    {
        // stageQ and lastShape belong together: code that writes one without the other makes a
        // later cache hit use the wrong Qs.
        setting->computeStageQ (stageQ, q);
        const float gainPerStage = gainDb / (float) n;
        // The factor is about log2(10) / 40, so a is 10^(dB / 40). For 12 dB over two stages each
        // gets 6 dB and a is about 1.41, whose square is the linear gain of 2.
        shape.a = fastPow2 (0.083046615f * gainPerStage);
        shape.sqrtA = fastPow2 (0.5f * fastLog2 (shape.a));
        shape.gainBits = gainBits;
        shape.qBits = qBits;
        shape.slopeIndex = setting->slopeIndex;
        shape.type = setting->type;
        shape.linkwitzRiley = setting->linkwitzRiley;
    }

    const float stageGain = gainDb / (float) n;
    const bool isActive = stageGain != 0.0f;
    const float a = shape.a;
    const float sqrtA = shape.sqrtA;
    const int stageType = stageTypeOf (setting->type);

    // Every stage runs at the same rate, so the frequency warps the same way
    // for all of them.
    const float warped = stages[0].warp (frequency);

    for (int i = 0; i < n; ++i)
    {
        auto& stage = stages[i];
        // The gain terms go in through the fields, since the parameter calls below take only
        // frequency, Q and type.
        stage.active = isActive;
        stage.A = a;
        stage.gain = stageGain;
        stage.sqrtA = sqrtA;
        stage.frequency = frequency;
        stage.q = stageQ[i];
        stage.type = stageType;
        // The shared warp holds only for a stage at the first stage's rate; another one is
        // designed from the frequency in Hz.
        if (stage.sampleRate == stages[0].sampleRate && stage.inverseSampleRate == stages[0].inverseSampleRate)
            stage.setParametersWarped (warped, stageQ[i], stageType);
        else
            stage.setParameters (frequency, stageQ[i], stageType);
    }

    activeStages = n;
}

void EqFilterSimple::syncWithSetting()
{
    // Taken before the fields are read, so a writer that changes them during this call raises the
    // flag again and the next frame picks the change up.
    const bool dirty = setting->takeDirty();

    float f = setting->frequency;
    float q = setting->q;
    float g = setting->gain * setting->gainScale;

    bool gainChanged = false;
    if (! gainSmoothingOff)
    {
        // A raised reset flag forces one step even at the target, which in turn forces a redesign.
        if (g != gainSmoother.current || gainSmoother.reset)
        {
            gainSmoother.reset = false;
            gainSmoother.step (g);
            gainChanged = true;
        }
        // The offset is added after the smoother and so takes effect without a glide. It is not
        // part of the change test: a redesign picks it up, and dynamicGain causes one on every
        // frame.
        g = limit (gainSmoother.current + setting->gainOffset, -36.0f, 36.0f);
    }

    bool frequencyChanged = false;
    if (f != frequencySmoother.current || frequencySmoother.reset)
    {
        frequencySmoother.reset = false;
        frequencyChanged = frequencySmoother.step (f);
    }
    f = frequencySmoother.current;

    // Tested first because this redesign takes the new gain and frequency along with the gliding
    // Q; in the other branches Q has already arrived.
    if (q != qSmoother.current || qSmoother.reset)
    {
        qSmoother.reset = false;
        qSmoother.step (q);
        coefficientsUpdated = true;
        updateStages (g, f, qSmoother.current);
    }
    else if (gainChanged || frequencyChanged)
    {
        coefficientsUpdated = true;
        updateStages (g, f, q);
    }
    else
    {
        coefficientsUpdated = setting->dynamicGain;
        // A change of type or slope moves no smoother, so the dirty flag alone must trigger the
        // redesign.
        if (dirty || setting->dynamicGain)
            updateStages (g, f, q);
    }

    // On a start the smoothers jump to the setting instead of gliding from old values. The jump
    // follows this frame's design, and the raised reset flags make the next frame design at the
    // setting's own values.
    if (! initialised)
    {
        updateFromSetting();
        initialised = true;
        return;
    }

    // The stage states belong to the previous structure, so they are cleared, and the gain climbs
    // again from 0 dB while the fade hides the restart.
    if (setting->slopeIndex != cachedSlope || setting->type != cachedType
        || setting->channelSetting != cachedChannelSetting)
    {
        cachedSlope = setting->slopeIndex;
        cachedType = setting->type;
        cachedChannelSetting = setting->channelSetting;
        gainSmoother.current = 0.0f;
        gainSmoother.reset = true;
        ramp = 0.0f;
        clearStates();
    }
}

// Filters a local copy of the frame, so that the bypass can keep the stages running and leave the
// caller's samples untouched.
template <size_t channels>
void EqFilterSimple::processFrame (float* const* samples)
{
    // Leaves before the dirty flag is taken, so changes made while the filter is off stay pending,
    // and the next active frame restarts the smoothers.
    if (setting->enabled != 1 || setting->active == 0)
    {
        initialised = false;
        return;
    }

    syncWithSetting();

    // The ramp moves before it is used, so the first frame after a restart is scaled by one step,
    // not by zero. It scales the input of the cascade, not its output.
    ramp += rampStep;
    const float fade = ramp < 1.0f ? ramp : 1.0f;

    float values[channels];
    for (size_t c = 0; c < channels; ++c)
        values[c] = *samples[c] * fade;

    for (int i = 0; i < activeStages; ++i)
        for (size_t c = 0; c < channels; ++c)
            values[c] = stages[i].tick (values[c], (int) c);

    // A cut filter in bypass keeps running, so it comes back without a click.
    const int type = setting->type;
    if (setting->cutBypass && (type == EqSetting::lowPass || type == EqSetting::highPass || type == EqSetting::notch))
        return;

    for (size_t c = 0; c < channels; ++c)
        *samples[c] = values[c];
}

void EqFilterSimple::processSample (float* sample)
{
    float* samples[1] = { sample };
    processFrame<1> (samples);
}

void EqFilterSimple::processSampleStereo (float* left, float* right)
{
    float* samples[2] = { left, right };
    processFrame<2> (samples);
}

EqSvfGainLUT* EqFilterSimple::getGainLut (int stage)
{
    // The table stays in its slot once created, so the returned pointer remains good for the
    // filter's lifetime.
    auto& table = gainTables[stage];
    if (table == nullptr)
        table = std::make_unique<EqSvfGainLUT>();
    return table.get();
}

void EqFilterSimple::processBlock (float* samples, int count)
{
    processBlockChannels (samples, nullptr, count);
}

void EqFilterSimple::processBlockStereo (float* left, float* right, int count)
{
    processBlockChannels (left, right, count);
}

void EqFilterSimple::processBlockChannels (float* left, float* right, int count)
{
    // Unlike the per-sample path this one knows no cut bypass or gain offset and takes the
    // setting's values as they stand.
    if (setting->active != 1 || setting->enabled == 0 || count <= 0 || left == nullptr)
        return;

    // Both flags are taken once, ahead of the stage loop, so that every stage reacts to the same
    // change.
    const bool dirty = setting->takeDirty();
    const bool rebuild = setting->rebuildGainTable;
    setting->rebuildGainTable = false;

    // A local array, because overwriting stageQ here would break its match with lastShape.
    float q[EqSetting::maxStages] {};
    setting->computeStageQ (q, setting->q);

    const int n = EqSetting::stageCount (setting->slopeIndex);
    const float inverseCount = 1.0f / (float) n;
    const float stageGain = setting->gain * setting->gainScale * inverseCount;
    const bool isActive = stageGain != 0.0f;
    const float a = fastPow2 (0.083046615f * stageGain);
    const float sqrtA = fastPow2 (0.5f * fastLog2 (a));
    const int stageType = stageTypeOf (setting->type);
    activeStages = n;

    auto tickFrame = [&] (StateVariableFilter& stage, int j) {
        left[j] = stage.tick (left[j], 0);
        if (right != nullptr)
            right[j] = stage.tick (right[j], 1);
        // The leak decays both channels, even in a mono block: after 1000 samples about 37 % of a
        // state is left.
        if (stateLeak)
            for (int c = 0; c < 2; ++c)
            {
                stage.state1[c] *= 0.999;
                stage.state2[c] *= 0.999;
            }
    };

    // The whole block passes through one stage before the next one starts, so each stage reads its
    // predecessor's output from the buffer.
    for (int i = 0; i < n; ++i)
    {
        auto& stage = stages[i];
        double target[5] = { stage.g, stage.k, stage.m0, stage.m1, stage.m2 };

        if (dirty)
        {
            // The design goes into scratch because the stage must keep its old coefficients as the
            // start of the glide; only the descriptive fields are copied over at once.
            scratch.frequency = setting->frequency;
            scratch.q = q[i];
            scratch.type = stageType;
            scratch.A = a;
            scratch.sqrtA = sqrtA;
            scratch.gain = stageGain;
            scratch.active = isActive;
            scratch.setParameters (setting->frequency, q[i], stageType);
            target[0] = scratch.g;
            target[1] = scratch.k;
            target[2] = scratch.m0;
            target[3] = scratch.m1;
            target[4] = scratch.m2;
            // The table was built from the previous frequency, Q, type and gain.
            getGainLut (i)->invalidate();

            stage.frequency = setting->frequency;
            stage.q = q[i];
            stage.type = stageType;
            stage.A = a;
            stage.sqrtA = sqrtA;
            stage.gain = stageGain;
            stage.active = isActive;
        }

        if (setting->dynamicGain)
        {
            auto* table = getGainLut (i);
            if (rebuild || ! table->isValid())
            {
                // The table spans from the stage's own gain to that gain plus its share of the
                // range. With 6 dB, range -12 and two stages at scale 1 it covers -3 to 3 dB; the
                // min and max below allow a range of either sign.
                const float e = limit (setting->dynamicRange * inverseCount * setting->gainScale + stageGain, -36.0f, 36.0f);
                // Must precede build, because setting the rate invalidates the table.
                table->setSampleRate (tableSampleRate);
                table->build (setting->frequency, q[i], stageType, std::min (e, stageGain), std::max (e, stageGain));
            }

            // build fills nothing when the span is NaN; the stage then falls through to the fixed
            // or gliding coefficients.
            if (table->isValid())
            {
                for (int j = 0; j < count; ++j)
                {
                    // The modulation is shared out over the stages like the gain itself, and
                    // without a source the stage stays at its own gain.
                    const float modulation = modulationSource != nullptr ? modulationSource[j] * inverseCount : 0.0f;
                    const auto entry = table->lookup (stageGain, modulation);
                    stage.g = (float) entry.g;
                    stage.k = (float) entry.k;
                    stage.m0 = entry.m0;
                    stage.m1 = entry.m1;
                    stage.m2 = entry.m2;
                    // g and k were written directly, so the coefficients used by the tick have to
                    // be refreshed before it runs.
                    stage.updateCoefficients();
                    tickFrame (stage, j);
                }
                continue;
            }
        }

        if (! dirty)
        {
            for (int j = 0; j < count; ++j)
                tickFrame (stage, j);
            continue;
        }

        // After a change the coefficients glide from where they were to the
        // new ones across the block.
        const double start[5] = { stage.g, stage.k, stage.m0, stage.m1, stage.m2 };
        for (int j = 0; j < count; ++j)
        {
            // For five samples t is 0, 0.25, 0.5, 0.75 and 1: the first still uses the old
            // coefficients and the last the new ones. A single sample jumps to the target.
            const double t = count > 1 ? (double) j / (double) (count - 1) : 1.0;
            stage.g = (float) (start[0] + (target[0] - start[0]) * t);
            stage.k = (float) (start[1] + (target[1] - start[1]) * t);
            stage.m0 = start[2] + (target[2] - start[2]) * t;
            stage.m1 = start[3] + (target[3] - start[3]) * t;
            stage.m2 = start[4] + (target[4] - start[4]) * t;
            stage.updateCoefficients();
            tickFrame (stage, j);
        }
        // Lands exactly on the target, which the rounded interpolation may miss, so the next block
        // starts from the designed values.
        stage.g = (float) target[0];
        stage.k = (float) target[1];
        stage.m0 = target[2];
        stage.m1 = target[3];
        stage.m2 = target[4];
        stage.updateCoefficients();
    }
}

float EqFilterSimple::getMagnitude (float frequency) const
{
    std::complex<double> product { 1.0, 0.0 };

    for (int i = 0; i < activeStages; ++i)
    {
        const auto& stage = stages[i];
        const double theta = -2.0 * 3.14159265358979323846 * frequency * stage.inverseSampleRate;
        // The two minus signs cancel, giving the conjugate of the response; with real coefficients
        // its magnitude is the same.
        const std::complex<double> zInverse = std::polar (1.0, -theta);

        // Recovers g and k from a1 = 1 / (1 + g (g + k)) and a2 = g a1. Coefficients given through
        // setStageCoefficients are therefore included, although g and k were not updated.
        const double g = stage.a2 / stage.a1;
        const double k = (1.0 / stage.a1 - 1.0) / g - g;
        const std::complex<double> s = (1.0 / g) * (1.0 - zInverse) / (1.0 + zInverse);
        const std::complex<double> denominator = s * s + k * s + 1.0;
        // The stage response is m0 + (m1 s + m2) / (s² + k s + 1), put over one denominator.
        const std::complex<double> numerator = stage.m0 * denominator + stage.m1 * s + stage.m2;

        if (std::abs (denominator) == 0.0 || ! std::isfinite (std::abs (denominator)))
            product *= numerator;
        else
            product *= numerator / denominator;
    }

    // A linear gain of 2 gives 6 and 0.5 gives -6; a product of zero gives minus infinity.
    return (float) (6.0 * std::log2 (std::abs (product)));
}
