#include "engine/AdsrEnvelope.h"

#include <cstring>

#include "engine/EnvelopeLanes.h"
#include "engine/VoiceModulation.h"
#include "engine/VoiceTuning.h"

static_assert (lanes::EnvelopeBlocks::blockSize == AdsrEnvelope::blockSize);

namespace
{
// Longer than any setting the knobs and the matrix reach (a few units); keeps
// the coefficients finite whatever the modulation adds.
constexpr float longestSetting = 1000.0f;

/** A time setting as the envelope uses it: not negative, finite, bounded. */
float cleanTime (float value)
{
    if (! (value > 0.0f))
        return 0.0f; // also NaN
    return value < longestSetting ? value : longestSetting;
}

float cleanSustain (float value)
{
    if (! (value > 0.0f))
        return 0.0f;
    return value < 1.0f ? value : 1.0f;
}
} // namespace

AdsrEnvelope::AdsrEnvelope (const VoiceModulation& voiceModulation, int first, int crush, const VoiceTuning& voiceTuning)
    : modulation (voiceModulation), firstIndex (first), crushIndex (crush), tuning (voiceTuning)
{
}

void AdsrEnvelope::setSampleRate (float rate)
{
    timeScale = 20.0f * rate;
    cachedAttack = cachedHold = cachedDecay = cachedRelease = -1.0f;
    crushStep = 50.0f / rate;
    crushSmoothing = rate / 441.0f;
    crushPhase = 1.0f;
    crushHeld = 0.0f;
    crushValue = 0.0f;
    holdCounter = 0;
}

void AdsrEnvelope::reset (int newState)
{
    state = newState;
    level = 0.0f;
    crushPhase = 1.0f;
    crushValue = 0.0f;
    remaining = 0;
    readIndex = 0;
}

float AdsrEnvelope::readSettings (bool& attackIsZero)
{
    const float attackSetting = cleanTime (modulation.modulated (firstIndex) * tuning.attackFactor);
    const float holdSetting = cleanTime (modulation.modulated (firstIndex + 1));
    const float decaySetting = cleanTime (modulation.modulated (firstIndex + 2) * tuning.decayFactor);
    const float sustain = cleanSustain (modulation.modulated (firstIndex + 3));
    const float releaseSetting = cleanTime (modulation.modulated (firstIndex + 4) * tuning.releaseFactor);

    updateSettings (attackSetting, holdSetting, decaySetting, releaseSetting);
    attackIsZero = attackSetting == 0.0f;
    return sustain;
}

void AdsrEnvelope::updateSettings (float attackSetting, float holdSetting, float decaySetting, float releaseSetting)
{
    if (attackSetting != cachedAttack)
    {
        cachedAttack = attackSetting;
        attackCoefficient = (cachedAttack + 1e-11f) * timeScale;
    }

    if (decaySetting != cachedDecay)
    {
        cachedDecay = decaySetting;
        decayCoefficient = (cachedDecay + 0.0002f) * timeScale;
    }

    if (holdSetting != cachedHold)
    {
        cachedHold = holdSetting;
        holdLength = cachedHold * timeScale;
    }

    if (releaseSetting != cachedRelease)
    {
        cachedRelease = releaseSetting;
        releaseCoefficient = (cachedRelease * 0.25f + 0.00002f) * timeScale;
    }
}

void AdsrEnvelope::step (float sustain, bool attackIsZero)
{
    switch (state)
    {
        case attack:
        {
            const float k = 0.8f * attackCoefficient;
            level = (level * k + 1.6f) / (k + 1.0f);
            if (level >= 1.0f)
            {
                // Without an attack the crushed output starts at full level too,
                // instead of being smoothed in.
                if (attackIsZero)
                    crushValue = 1.0f;
                state = hold;
                level = 1.0f;
                holdCounter = 0;
            }
            break;
        }

        case hold:
            if ((float) holdCounter > holdLength)
            {
                state = decaySustain;
                level = 1.0f;
            }
            if (holdCounter < 0x7FFFFFFF)
                ++holdCounter;
            break;

        case decaySustain:
            level = decayStep (level, sustain);
            break;

        case release:
            if (level <= 0.0f)
            {
                state = idle;
                level = 0.0f;
            }
            else
            {
                // The coefficient shrinks from 0.6 to 0.2 of the release time as
                // the level falls, so the tail gets steeper towards the end.
                const float fall = 1.0f - level;
                const float k = (0.6f - 0.4f * fall * fall * fall) * releaseCoefficient;
                // The last step may overshoot below 0; the level stays in 0..1.
                level = (level * k - 0.02f) / (k + 1.0f);
                if (level < 0.0f)
                    level = 0.0f;
            }
            break;

        default:
            break;
    }
}

