// The lane kernel of EnvelopeLanes.h, built once per width by the files
// EnvelopeLanes_sse2.cpp and EnvelopeLanes_avx2.cpp.
#include "engine/EnvelopeLanes.h"
#include "engine/LaneMath.h"

namespace
{
template <class Arch>
void envelopeBlocksKernel (lanes::EnvelopeBlocks& b, int count) noexcept
{
    using F = lanes::Floats<Arch>;
    using I = xsimd::batch<int32_t, Arch>;
    constexpr int width = (int) F::size;

    // AdsrEnvelope::State
    const F attack (0.0f), hold (1.0f), decaySustain (2.0f), release (3.0f), idle (4.0f);
    const F one (1.0f), zero (0.0f);

    // Step by step over all the groups, so the groups' chains of divisions
    // overlap; the state stays in the blocks between steps.
    for (int g = 0; g < count; g += width)
        F (0.0f).store_aligned (b.attackEnded + g);

    for (int i = 0; i < lanes::EnvelopeBlocks::blockSize; ++i)
    {
        for (int g = 0; g < count; g += width)
        {
            const F level = F::load_aligned (b.level + g);
            const auto gateOpen = F::load_aligned (b.gateOpen + g) != zero;
            const F state = lanes::pick<Arch> (gateOpen, F::load_aligned (b.state + g), release);
            const I holdCounter = I::load_aligned (b.holdCounter + g);

            const auto inAttack = state == attack;
            const auto inHold = state == hold;
            const auto inDecay = state == decaySustain;
            const auto inRelease = state == release;

            // The three one-poles share one division: each lane picks its
            // stage's coefficient and numerator, as the scalar step computes
            // them. The release's coefficient follows the level; while no
            // lane releases, it stays off the chain from level to level.
            const F sustain = F::load_aligned (b.sustain + g);
            const F attackK = F::load_aligned (b.attackK + g);
            const F decayK = F::load_aligned (b.decayK + g);
            F k, numerator;
            if (xsimd::any (inRelease))
            {
                const F fall = one - level;
                const F releaseK = (F (0.6f) - F (0.4f) * fall * fall * fall) * F::load_aligned (b.releaseCoefficient + g);
                k = lanes::pick<Arch> (inAttack, attackK, lanes::pick<Arch> (inDecay, decayK, releaseK));
                const F scaled = level * k;
                numerator = lanes::pick<Arch> (
                    inAttack, scaled + F (1.6f),
                    lanes::pick<Arch> (inDecay, scaled + sustain - F (0.000001f), scaled - F (0.02f)));
            }
            else
            {
                k = lanes::pick<Arch> (inAttack, attackK, decayK);
                const F scaled = level * k;
                numerator = lanes::pick<Arch> (inAttack, scaled + F (1.6f), scaled + sustain - F (0.000001f));
            }
            const F next = numerator / (k + one);

            const auto attackDone = inAttack & (next >= one);
            const auto holdDone = inHold & (xsimd::batch_cast<float> (holdCounter) > F::load_aligned (b.holdLength + g));
            const auto releaseDone = inRelease & (level <= zero);
            const auto holdCounts = xsimd::bool_cast (inHold) & (holdCounter < I (0x7FFFFFFF));

            F newLevel = level;
            newLevel = lanes::pick<Arch> (inAttack, lanes::pick<Arch> (attackDone, one, next), newLevel);
            newLevel = lanes::pick<Arch> (holdDone, one, newLevel);
            newLevel = lanes::pick<Arch> (inDecay, lanes::pick<Arch> (sustain >= level, sustain, next), newLevel);
            newLevel = lanes::pick<Arch> (inRelease, lanes::pick<Arch> (releaseDone | (next < zero), zero, next),
                                          newLevel);

            I newCounter = xsimd::select (holdCounts, holdCounter + I (1), holdCounter);
            newCounter = xsimd::select (xsimd::bool_cast (attackDone), I (0), newCounter);

            F newState = lanes::pick<Arch> (attackDone, hold, state);
            newState = lanes::pick<Arch> (holdDone, decaySustain, newState);
            newState = lanes::pick<Arch> (releaseDone, idle, newState);

            newLevel.store_aligned (b.level + g);
            newLevel.store_aligned (b.levels[i] + g);
            newState.store_aligned (b.state + g);
            newCounter.store_aligned (b.holdCounter + g);
            lanes::pick<Arch> (attackDone, one, F::load_aligned (b.attackEnded + g)).store_aligned (b.attackEnded + g);
        }
    }
}
} // namespace
