#include <gtest/gtest.h>

#include <functional>

#include "EngineTestHelpers.h"
#include "params/ParameterIds.h"

using namespace enginetest;
namespace id = ParameterIds;

// Once every note has gone and the effects' tails have settled, silence
// skips the effects chain. These tests set a resting engine beside one that
// runs the chain sample by sample (rest not allowed): the delay and chorus
// have no random source, so with those two the engines' outputs can be
// compared sample by sample; the reverb's modulators are seeded per engine,
// so with it the tests compare levels and times.

namespace
{
constexpr int block = 64;

struct Effects
{
    const char* name;
    bool chorus = false, delay = false, reverb = false;
    float delayFeedback = 0.5f, delayTime = 0.5f, delayAmount = 0.5f, delayDepth = 0.0f;
    float reverbSize = 0.5f, reverbAmount = 0.5f;
};

void apply (EngineRig& rig, const Effects& e)
{
    rig.set (id::chorusenabled, e.chorus ? 1.0f : 0.0f);
    rig.set (id::chorusone, e.chorus ? 1.0f : 0.0f);
    rig.set (id::chorustwo, e.chorus ? 1.0f : 0.0f);
    rig.set (id::effectdelayon, e.delay ? 1.0f : 0.0f);
    rig.set (id::effectdelayfeedback, e.delayFeedback);
    rig.set (id::effectdelaytime, e.delayTime);
    rig.set (id::effectdelayamount, e.delayAmount);
    rig.set (id::effectdelaydepth, e.delayDepth);
    rig.set (id::effectreverbon, e.reverb ? 1.0f : 0.0f);
    rig.set (id::effectreverbsize, e.reverbSize);
    rig.set (id::effectreverbamount, e.reverbAmount);
}

/** Renders as the processor does, in host blocks of spans, and notes the
    first sample at which the chain was found resting (-1 for never). */
struct SpanRender
{
    std::vector<float> left, right;
    long restStart = -1;

    void run (EngineRig& rig, int frames, const std::function<void (int)>& beforeBlock = {})
    {
        juce::ScopedNoDenormals noDenormals;
        for (int done = 0; done < frames; done += block)
        {
            if (beforeBlock)
                beforeBlock (done);
            const size_t start = left.size();
            const int n = std::min (block, frames - done);
            left.resize (start + (size_t) n, 0.0f);
            right.resize (start + (size_t) n, 0.0f);
            for (int i = 0; i < n;)
                i += rig.engine().renderSpan (&left[start + (size_t) i], &right[start + (size_t) i], n - i);
            if (restStart < 0 && rig.engine().isChainResting())
                restStart = (long) start;
        }
    }
};

double largestDifference (const std::vector<float>& a, const std::vector<float>& b, size_t begin = 0)
{
    double largest = 0.0;
    for (size_t i = begin; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, (double) std::abs (a[i] - b[i]));
    return largest;
}

/** The last sample that differs from the final one by more than the rest threshold. */
long lastUnsettled (const std::vector<float>& signal)
{
    const float final = signal.back();
    for (long i = (long) signal.size() - 1; i >= 0; --i)
        if (std::abs (signal[(size_t) i] - final) > SynthEngine::chainRestThreshold)
            return i;
    return -1;
}

/** A note held for a fifth of a second, then let go. */
void playNote (EngineRig& rig, SpanRender& out, int note = 60)
{
    rig.noteOn (note);
    out.run (rig, 8820);
    rig.noteOff (note);
}
} // namespace

TEST (ChainRest, LongTailsRingOutBeforeTheChainRests)
{
    // Feedback near its top and a long time: echoes for many seconds, each
    // must be heard in full before the chain may rest. Without the reverb the
    // resting engine renders the same samples as the other until it rests,
    // and holds what the other settles on afterwards. At feedback 0.95 the
    // echoes are still at -70 dB after 36 s (measured): no rest at all.
    struct Case
    {
        Effects effects;
        bool rests;
    };
    const Case cases[] = {
        { { "delay, feedback 0.85", false, true, false, 0.85f, 0.5f, 0.7f }, true },
        { { "chorus and delay", true, true, false, 0.9f, 0.3f, 0.5f, 0.6f }, true },
        { { "delay, feedback 0.95", false, true, false, 0.95f, 0.5f, 0.7f }, false },
    };
    for (const auto& [c, rests] : cases)
    {
        EngineRig resting, reference;
        reference.engine().setChainRestAllowed (false);
        SpanRender a, b;
        for (auto* rig : { &resting, &reference })
        {
            apply (*rig, c);
            playNote (*rig, rig == &resting ? a : b);
        }
        const int frames = 40 * (int) rate;
        a.run (resting, frames);
        b.run (reference, frames);
        EXPECT_EQ (b.restStart, -1) << c.name;

        if (! rests)
        {
            EXPECT_EQ (a.restStart, -1) << c.name << ": rested while the echoes could be heard";
            EXPECT_EQ (largestDifference (a.left, b.left), 0.0) << c.name;
            EXPECT_GT (lastUnsettled (b.left), 39 * (long) rate) << c.name << ": the fixture's tail is long";
            continue;
        }

        ASSERT_GE (a.restStart, 0) << c.name << ": the chain never rested";
        const long settled = lastUnsettled (b.left);
        EXPECT_GT (a.restStart, settled) << c.name << ": rested while the tail still moved";
        EXPECT_GT (settled, 3 * (long) rate) << c.name << ": the fixture's tail is long";
        EXPECT_LT (largestDifference (a.left, b.left), SynthEngine::chainRestThreshold) << c.name;
        EXPECT_LT (largestDifference (a.right, b.right), SynthEngine::chainRestThreshold) << c.name;
        EXPECT_EQ (largestDifference (a.left, b.left, 0), largestDifference (a.left, b.left, (size_t) a.restStart))
            << c.name << ": nothing differs before the rest";
    }
}