float AdsrEnvelope::decayStep (float from, float sustain) const
{
    if (sustain >= from)
        return sustain;

    const float k = 0.8f * decayCoefficient;
    return (from * k + sustain - 0.000001f) / (k + 1.0f);
}

bool AdsrEnvelope::restsInDecay (bool gate, float sustain) const
{
    // The decay's step depends on nothing but the level and the block's
    // settings: once a step leaves the level where it is (on the sustain,
    // or where the rounding stops a slow decay just above it), every step
    // of the block does.
    if (! gate || state != decaySustain)
        return false;
    const float next = decayStep (level, sustain);
    return std::memcmp (&next, &level, sizeof (float)) == 0; // a zero keeps its sign too
}

void AdsrEnvelope::holdLevel()
{
    buffer.fill (level);
}

float AdsrEnvelope::crushOutput()
{
    crushPhase += crushStep;
    if (crushPhase > 1.0f)
    {
        crushPhase -= 1.0f;
        crushHeld = level;
    }

    crushValue = (crushValue * crushSmoothing + crushHeld) / (crushSmoothing + 1.0f);
    return crushValue;
}

float AdsrEnvelope::startBlock (bool gate)
{
    remaining = 0;
    readIndex = 0;

    if (state == idle)
        return level;

    const bool crushed = modulation.modulated (crushIndex) > 0.5f;
    bool attackIsZero = false;
    const float sustain = readSettings (attackIsZero);

    if (! crushed && restsInDecay (gate, sustain))
    {
        holdLevel();
        remaining = blockSize - 1;
        readIndex = 1;
        return buffer[0];
    }

    if (! gate)
    {
        state = release;
        if (crushed)
        {
            step (sustain, attackIsZero);
            return crushOutput();
        }
    }

    for (int i = 0; i < blockSize; ++i)
    {
        if (! gate)
            state = release;

        step (sustain, attackIsZero);

        if (crushed)
            return crushOutput();

        buffer[(size_t) i] = level;
    }

    remaining = blockSize - 1;
    readIndex = 1;
    return buffer[0];
}

bool AdsrEnvelope::beginBlock (bool gate, lanes::EnvelopeBlocks& blocks, int lane)
{
    if (remaining > 0 || state == idle || modulation.modulated (crushIndex) > 0.5f)
        return false;

    const float sustain = readSettings (laneAttackIsZero);

    // A block that rests needs no lane.
    if (restsInDecay (gate, sustain))
    {
        holdLevel();
        remaining = blockSize;
        readIndex = 0;
        return false;
    }

    blocks.level[lane] = level;
    blocks.state[lane] = (float) state;
    blocks.holdCounter[lane] = holdCounter;
    blocks.gateOpen[lane] = gate ? 1.0f : 0.0f;
    blocks.attackK[lane] = 0.8f * attackCoefficient;
    blocks.decayK[lane] = 0.8f * decayCoefficient;
    blocks.releaseCoefficient[lane] = releaseCoefficient;
    blocks.holdLength[lane] = holdLength;
    blocks.sustain[lane] = sustain;
    return true;
}

void AdsrEnvelope::endBlock (const lanes::EnvelopeBlocks& blocks, int lane)
{
    level = blocks.level[lane];
    state = (int) blocks.state[lane];
    holdCounter = blocks.holdCounter[lane];

    // As step does when the attack ends: without an attack the crushed
    // output, should crushing start later, begins at full level.
    if (laneAttackIsZero && blocks.attackEnded[lane] != 0.0f)
        crushValue = 1.0f;

    for (int i = 0; i < blockSize; ++i)
        buffer[(size_t) i] = blocks.levels[i][lane];

    // process takes the block from its first sample on.
    remaining = blockSize;
    readIndex = 0;
}
