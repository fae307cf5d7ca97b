/*
 * Pushes parameter and program changes into the change queue, mostly from a second thread, and
 * checks what listeners hear once the test thread applies them. The bare ring is tested first for
 * order and refusal; the fixture tests then go through a whole core. There a push leaves the
 * change waiting until the timer, or a direct call standing in for it, drains the queue, then the
 * overflow, then the latest program. Offline changes skip that wait, and held programs have their
 * own list and their own call to load them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ProcessorTestDoubles.h"
#include "common/TestHelpers.h"
#include "params/ParameterIds.h"
#include "processor/IProgramSelector.h"
#include "processor/KivCore.h"
#include "processor/KivMidiProcessorBase.h"
#include "processor/Params.h"

namespace
{
using kivtest::ProgramRecorder;
using kivtest::ValueRecorder;

// Builds a new core for each test. The two references point into the core, so it has to stay
// declared ahead of them.
struct QueueFixture : public ::testing::Test
{
    KivCore core;
    Params& params = *core.getParams();
    KivMidiProcessorBase& queue = *core.getMidiProcessor();
    ProgramRecorder programs;

    void SetUp() override { queue.programTarget = &programs; }
    // The recorder is declared after the core and so is destroyed before it; clearing the target
    // keeps the processor from holding a dangling pointer in between.
    void TearDown() override { queue.programTarget = nullptr; }

    // Dereferences the lookup without a check, so the identifier must be one the core registers.
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *params.getParameter (id); }

    /** Pushes from another thread, as the audio callback does. */
    template <typename Fn>
    void onAudioThread (Fn&& fn)
    {
        std::thread audio (std::forward<Fn> (fn));
        // Joining at once makes every push visible to the code that follows. It also blocks the
        // test thread, so no message loop runs while the pushes are made.
        audio.join();
    }
};
} // namespace

TEST (ChangeQueueRing, DeliversInOrderAndRefusesWhenFull)
{
    ChangeQueue<int, 8> ring;
    // One slot of the storage is not usable, so a size of 8 holds 7 elements. The queue tests
    // below subtract one for the same reason.
    EXPECT_EQ (ring.capacity(), 7u);

    int out = -1;
    EXPECT_FALSE (ring.pop (out));

    // Three rounds move 21 values through 8 slots. The values differ per round, 0 to 6, then 10 to
    // 16, then 20 to 26, so a stale slot would be noticed.
    for (int round = 0; round < 3; ++round) // wraps around the storage
    {
        for (int i = 0; i < 7; ++i)
            EXPECT_TRUE (ring.push (round * 10 + i));
        EXPECT_FALSE (ring.push (99)) << "a full ring refuses, it never overwrites";

        for (int i = 0; i < 7; ++i)
        {
            ASSERT_TRUE (ring.pop (out));
            EXPECT_EQ (out, round * 10 + i);
        }
        // The seven accepted values are out, so a further element here could only be the refused
        // 99.
        EXPECT_FALSE (ring.pop (out));
    }
}

TEST (ChangeQueueRing, OneProducerAndOneConsumerLoseNothing)
{
    ChangeQueue<int, 64> ring;
    constexpr int count = 200000;

    // A refused push is retried with the same value, so a gap on the consumer's side can only come
    // from the ring itself.
    std::thread producer ([&] {
        for (int i = 0; i < count; ++i)
            while (! ring.push (i))
                std::this_thread::yield();
    });

    int expected = 0;
    while (expected < count)
    {
        int value = -1;
        if (ring.pop (value))
            ASSERT_EQ (value, expected++);
        else
            std::this_thread::yield();
    }
    producer.join();
}

TEST_F (QueueFixture, AnEmptyTickChangesNothing)
{
    ValueRecorder volume (parameter (ParameterIds::volume));
    // The direct call covers an empty drain, and running the message loop afterwards gives the
    // timer its own chance to tick.
    queue.applyPendingChanges();
    kivtest::runMessageLoopFor (60);
    EXPECT_TRUE (volume.values.empty());
    EXPECT_TRUE (programs.programs.empty());
}

TEST_F (QueueFixture, RealtimeChangesWaitForTheTimerAndAreNeverMerged)
{
    ValueRecorder volume (parameter (ParameterIds::volume));
    onAudioThread ([&] {
        // With true as the last argument the change is queued; with false it is applied on the
        // calling thread.
        queue.pushParameterChange (ParameterIds::volume, 0.2f, true);
        queue.pushParameterChange (ParameterIds::volume, 0.7f, true);
    });

    EXPECT_TRUE (volume.values.empty()) << "nothing is applied on the pushing thread";

    // Waits for at least two values because the message loop, not the test, decides when the
    // changes are taken.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return volume.values.size() >= 2; }, 60000));
    EXPECT_EQ (volume.values, (std::vector<float> { 0.2f, 0.7f }));
    EXPECT_EQ (volume.threads[0], std::this_thread::get_id()) << "applied on the message thread";
    EXPECT_FLOAT_EQ (parameter (ParameterIds::volume).getValue(), 0.7f);
}

