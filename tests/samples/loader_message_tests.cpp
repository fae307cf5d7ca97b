// The loader's messages reach their listeners as the framework's broadcaster
// would deliver them, one batch per turn of the message loop: each script
// below runs through juce::ActionBroadcaster and through the loader's
// BatchedActionBroadcaster, and both must give the listeners the expected
// sequence.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <thread>

#include "SampleFixtures.h"
#include "common/TestHelpers.h"
#include "samples/BatchedActionBroadcaster.h"
#include "samples/KivAudioDataLoader.h"

using namespace samplefixtures;

namespace
{
/** Four listeners in one array, so that their addresses ascend with their
    numbers: both broadcasters call the highest address first. Each logs
    "<number>:<text>" when called and may react to a text (reactions are
    steps of the script language below). */
struct Listeners
{
    struct One : public juce::ActionListener
    {
        void actionListenerCallback (const juce::String& message) override
        {
            log->add (juce::String (number) + ":" + message);
            const auto reaction = reactions.find (message);
            if (reaction != reactions.end())
                react (reaction->second);
        }

        int number = 0;
        juce::StringArray* log = nullptr;
        std::map<juce::String, juce::String> reactions;
        std::function<void (const juce::String&)> react;
    };

    std::array<One, 4> all;
    juce::StringArray log;
};

bool holdsUndelivered (juce::ActionBroadcaster&) { return false; }
bool holdsUndelivered (BatchedActionBroadcaster& b) { return b.hasUndeliveredMessages(); }
void addLatestOnly (juce::ActionBroadcaster&, juce::ActionListener*) { ADD_FAILURE() << "the framework has no such listener"; }
void addLatestOnly (BatchedActionBroadcaster& b, juce::ActionListener* l) { b.addActionListener (l, BatchedActionBroadcaster::Delivery::latestOnly); }

/** Turns the message loop until a whole turn of it brings nothing new. */
template <typename Broadcaster>
void settle (Broadcaster& broadcaster, const juce::StringArray& log)
{
    for (;;)
    {
        const int before = log.size();
        auto ran = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([ran] { *ran = true; });
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([ran] { return *ran; }, 60000));
        if (log.size() == before && ! holdsUndelivered (broadcaster))
            return;
    }
}

/** Runs a script and returns what the listeners heard, in the order heard.
    Steps, separated by spaces: "+n" registers listener n, "*n" registers it
    to hear only the latest, "-n" removes it, "t:x,y" sends x and y from
    another thread, "~x@n" (a reaction only) runs a nested message loop until
    listener n has heard x, "!x" (a reaction only) sends x; any other word is
    a message sent from the message thread. */
template <typename Broadcaster>
juce::String run (const juce::String& script, const std::map<int, std::map<juce::String, juce::String>>& reactions)
{
    Broadcaster broadcaster;
    Listeners listeners;
    const auto step = [&] (const juce::String& word) {
        const int n = word.substring (1).getIntValue();
        if (word.startsWith ("+"))
            broadcaster.addActionListener (&listeners.all[(size_t) n]);
        else if (word.startsWith ("*"))
            addLatestOnly (broadcaster, &listeners.all[(size_t) n]);
        else if (word.startsWith ("-"))
            broadcaster.removeActionListener (&listeners.all[(size_t) n]);
        else if (word.startsWith ("!"))
            broadcaster.sendActionMessage (word.substring (1));
        else if (word.startsWith ("t:"))
            std::thread ([&broadcaster, texts = juce::StringArray::fromTokens (word.substring (2), ",", {})] {
                for (const auto& text : texts)
                    broadcaster.sendActionMessage (text);
            }).join();
        else if (word.startsWith ("~"))
        {
            const auto heard = word.substring (word.indexOf ("@") + 1) + ":" + word.substring (1, word.indexOf ("@"));
            EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] { return listeners.log.contains (heard); }, 60000))
                << "a nested loop never delivered " << heard;
        }
        else
            broadcaster.sendActionMessage (word);
    };

    for (size_t i = 0; i < listeners.all.size(); ++i)
    {
        auto& one = listeners.all[i];
        one.number = (int) i;
        one.log = &listeners.log;
        const auto r = reactions.find ((int) i);
        if (r != reactions.end())
            one.reactions = r->second;
        one.react = [&] (const juce::String& words) {
            for (const auto& word : juce::StringArray::fromTokens (words, " ", {}))
                step (word);
        };
    }
    for (const auto& word : juce::StringArray::fromTokens (script, " ", {}))
        step (word);
    settle (broadcaster, listeners.log);
    for (auto& one : listeners.all)
        broadcaster.removeActionListener (&one);
    return listeners.log.joinIntoString (" ");
}

struct Case
{
    const char* what;
    const char* script;
    std::map<int, std::map<juce::String, juce::String>> reactions;
    const char* heard;
};
} // namespace

