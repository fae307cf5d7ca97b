// The per-thread flag the format layers use in place of thread-local storage.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/ThreadFlag.h"

// The flag has to stay set until the outermost scope ends, while a second thread reading it
// meanwhile finds it clear.
TEST (ThreadFlag, ScopesNestAndEachThreadSeesOnlyItsOwnFlag)
{
    ThreadFlag flag;
    EXPECT_FALSE (flag);
    {
        const ThreadFlag::Scope outer (flag);
        {
            const ThreadFlag::Scope inner (flag);
            EXPECT_TRUE (flag);
        }
        EXPECT_TRUE (flag) << "the inner scope leaves the flag to the outer one";

        // Starts true, so the check below passes only if the other thread really ran and read a
        // clear flag.
        bool seenElsewhere = true;
        std::thread other ([&] { seenElsewhere = flag.get(); });
        other.join();
        EXPECT_FALSE (seenElsewhere);
    }
    EXPECT_FALSE (flag);

    flag = true;
    flag = true;
    EXPECT_TRUE (flag);
    flag = false;
    EXPECT_FALSE (flag) << "setting twice takes one slot, clearing frees it";
}

TEST (ThreadFlag, WithEverySlotTakenANewThreadsFlagStaysClear)
{
    ThreadFlag flag;
    std::mutex mutex;
    std::condition_variable condition;
    // Both holding and release are touched only under the mutex.
    int holding = 0;
    bool release = false;

    // numSlots threads hold their flags at once; one more finds no slot.
    std::vector<std::thread> holders;
    for (size_t i = 0; i < ThreadFlag::numSlots; ++i)
        holders.emplace_back ([&] {
            // Declared before the lock, so on exit the mutex is released first and the flag
            // cleared after it.
            const ThreadFlag::Scope scope (flag);
            std::unique_lock<std::mutex> lock (mutex);
            ++holding;
            condition.notify_all();
            condition.wait (lock, [&] { return release; });
        });
    {
        std::unique_lock<std::mutex> lock (mutex);
        // Starting the late thread any sooner could leave it a slot that a slower holder has not
        // taken yet, and lateFlag would come out true.
        condition.wait (lock, [&] { return holding == (int) ThreadFlag::numSlots; });
    }

    bool lateFlag = true, lateFlagAfterwards = false;
    std::thread late ([&] {
        flag = true;
        lateFlag = flag.get();
    });
    late.join();
    EXPECT_FALSE (lateFlag);

    {
        const std::lock_guard<std::mutex> lock (mutex);
        release = true;
    }
    condition.notify_all();
    // Joining proves that each holder's scope has ended, so the next thread cannot find the slots
    // still taken.
    for (auto& holder : holders)
        holder.join();

    std::thread again ([&] {
        const ThreadFlag::Scope scope (flag);
        lateFlagAfterwards = flag.get();
    });
    again.join();
    EXPECT_TRUE (lateFlagAfterwards) << "the slots are free again once their threads let go";
}