TEST_F (QueueFixture, ParametersAreAppliedBeforeTheProgramWhateverThePushOrder)
{
    std::vector<juce::String> order;
    ValueRecorder volume (parameter (ParameterIds::volume));
    ValueRecorder pitchwheel (parameter (ParameterIds::pitchwheel));
    // The callbacks run on the thread that applies the changes, which is this one, so the shared
    // list needs no lock.
    volume.onChange = [&] { order.push_back ("volume"); };
    pitchwheel.onChange = [&] { order.push_back ("pitchwheel"); };
    programs.onSelect = [&] (int p) { order.push_back ("program " + juce::String (p)); };

    onAudioThread ([&] {
        queue.pushProgramChange (5);
        queue.pushParameterChange (ParameterIds::volume, 0.3f, true);
        queue.pushProgramChange (6);
        queue.pushParameterChange (ParameterIds::pitchwheel, 0.25f, true);
    });
    queue.applyPendingChanges();

    // Parameters keep their push order between themselves, while program 5 is replaced by program
    // 6 and loaded last.
    EXPECT_EQ (order, (std::vector<juce::String> { "volume", "pitchwheel", "program 6" }));
}

TEST_F (QueueFixture, OfflineChangesAreAppliedBeforeThePushReturns)
{
    ValueRecorder volume (parameter (ParameterIds::volume));
    std::thread::id renderThread;

    onAudioThread ([&] {
        renderThread = std::this_thread::get_id();
        queue.pushParameterChange (ParameterIds::volume, 0.4f, false);
        // Checked inside the pushing thread, before it ends, so no other thread's tick can account
        // for the value.
        EXPECT_EQ (volume.values, std::vector<float> { 0.4f });
    });

    ASSERT_EQ (volume.threads.size(), 1u);
    EXPECT_EQ (volume.threads[0], renderThread);

    queue.applyPendingChanges();
    EXPECT_EQ (volume.values.size(), 1u) << "nothing was queued";
}

TEST_F (QueueFixture, UnknownIdentifiersAndMissingTargetsAreDropped)
{
    queue.pushParameterChange ("nosuchparameter", 0.5f, true);
    queue.pushParameterChange ("nosuchparameter", 0.5f, false);
    // The integer overload takes a parameter index instead of an identifier, and an index that
    // matches nothing is dropped as well.
    queue.pushParameterChange (9999, 0.5f, true);

    queue.programTarget = nullptr;
    queue.pushProgramChange (3);
    // This tick takes program 3 although there is nowhere to send it, so setting the target
    // afterwards does not bring it back.
    queue.applyPendingChanges();

    queue.programTarget = &programs;
    queue.applyPendingChanges();
    EXPECT_TRUE (programs.programs.empty()) << "a program taken without a target is gone";
}

TEST_F (QueueFixture, AFullParameterQueueStillDeliversTheLastValueOfEveryParameter)
{
    ValueRecorder volume (parameter (ParameterIds::volume));
    ValueRecorder pitchwheel (parameter (ParameterIds::pitchwheel));

    const int capacity = (int) KivMidiProcessorBase::parameterQueueSize - 1;
    onAudioThread ([&] {
        for (int i = 0; i < capacity; ++i)
            queue.pushParameterChange (ParameterIds::volume, 0.25f, true);

        // The queue is full: these go to the overflow, the last value of each wins.
        queue.pushParameterChange (ParameterIds::pitchwheel, 0.1f, true);
        queue.pushParameterChange (ParameterIds::volume, 0.5f, true);
        queue.pushParameterChange (ParameterIds::pitchwheel, 0.9f, true);
        queue.pushParameterChange (ParameterIds::volume, 0.75f, true);
    });

    queue.applyPendingChanges();

    // The queue delivers 0.25 once per slot, and the overflow adds a single 0.75 in which 0.5 was
    // merged. Repeated equal values are each reported, which makes the count exact.
    ASSERT_EQ ((int) volume.values.size(), capacity + 1);
    EXPECT_FLOAT_EQ (volume.values.back(), 0.75f);
    EXPECT_EQ (pitchwheel.values, std::vector<float> { 0.9f });
    EXPECT_FLOAT_EQ (parameter (ParameterIds::volume).getValue(), 0.75f);

    // Once the overflow has been taken, the queue carries changes one by one again.
    volume.values.clear();
    onAudioThread ([&] {
        queue.pushParameterChange (ParameterIds::volume, 0.1f, true);
        queue.pushParameterChange (ParameterIds::volume, 0.2f, true);
    });
    queue.applyPendingChanges();
    // Had these pushes still gone to the overflow, 0.1 would have been merged into 0.2 and only
    // one value would arrive.
    EXPECT_EQ (volume.values, (std::vector<float> { 0.1f, 0.2f }));
}

