/*
 * Adds two chorus stages in series to a stereo sample, in place, the second working on what the
 * first put out. Each sample, the switches are read from the mirror, a shared wet mix glides
 * towards one half, and each active stage runs its own pair of delay lines and high-passes. A
 * stage fades in and out by its level and costs nothing once faded out.
 */
#include "engine/ChorusEngine.h"

#include <cmath>

#include "params/EngineIndex.h"
#include "params/ParamHelper.h"

ChorusEngine::ChorusEngine (const ParamHelper& m) : mirror (m)
{
    // Sized once for 96 kHz first, so later rate changes up to there allocate nothing.
    setSampleRate (96000.0f);
    setSampleRate (44100.0f);
}

void ChorusEngine::setSampleRate (float rate)
{
    rate = rate > 0.0f ? rate : 44100.0f;
    lines[0].prepare (rate, 0.5f, 1.0f);
    lines[1].prepare (rate, 0.5f, -1.0f);
    lines[2].prepare (rate, 0.83f, -1.0f);
    lines[3].prepare (rate, 0.83f, 1.0f);
    for (auto& highPass : highPasses)
        highPass = HighPass {};

    mixCoefficient = 2000.0f * rate / 44100.0f;
    // Kept as a reciprocal so that the per-sample glide needs no division.
    mixReciprocal = 1.0f / (mixCoefficient + 1.0f);
    mix = 0.0f;
    highPassFactor = 441.0f / rate;
}

void ChorusEngine::followSwitch (Stage& stage, float value)
{
    const bool on = value > 0.5f;
    if (on == stage.on)
        return;

    stage.on = on;
    stage.direction = on ? 1.0f : -1.0f;
    // Only switching on sets this; after switching off, processStage clears it once the fade has
    // reached zero.
    if (on)
        stage.active = true;
}

void ChorusEngine::processStage (int index, float& left, float& right)
{
    auto& stage = stages[index];
    if (! stage.active)
        return;

    float wet[2] = { lines[2 * index].process (left), lines[2 * index + 1].process (right) };
    for (int c = 0; c < 2; ++c)
    {
        auto& highPass = highPasses[2 * index + c];
        const float x = wet[c];
        // At 44100 Hz the factor is 0.01, so the feedback is 0.999 - 0.004 = 0.995.
        highPass.output = (0.999f - 0.4f * highPassFactor) * highPass.output + (x - highPass.previousInput);
        // The tiny offset keeps the output from decaying into denormals during silence.
        highPass.previousInput = x + 1e-7f;
        wet[c] = highPass.output;
    }

    const float a = 1.4f * ((1.0f - mix) * left + 1.4f * mix * wet[0]);
    const float b = 1.4f * ((1.0f - mix) * right + 1.4f * mix * wet[1]);

    if (stage.on && stage.level >= 1.0f)
    {
        stage.level = 1.0f;
        left = a;
        right = b;
    }
    else if (stage.on || stage.level > 0.0f)
    {
        left = (1.0f - stage.level) * left + stage.level * a;
        right = (1.0f - stage.level) * right + stage.level * b;
        // A full fade takes about 1000 samples at any rate; a switch flipped midway turns back
        // from the current level, without a jump.
        stage.level += stage.direction * 0.001f;
    }
    else
    {
        stage.level = 0.0f;
        stage.active = false;
    }
}

void ChorusEngine::process (float& left, float& right)
{
    followSwitch (stages[0], mirror.values[(size_t) EngineIndex::chorusOne]);
    followSwitch (stages[1], mirror.values[(size_t) EngineIndex::chorusTwo]);

    if (! stages[0].active && ! stages[1].active)
        return;

    if (std::abs (0.5f - mix) > 1e-7f)
    {
        // (mix × c + 0.5) / (c + 1), ending on 0.5 itself once a step no longer moves it.
        const float next = mix + (0.5f - mix) * mixReciprocal;
        mix = next != mix ? next : 0.5f;
    }

    processStage (0, left, right);
    processStage (1, left, right);
}