TEST (ChainRest, ALargeReverbDecaysBelowTheThresholdBeforeTheChainRests)
{
    // A large reverb: its tail is the slowest to settle. The two engines'
    // reverbs differ in their modulators only, so they decay alike (within
    // half a second of each other, measured) but not sample for sample.
    const Effects full { "reverb", true, true, true, 0.5f, 0.3f, 0.5f, 0.0f, 0.85f, 1.0f };
    EngineRig resting, reference;
    reference.engine().setChainRestAllowed (false);
    SpanRender a, b;
    for (auto* rig : { &resting, &reference })
    {
        apply (*rig, full);
        playNote (*rig, rig == &resting ? a : b);
    }
    a.run (resting, 40 * (int) rate);
    b.run (reference, 40 * (int) rate);

    ASSERT_GE (a.restStart, 0);
    const long settled = lastUnsettled (b.left);
    EXPECT_GT (settled, 2 * (long) rate);
    EXPECT_GT (a.restStart, settled - (long) (0.5 * rate)) << "rested a good while before the other settled";

    // Where the other engine kept running, the held output is what it settled on.
    const size_t after = (size_t) std::max (a.restStart, settled + 1);
    EXPECT_LT (std::abs (a.left.back() - b.left.back()), 2.0f * SynthEngine::chainRestThreshold);
    EXPECT_LT (largestDifference (a.left, b.left, after), 2.0 * SynthEngine::chainRestThreshold);
}

TEST (ChainRest, ANoteAfterTheRestSoundsAsInAChainThatNeverStopped)
{
    // The chain stops where it stands and starts from there: its lines hold
    // the settled state, so a note played into it sounds as into the chain
    // that kept running. The delay's sweep off, the outputs agree sample by
    // sample; with the chorus (whose sweep paused during the rest) and the
    // reverb they agree in level, and the note starts on the same sample.
    struct Case
    {
        Effects effects;
        bool sampleExact;
        double levelTolerance; // dB
    };
    // The chorus's sweep moves the notches of its comb across the note's
    // harmonics: paused a while, it colours the note a little otherwise.
    // Two engines' reverbs differ by their modulators' seeds (up to 2 dB in
    // a quarter of a second, measured without any rest).
    const Case cases[] = {
        { { "delay", false, true, false, 0.7f, 0.2f, 0.5f }, true, 0.01 },
        { { "swept delay and reverb", false, true, true, 0.5f, 0.3f, 0.5f, 0.3f, 0.7f, 0.5f }, false, 2.5 },
        { { "chorus", true, false, false }, false, 6.0 },
    };
    for (const auto& c : cases)
    {
        EngineRig resting, reference;
        reference.engine().setChainRestAllowed (false);
        SpanRender a, b;
        for (auto* rig : { &resting, &reference })
        {
            apply (*rig, c.effects);
            auto& out = rig == &resting ? a : b;
            playNote (*rig, out);
            out.run (*rig, 30 * (int) rate);
        }
        ASSERT_TRUE (resting.engine().isChainResting()) << c.effects.name;
        const float held = a.left.back();

        SpanRender noteA, noteB;
        playNote (resting, noteA, 64);
        EXPECT_FALSE (resting.engine().isChainResting()) << c.effects.name;
        playNote (reference, noteB, 64);
        noteA.run (resting, 2 * (int) rate);
        noteB.run (reference, 2 * (int) rate);

        // No step where the chain wakes: the note itself is the first change.
        EXPECT_LT (std::abs (noteA.left[0] - held), 0.05f) << c.effects.name;
        const auto firstMoving = [] (const std::vector<float>& s) {
            for (size_t i = 0; i < s.size(); ++i)
                if (std::abs (s[i] - s[0]) > 1.0e-4f)
                    return (long) i;
            return -1L;
        };
        EXPECT_EQ (firstMoving (noteA.left), firstMoving (noteB.left)) << c.effects.name;
        EXPECT_GE (firstMoving (noteA.left), 0) << c.effects.name;

        if (c.sampleExact)
        {
            const double level = rms (noteB.left);
            EXPECT_LT (20.0 * std::log10 (largestDifference (noteA.left, noteB.left) / level), -100.0) << c.effects.name;
        }
        for (const auto& [from, to] : { std::pair { 0.0, 0.25 }, std::pair { 0.25, 1.0 }, std::pair { 1.0, 2.2 } })
        {
            const double dB = 20.0 * std::log10 (rms (noteA.left, (size_t) (from * rate), (size_t) (to * rate))
                                                  / rms (noteB.left, (size_t) (from * rate), (size_t) (to * rate)));
            EXPECT_NEAR (dB, 0.0, c.levelTolerance) << c.effects.name << " from " << from << " s";
        }
    }
}