TEST_F (QueueFixture, UnderOverloadNoChangeIsOvertakenByAnOlderOne)
{
    // The audio thread pushes rising values far faster than the timer takes
    // them, so the queue keeps filling up and spilling into the overflow while
    // ticks run: whatever is dropped, what arrives must still rise.
    ValueRecorder volume (parameter (ParameterIds::volume));
    constexpr int count = 100000;
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        for (int i = 1; i <= count; ++i)
            queue.pushParameterChange (ParameterIds::volume, (float) i / (float) count, true);
        done = true;
    });

    // Ticks run back to back on this thread while the other one pushes, so filling, spilling and
    // draining overlap.
    while (! done)
        queue.applyPendingChanges();
    audio.join();
    // Picks up whatever was pushed after the last tick of the loop had passed it by.
    queue.applyPendingChanges();

    ASSERT_FALSE (volume.values.empty());
    // Gaps are fine, since the overflow merges values; only a step downwards is a failure.
    for (size_t i = 1; i < volume.values.size(); ++i)
        ASSERT_LE (volume.values[i - 1], volume.values[i]) << "at " << i;
    EXPECT_FLOAT_EQ (volume.values.back(), 1.0f);
}

// The timer lowers the overflow's flag, then walks the overflow's slots. If
// the audio thread fills the queue again meanwhile and spills into a slot the
// walk has yet to reach, that slot holds a newer change than anything the
// queue holds: the queued ones, older, must not come after it. The walk is
// held at a slot before the volume's, by a listener of that parameter, until
// the audio thread has done so.
TEST_F (QueueFixture, ChangesQueuedWhileTheOverflowIsWalkedNeverComeAfterANewerOne)
{
    const int volume = params.getIndex (ParameterIds::volume);
    // The walk goes by index, so parameter 0 can hold it ahead of the volume's slot only if the
    // volume is not parameter 0 itself.
    ASSERT_GT (volume, 0);
    auto* earlier = params.getParameterByIndex (0);
    ASSERT_NE (earlier, nullptr);

    // Carries the handshake between the two threads, with all four flags guarded by the lock. The
    // audio thread sets overflowed, the test arms the listener, the listener reports walking from
    // inside the tick, and the audio thread answers with refilled.
    struct HoldTheWalk : public juce::AudioProcessorParameter::Listener
    {
        explicit HoldTheWalk (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
        ~HoldTheWalk() override { parameter.removeListener (this); }
        void parameterValueChanged (int, float) override
        {
            std::unique_lock<std::mutex> guard (lock);
            if (! armed)
                return;
            // Disarming first makes the hold happen once; later notifications return straight
            // away.
            armed = false;
            walking = true;
            // The wait that follows releases the lock, which lets the audio thread take it to set
            // refilled.
            changed.notify_all();
            // A minute against a hang; the audio thread needs a moment.
            changed.wait_for (guard, std::chrono::minutes (1), [this] { return refilled; });
        }
        void parameterGestureChanged (int, bool) override {}

        juce::AudioProcessorParameter& parameter;
        std::mutex lock;
        std::condition_variable changed;
        bool overflowed = false, armed = false, walking = false, refilled = false;
    } hold (*earlier);
    ValueRecorder heard (*params.getParameterByIndex (volume));

    const int capacity = (int) KivMidiProcessorBase::parameterQueueSize - 1;
    // With a capacity of 7 this gives 16: values 1 to 7 fill the queue, 8 spills, 9 to 15 fill it
    // again and 16 spills into the slot not yet walked.
    const int count = 2 * capacity + 2;
    const auto value = [count] (int i) { return (float) i / (float) count; };
    std::thread audio ([&] {
        int i = 1;
        for (; i <= capacity; ++i) // the queue full
            queue.pushParameterChange (volume, value (i), true);
        // The queue is full, so this change lands in the overflow and gives the walk a reason to
        // notify the holding listener.
        queue.pushParameterChange (0, 0.5f, true); // into the overflow, and the volume after it
        queue.pushParameterChange (volume, value (i++), true);
        {
            std::unique_lock<std::mutex> guard (hold.lock);
            hold.overflowed = true;
            hold.changed.notify_all();
            hold.changed.wait_for (guard, std::chrono::minutes (1), [&] { return hold.walking; });
        }
        // The flag is down and the queue empty: it fills again, and the last spills.
        for (; i <= count; ++i)
            queue.pushParameterChange (volume, value (i), true);
        const std::lock_guard<std::mutex> guard (hold.lock);
        hold.refilled = true;
        hold.changed.notify_all();
    });
    {
        // The lock must be released before the tick: the listener takes the same mutex on this
        // thread and would deadlock otherwise.
        std::unique_lock<std::mutex> guard (hold.lock);
        ASSERT_TRUE (hold.changed.wait_for (guard, std::chrono::minutes (1), [&] { return hold.overflowed; }));
        hold.armed = true;
    }
    queue.applyPendingChanges();
    audio.join();
    // Handles what the audio thread queued while the first tick was held.
    queue.applyPendingChanges();

    // A wait that timed out lets the threads carry on, so the flags are checked to be sure the
    // intended overlap took place.
    ASSERT_TRUE (hold.walking && hold.refilled) << "the walk was not held where the test meant";
    ASSERT_FALSE (heard.values.empty());
    // In the example of 16, values 9 to 15 may be missing, but none may be heard after 16.
    for (size_t i = 1; i < heard.values.size(); ++i)
        ASSERT_LE (heard.values[i - 1], heard.values[i]) << "at " << i << " of " << heard.values.size();
    EXPECT_FLOAT_EQ (heard.values.back(), value (count));
    EXPECT_FLOAT_EQ (parameter (ParameterIds::volume).getValue(), value (count));
}

TEST_F (QueueFixture, AProgramPushedBeforeTheTickTookTheLastOneReplacesIt)
{
    // Each program opens a preset: of those a tick finds waiting, only the last is loaded.
    onAudioThread ([&] {
        // The loop ends on 299 % 128, which is 43, so 101 can only come from the final push.
        for (int i = 0; i < 300; ++i)
            queue.pushProgramChange (i % 128);
        queue.pushProgramChange (101);
    });
    queue.applyPendingChanges();
    EXPECT_EQ (programs.programs, std::vector<int> { 101 });

    queue.applyPendingChanges();
    EXPECT_EQ (programs.programs.size(), 1u) << "taken once";

    // The same program again after the tick is loaded again.
    onAudioThread ([&] { queue.pushProgramChange (101); });
    queue.applyPendingChanges();
    EXPECT_EQ (programs.programs, (std::vector<int> { 101, 101 }));
}

TEST_F (QueueFixture, HeldOfflineProgramsAreLoadedInOrderOnce)
{
    // Holding loads nothing by itself and, unlike pushing, keeps both programs instead of only the
    // later one.
    queue.holdProgramChange (3);
    queue.holdProgramChange (4);
    EXPECT_TRUE (queue.hasHeldPrograms());
    EXPECT_TRUE (programs.programs.empty());

    queue.applyHeldPrograms();
    EXPECT_EQ (programs.programs, (std::vector<int> { 3, 4 }));
    EXPECT_FALSE (queue.hasHeldPrograms());

    queue.applyHeldPrograms();
    EXPECT_EQ (programs.programs.size(), 2u);

    // Five more than fit. The list stays at its maximum, yet its final entry is the last program
    // held.
    for (int i = 0; i < KivMidiProcessorBase::maxHeldPrograms + 5; ++i)
        queue.holdProgramChange (i);
    programs.programs.clear();
    queue.applyHeldPrograms();
    ASSERT_EQ ((int) programs.programs.size(), KivMidiProcessorBase::maxHeldPrograms);
    EXPECT_EQ (programs.programs.back(), KivMidiProcessorBase::maxHeldPrograms + 4) << "the last one is never lost";
}

TEST (ChangeQueueLifetime, DestroyingTheProcessorWithChangesPendingAppliesNothing)
{
    int applied = 0;
    // Declared outside the inner scope because the processor keeps a pointer to it until
    // destroyed, and because it is read afterwards.
    ProgramRecorder programs;
    {
        KivCore core;
        auto& queue = *core.getMidiProcessor();
        queue.programTarget = &programs;
        auto& volume = *core.getParams()->getParameter (ParameterIds::volume);
        ValueRecorder recorder (volume);
        recorder.onChange = [&] { ++applied; };

        // The message loop does not run before the scope closes, so both changes are still waiting
        // when the core goes away.
        queue.pushParameterChange (ParameterIds::volume, 0.9f, true);
        queue.pushProgramChange (7);
    }
    // Gives a timer or message that outlived the core the chance to show itself.
    kivtest::runMessageLoopFor (60);
    EXPECT_EQ (applied, 0);
    EXPECT_TRUE (programs.programs.empty());
}