TEST (LoaderMessages, EveryListenerHearsWhatTheFrameworksBroadcasterGivesIt)
{
    const Case cases[] {
        { "every message to every listener, each message to all before the next", "+0 +1 +2 a b c d", {},
          "2:a 1:a 0:a 2:b 1:b 0:b 2:c 1:c 0:c 2:d 1:d 0:d" },
        { "a listener registered later hears only what is sent after", "+0 a +1 b", {}, "0:a 1:b 0:b" },
        { "a listener removed hears nothing more, not even what was sent before", "+0 +1 a b -1", {}, "0:a 0:b" },
        { "a listener that removes itself hears no more", "+0 +1 a b", { { 1, { { "a", "-1" } } } }, "1:a 0:a 0:b" },
        { "a listener removed by another before its turn misses the message", "+0 +1 +2 a b",
          { { 2, { { "a", "-0" } } } }, "2:a 1:a 2:b 1:b" },
        { "one registered by another's call hears only what is sent after", "+1 a b",
          { { 1, { { "a", "+0" }, { "b", "!c" } } } }, "1:a 1:b 1:c 0:c" },
        { "a message sent from a call comes after those already sent", "+0 +1 a b", { { 1, { { "a", "!c" } } } },
          "1:a 0:a 1:b 0:b 1:c 0:c" },
        { "messages of another thread keep their place among these", "+0 +1 a t:b,c d", {},
          "1:a 0:a 1:b 0:b 1:c 0:c 1:d 0:d" },
        { "a nested message loop in a call goes on with the next messages", "+0 +1 a b c",
          { { 1, { { "a", "~c@0" } } } }, "1:a 0:a 1:b 0:b 1:c 0:c" },
        { "a listener registered twice hears each message once", "+0 +0 a", {}, "0:a" },
        { "a message sent while nobody listens is never heard", "a +0 b", {}, "0:b" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The framework's broadcaster, first, shows that the expectation is its behaviour.
        EXPECT_EQ (run<juce::ActionBroadcaster> (c.script, c.reactions), c.heard);
        EXPECT_EQ (run<BatchedActionBroadcaster> (c.script, c.reactions), c.heard);
    }
}

TEST (LoaderMessages, ALatestOnlyListenerHearsTheLastOfEachBatchAfterTheOthers)
{
    const Case cases[] {
        { "the last message, once, after the others have heard theirs", "+0 *1 +2 a b c", {},
          "2:a 0:a 2:b 0:b 2:c 0:c 1:c" },
        { "removed before the batch is delivered, it hears nothing", "+0 *1 a b -1", {}, "0:a 0:b" },
        { "registered later, the last of what is sent after", "+0 a *1 b c", {}, "0:a 0:b 0:c 1:c" },
        { "what it sends while called makes a batch of its own", "+0 *1 a b c", { { 1, { { "c", "!d" } } } },
          "0:a 0:b 0:c 1:c 0:d 1:d" },
        { "registered again as every-message, it hears each", "+0 *1 +1 a b", {}, "1:a 0:a 1:b 0:b" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (run<BatchedActionBroadcaster> (c.script, c.reactions), c.heard);
    }
}

TEST (LoaderMessages, ABroadcasterDeletedWithMessagesWaitingDeliversNone)
{
    Listeners listeners;
    listeners.all[0].log = &listeners.log;
    auto broadcaster = std::make_unique<BatchedActionBroadcaster>();
    broadcaster->addActionListener (&listeners.all[0]);
    for (int i = 0; i < 3; ++i)
        broadcaster->sendActionMessage ("SAMPLE LOADED");
    broadcaster.reset();
    auto ran = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([ran] { *ran = true; });
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([ran] { return *ran; }, 60000));
    EXPECT_TRUE (listeners.log.isEmpty());
}

TEST (LoaderMessages, AFollowingCallIsAnsweredWhileALargeLoadIsStillBeingAnnounced)
{
    TempFolder temp;
    FakeGate gate;
    KivAudioDataLoader loader (&gate, nullptr);
    const auto file = temp.file ("one.wav");
    ASSERT_TRUE (writeWav (file, rampBuffer (1, 64), 44100.0, 16));

    // A listener whose first call takes longer than one delivery may: the
    // loader must let the message loop go on before announcing the rest.
    struct Slow : public juce::ActionListener
    {
        void actionListenerCallback (const juce::String&) override
        {
            if (heard++ > 0)
                return;
            const double start = juce::Time::getMillisecondCounterHiRes();
            while (juce::Time::getMillisecondCounterHiRes() - start <= BatchedActionBroadcaster::deliveryBudgetMs)
            {
            }
        }
        int heard = 0;
    } slow;
    MessageRecorder recorder;
    loader.addActionListener (&slow);
    loader.addActionListener (&recorder);

    // The loads land while the message thread looks away, so that every
    // announcement is waiting when the call below is posted.
    constexpr int loads = 300;
    for (int i = 0; i < loads; ++i)
        loader.loadSample (file, loader.addMappedSample (1), true);
    juce::WaitableEvent landed;
    struct Signal : public juce::ThreadPoolJob
    {
        explicit Signal (juce::WaitableEvent& e) : juce::ThreadPoolJob ("landed"), event (e) {}
        JobStatus runJob() override
        {
            event.signal();
            return jobHasFinished;
        }
        juce::WaitableEvent& event;
    };
    loader.addJob (new Signal (landed));
    ASSERT_TRUE (landed.wait (60000));

    int heardWhenAnswered = -1;
    juce::MessageManager::callAsync ([&] { heardWhenAnswered = slow.heard; });
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return recorder.messages.size() == 2 * loads; }, 60000));
    EXPECT_GE (heardWhenAnswered, 1);
    EXPECT_LT (heardWhenAnswered, 2 * loads) << "the call waited for every announcement";
    EXPECT_EQ (slow.heard, 2 * loads);
    for (int i = 0; i < loads; ++i)
        ASSERT_EQ (recorder.messages[2 * i] + recorder.messages[2 * i + 1], "SAMPLE LOADINGSAMPLE LOADED") << i;

    loader.removeActionListener (&slow);
    loader.removeActionListener (&recorder);
}
