#include "samples/BatchedActionBroadcaster.h"

#include <algorithm>

namespace
{
uintptr_t addressOf (const juce::ActionListener* listener)
{
    return reinterpret_cast<uintptr_t> (listener);
}
} // namespace

BatchedActionBroadcaster::~BatchedActionBroadcaster()
{
    cancelPendingUpdate();
    stopTimer();
}

std::vector<BatchedActionBroadcaster::Listener>::iterator BatchedActionBroadcaster::find (juce::ActionListener* listener)
{
    return std::lower_bound (listeners.begin(), listeners.end(), addressOf (listener),
                             [] (const Listener& l, uintptr_t address) { return addressOf (l.listener) < address; });
}

void BatchedActionBroadcaster::addActionListener (juce::ActionListener* listener, Delivery delivery)
{
    if (listener == nullptr)
        return;
    const juce::ScopedLock sl (lock);
    const auto it = find (listener);
    if (it != listeners.end() && it->listener == listener)
        it->delivery = delivery;
    else
        listeners.insert (it, { listener, delivery, sent, false, {} });
}

void BatchedActionBroadcaster::removeActionListener (juce::ActionListener* listener)
{
    const juce::ScopedLock sl (lock);
    const auto it = find (listener);
    if (it != listeners.end() && it->listener == listener)
        listeners.erase (it);
}

void BatchedActionBroadcaster::removeAllActionListeners()
{
    const juce::ScopedLock sl (lock);
    listeners.clear();
}

void BatchedActionBroadcaster::sendActionMessage (const juce::String& message)
{
    {
        const juce::ScopedLock sl (lock);
        // As the framework's: a message nobody listens to is never heard.
        if (listeners.empty())
            return;
        queue.push_back ({ message, sent++ });
        if (std::exchange (posted, true))
            return;
    }
    triggerAsyncUpdate();
}

bool BatchedActionBroadcaster::hasUndeliveredMessages() const
{
    const juce::ScopedLock sl (lock);
    return ! queue.empty() || std::any_of (listeners.begin(), listeners.end(), [] (const Listener& l) { return l.due; });
}

void BatchedActionBroadcaster::handleAsyncUpdate()
{
    deliver();
}

void BatchedActionBroadcaster::timerCallback()
{
    deliver();
}

void BatchedActionBroadcaster::deliver()
{
    stopTimer();
    const double start = juce::Time::getMillisecondCounterHiRes();
    while (deliverOne())
        if (juce::Time::getMillisecondCounterHiRes() - start >= deliveryBudgetMs)
            break;
    deliverLatest();

    // Cancelled before the queue is looked at: a sender that finds nothing
    // posted after this posts anew.
    cancelPendingUpdate();
    bool more = false;
    {
        const juce::ScopedLock sl (lock);
        more = ! queue.empty();
        posted = more;
    }
    // The rest goes on after the loop has taken its other events: a message
    // posted now would be taken in this same turn on Linux, where the loop
    // empties the framework's queue before it looks at input again.
    if (more)
        startTimer (1);
    else
        stopTimer(); // one a nested loop left
}

bool BatchedActionBroadcaster::deliverOne()
{
    juce::ActionListener* target = nullptr;
    juce::String text;
    {
        const juce::ScopedLock sl (lock);
        if (queue.empty())
            return false;
        const auto& message = queue.front();
        // The next listener below the last one that had this message, among
        // those registered when it was sent.
        auto it = std::lower_bound (listeners.begin(), listeners.end(), below,
                                    [] (const Listener& l, uintptr_t address) { return addressOf (l.listener) < address; });
        while (it != listeners.begin())
        {
            --it;
            if (it->since > message.number)
                continue;
            below = addressOf (it->listener);
            if (it->delivery == Delivery::latestOnly)
            {
                it->due = true;
                it->latest = message.text;
                return true;
            }
            target = it->listener;
            text = message.text;
            break;
        }
        if (target == nullptr)
        {
            queue.pop_front();
            below = UINTPTR_MAX;
            return true;
        }
    }
    call (*target, text);
    return true;
}

void BatchedActionBroadcaster::deliverLatest()
{
    for (;;)
    {
        juce::ActionListener* target = nullptr;
        juce::String text;
        {
            const juce::ScopedLock sl (lock);
            for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
                if (it->due)
                {
                    it->due = false;
                    target = it->listener;
                    text = std::move (it->latest);
                    it->latest = {};
                    break;
                }
        }
        if (target == nullptr)
            return;
        call (*target, text);
    }
}

void BatchedActionBroadcaster::call (juce::ActionListener& listener, const juce::String& text)
{
    // Without the lock, as the framework calls its listeners: the listener
    // may send, register, or run a nested message loop, which should go on
    // with the messages after this one as it would with the framework's. A
    // callback stays posted for that while a listener is called; it does
    // nothing when the queue is empty, and costs nothing more once posted.
    triggerAsyncUpdate();
    listener.actionListenerCallback (text);
}
