#include "processor/KivMidiProcessorBase.h"

#include "params/ParameterIds.h"
#include "processor/IProgramSelector.h"
#include "processor/Params.h"

#include <cstring>

namespace
{
juce::uint32 bitsOf (float value) noexcept
{
    juce::uint32 bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

float floatOf (juce::uint32 bits) noexcept
{
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

/** Whether order came after last in the pushes' count (which may wrap). */
bool isLater (juce::uint32 order, juce::uint32 last) noexcept
{
    return (juce::int32) (order - last) > 0;
}
} // namespace

KivMidiProcessorBase::KivMidiProcessorBase (Params* p) : params (p)
{
    static_assert (Params::numParameters <= numOverflowSlots, "every index-map key needs an overflow slot");
    if (params != nullptr)
        stepIndexes = { params->getIndex (ParameterIds::presetup), params->getIndex (ParameterIds::presetdown) };
    startTimer (timerIntervalMs);
}

KivMidiProcessorBase::~KivMidiProcessorBase()
{
    stopTimer();
}

void KivMidiProcessorBase::start()
{
    startTimer (timerIntervalMs);
}

//==============================================================================
void KivMidiProcessorBase::pushParameterChange (const juce::String& identifier, float value, bool realtime)
{
    if (params == nullptr)
        return;

    pushParameterChange (params->getIndex (identifier), value, realtime);
}

void KivMidiProcessorBase::pushParameterChange (int index, float value, bool realtime)
{
    if (index < 0 || index >= Params::numParameters)
        return;

    if (! realtime)
    {
        applyParameter (index, value);
        return;
    }

    // A press of a step is marked now, in the order of the program changes;
    // the mark is in place before the change can be taken.
    if (const int slot = stepSlotOf (index); slot >= 0 && value == 1.0f && programTarget != nullptr)
        stepAsked[(size_t) slot].store (programTarget->programChangeAsked(), std::memory_order_release);

    // Once anything sits in the overflow, later changes follow it there until the
    // timer has taken it, so that no queued change can overtake an older one.
    const auto order = ++parameterPushes;
    if (! parameterOverflow.load (std::memory_order_acquire) && parameterQueue.push ({ index, value, order }))
        return;

    overflowChanges[(size_t) index].store (pack (order, bitsOf (value)), std::memory_order_relaxed);
    overflowPending[(size_t) index].store (true, std::memory_order_release);
    parameterOverflow.store (true, std::memory_order_release);
}

void KivMidiProcessorBase::pushProgramChange (int program)
{
    const auto asked = programTarget != nullptr ? programTarget->programChangeAsked() : 0u;
    pendingProgram.store (packProgram (asked, program), std::memory_order_release);
}

void KivMidiProcessorBase::holdProgramChange (int program)
{
    // Marked as it comes, as a program change played in real time is: what
    // was asked before it (a change still waiting for the timer, a step) it
    // replaces, though it is loaded only at the end of the block.
    const HeldProgram held { program, programTarget != nullptr ? programTarget->programChangeAsked() : 0u };
    if (numHeldPrograms < maxHeldPrograms)
        heldPrograms[(size_t) numHeldPrograms++] = held;
    else
        heldPrograms[(size_t) maxHeldPrograms - 1] = held;
}

void KivMidiProcessorBase::applyHeldPrograms()
{
    const int count = numHeldPrograms;
    numHeldPrograms = 0;

    // Held programs are loaded on the rendering thread: each before the next block.
    for (int i = 0; i < count; ++i)
        if (programTarget != nullptr)
            programTarget->selectProgramNowAsked (heldPrograms[(size_t) i].program, heldPrograms[(size_t) i].asked);
}

//==============================================================================
void KivMidiProcessorBase::timerCallback()
{
    applyPendingChanges();
    if (afterEachTick)
        afterEachTick();
}

void KivMidiProcessorBase::applyPendingChanges()
{
    ParameterChange change;
    while (parameterQueue.pop (change))
        applyInOrder (change);

    // While the flag is up the audio thread queues nothing, so what the queue
    // still holds was pushed before the overflow and goes first: a push can
    // land between the loop above and the flag's rise.
    if (parameterOverflow.load (std::memory_order_acquire))
        while (parameterQueue.pop (change))
            applyInOrder (change);

    // Clearing the flag before reading the slots: a push that still saw it set
    // writes its slot and raises the flag again, so the next tick takes it.
    if (parameterOverflow.exchange (false, std::memory_order_acq_rel))
        for (size_t k = 0; k < overflowPending.size(); ++k)
            if (overflowPending[k].exchange (false, std::memory_order_acquire))
            {
                const auto packed = overflowChanges[k].load (std::memory_order_relaxed);
                applyInOrder ({ (int) k, floatOf ((juce::uint32) packed), (juce::uint32) (packed >> 32) });
            }

    // The steps a host's automation asked on the audio thread, marked there.
    if (programTarget != nullptr)
        programTarget->takeStepAskedElsewhere();

    if (const auto program = pendingProgram.exchange (noProgram, std::memory_order_acq_rel); program != noProgram)
        applyProgram ((int) (juce::uint32) program, (juce::uint32) (program >> 32));
}

void KivMidiProcessorBase::applyInOrder (const ParameterChange& change)
{
    if (change.index < 0 || change.index >= numOverflowSlots)
        return;
    auto& last = appliedOrder[(size_t) change.index];
    if (last != 0 && ! isLater (change.order, last))
        return;
    last = change.order;
    const int slot = stepSlotOf (change.index);
    if (slot < 0 || programTarget == nullptr)
    {
        applyParameter (change.index, change.value);
        return;
    }
    programTarget->carryStepAsked (stepAsked[(size_t) slot].load (std::memory_order_acquire));
    applyParameter (change.index, change.value);
    programTarget->carryStepAsked (0);
}

void KivMidiProcessorBase::applyParameter (int index, float value)
{
    if (params == nullptr)
        return;

    if (auto* parameter = params->getParameterByIndex (index))
        parameter->setValueNotifyingHost (value);
}

void KivMidiProcessorBase::applyProgram (int program, juce::uint32 asked)
{
    // Program numbers are pushed only once the engine is the target; one that
    // arrives without a target has nowhere to go and is dropped.
    if (programTarget != nullptr)
        programTarget->selectProgramAsked (program, asked);
}

//==============================================================================
void KivMidiProcessorBase::MidiCursor::place (const juce::MidiBuffer& buffer) noexcept
{
    iterator = buffer.cbegin();
    end = buffer.cend();
    hasNext = iterator != end;

    if (hasNext)
    {
        nextEvent = *iterator;
        nextPosition = nextEvent.samplePosition;
    }
}

juce::MidiMessageMetadata KivMidiProcessorBase::MidiCursor::take (int sample) noexcept
{
    const auto taken = nextEvent;
    dispatchSample = sample;

    ++iterator;
    hasNext = iterator != end;

    if (hasNext)
    {
        nextEvent = *iterator;
        nextPosition = nextEvent.samplePosition;
    }

    return taken;
}
