#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <deque>
#include <vector>

/** Sends text messages to juce::ActionListeners on the message thread, as
    juce::ActionBroadcaster does, but carries them over in batches: a load
    announces itself twice, to about a dozen listeners, and a drop or a
    restore of thousands of zones would otherwise put tens of thousands of
    messages into the framework's queue, which on Linux takes each from the
    front of an array (the work grows with the square of the backlog, and the
    message thread stays in one turn of its loop until the queue is empty).

    Here the messages wait in this object's own queue, and one callback at a
    time is posted to the message thread. It hands the waiting messages on,
    the first message to every listener before the next, and stops after
    deliveryBudgetMs; what is left goes on a moment later (a timer), so that
    the loop takes its other events, input and painting, in between.

    What a listener hears is what the framework's broadcaster gives it: every
    message sent while it was registered and still registered when its turn
    comes, in the order sent, one call per message; listeners hear a message
    in descending order of their addresses, as the framework's sorted set of
    listeners gives. A listener registered with latestOnly looks at the state
    rather than at the text: of the messages due to it in one callback it
    hears only the last, once, after the others' listeners have heard theirs.

    Threads: sendActionMessage from any thread; listeners are called on the
    message thread only, and may add or remove listeners (themselves
    included), send messages and run a nested message loop while called.
    Registration from any thread. Construction and destruction on the
    message thread; messages not yet delivered then go with it. */
class BatchedActionBroadcaster : private juce::AsyncUpdater, private juce::Timer
{
public:
    enum class Delivery
    {
        everyMessage,
        latestOnly
    };

    /** How long one callback may hand messages on before it lets the message
        loop go on; a listener's own call may run over it. */
    static constexpr double deliveryBudgetMs = 5.0;

    BatchedActionBroadcaster() = default;
    ~BatchedActionBroadcaster() override;

    /** Adding a listener that is registered already only changes how it hears. Any thread. */
    void addActionListener (juce::ActionListener* listener, Delivery delivery = Delivery::everyMessage);
    /** Messages not yet delivered to it are not delivered. Any thread. */
    void removeActionListener (juce::ActionListener* listener);
    void removeAllActionListeners();

    /** Queues the message for every registered listener. Any thread. */
    void sendActionMessage (const juce::String& message);

    /** Whether messages sent are still waiting for a listener. Any thread. */
    bool hasUndeliveredMessages() const;

private:
    struct Listener
    {
        juce::ActionListener* listener = nullptr;
        Delivery delivery = Delivery::everyMessage;
        uint64_t since = 0;         // the first message it hears
        bool due = false;           // latestOnly: a message waits for the end of the callback
        juce::String latest;        // that message
    };

    struct Message
    {
        juce::String text;
        uint64_t number = 0;
    };

    void handleAsyncUpdate() override;
    void timerCallback() override;
    void deliver();
    /** One step: the first queued message handed to its next listener (or
        kept for a latestOnly one), or let go when every listener has had it.
        False when nothing is queued. */
    bool deliverOne();
    /** The latestOnly listeners that were kept a message hear it now. */
    void deliverLatest();
    void call (juce::ActionListener& listener, const juce::String& text);
    std::vector<Listener>::iterator find (juce::ActionListener* listener);

    juce::CriticalSection lock;
    std::vector<Listener> listeners; // ascending by address
    std::deque<Message> queue;
    uint64_t sent = 0;
    bool posted = false; // a callback is posted or its timer runs: senders need not post one
    // Of the first queued message: the listeners at this address and above have had it.
    uintptr_t below = UINTPTR_MAX;

    JUCE_DECLARE_NON_COPYABLE (BatchedActionBroadcaster)
};