TEST (ChainRest, SettingsMovedDuringTheRestWakeTheChainWithoutAStep)
{
    // Automation while nothing plays: every setting the chain hears wakes it
    // (a longer delay time can reach echoes still in the line), the output
    // moves as in the chain that never stopped, and the chain rests again
    // once its whole memory has shown it settled.
    const Effects effects { "chorus and delay", true, true, false, 0.8f, 0.1f, 0.5f };
    EngineRig resting, reference;
    reference.engine().setChainRestAllowed (false);
    SpanRender a, b;
    for (auto* rig : { &resting, &reference })
    {
        apply (*rig, effects);
        auto& out = rig == &resting ? a : b;
        playNote (*rig, out);
        out.run (*rig, 20 * (int) rate);
    }
    ASSERT_TRUE (resting.engine().isChainResting());

    struct Sweep
    {
        juce::String identifier;
        float from, to;
    };
    const Sweep sweeps[] = {
        { id::effectdelaytime, 0.1f, 0.9f },     // reaches back into the whole line
        { id::effectdelayamount, 0.5f, 1.0f },
        { id::effectdelayfeedback, 0.8f, 0.2f },
        { id::effecteq1enabled, 1.0f, 1.0f },
        { id::effecteq1freq, 0.1f, 0.9f },
        { id::effectreverbon, 1.0f, 1.0f },
        { id::effectreverbamount, 0.0f, 1.0f },
    };
    for (const auto& sweep : sweeps)
    {
        const int steps = 40;
        SpanRender sweptA, sweptB;
        for (auto* rig : { &resting, &reference })
        {
            auto& out = rig == &resting ? sweptA : sweptB;
            out.run (*rig, steps * block, [&] (int done) {
                const float t = (float) (done / block) / (float) (steps - 1);
                rig->set (sweep.identifier, sweep.from + t * (sweep.to - sweep.from));
            });
        }
        EXPECT_FALSE (resting.engine().isChainResting()) << sweep.identifier;

        float largestStep = std::abs (sweptA.left[0] - a.left.back());
        for (size_t i = 1; i < sweptA.left.size(); ++i)
            largestStep = std::max (largestStep, std::abs (sweptA.left[i] - sweptA.left[i - 1]));
        EXPECT_LT (largestStep, 1.0e-5f) << sweep.identifier;
        if (sweep.identifier != id::effectreverbamount)
        {
            EXPECT_LT (largestDifference (sweptA.left, sweptB.left), 2.0 * SynthEngine::chainRestThreshold) << sweep.identifier;
        }
        a.left = sweptA.left;
    }

    SpanRender settle;
    settle.run (resting, 12 * (int) rate);
    EXPECT_GE (settle.restStart, 0) << "rests again once settled";
}

TEST (ChainRest, ARestingChainHoldsItsOutputThroughAWholeSpan)
{
    // With every effect on and nothing left to hear, one span covers a whole
    // block, the output holds still and the meters fall as without effects.
    const Effects effects { "all", true, true, true };
    EngineRig rig;
    apply (rig, effects);
    rig.set (id::effecteq1enabled, 1.0f);
    SpanRender out;
    playNote (rig, out);
    out.run (rig, 30 * (int) rate);
    ASSERT_TRUE (rig.engine().isChainResting());

    std::vector<float> left (4096, 0.0f), right (4096, 0.0f);
    const float peakBefore = rig.engine().peakLeft.load();
    EXPECT_EQ (rig.engine().renderSpan (left.data(), right.data(), 4096), 4096);
    for (size_t i = 1; i < left.size(); ++i)
        ASSERT_EQ (left[i], left[0]);
    EXPECT_LT (std::abs (left[0]), 1.0e-4f) << "what is held is silence to the ear";
    EXPECT_LE (rig.engine().peakLeft.load(), peakBefore);
}
