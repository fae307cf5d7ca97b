#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

class Params;
class IProgramSelector;

/** A single-producer, single-consumer ring of plain values with its storage
    allocated up front: the audio thread pushes, the message thread pops.

    Each side writes only its own index (the producer the write index, the
    consumer the read index) and publishes it with a release store; the other
    side reads it with an acquire load, so an element is fully written before it
    can be taken. Nothing is allocated or freed after construction. Capacity
    must be a power of two; one slot stays empty to tell full from empty.

    Thread contract: push on one producer thread, pop on one consumer thread,
    both lock-free.
*/
template <typename Element, size_t Capacity>
class ChangeQueue
{
    static_assert (Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    /** Appends a copy; false (and nothing stored) when the ring is full. Producer. */
    bool push (const Element& element) noexcept
    {
        const auto write = writeIndex.load (std::memory_order_relaxed);
        const auto next = (write + 1) & mask;

        if (next == readIndex.load (std::memory_order_acquire))
            return false;

        slots[write] = element;
        writeIndex.store (next, std::memory_order_release);
        return true;
    }

    /** Takes the oldest element; false when nothing is pending. Consumer. */
    bool pop (Element& element) noexcept
    {
        const auto read = readIndex.load (std::memory_order_relaxed);

        if (read == writeIndex.load (std::memory_order_acquire))
            return false;

        element = slots[read];
        readIndex.store ((read + 1) & mask, std::memory_order_release);
        return true;
    }

    /** Elements that fit before the ring is full. */
    static constexpr size_t capacity() noexcept { return Capacity - 1; }

private:
    static constexpr size_t mask = Capacity - 1;

    std::array<Element, Capacity> slots {};
    std::atomic<size_t> writeIndex { 0 };
    std::atomic<size_t> readIndex { 0 };
};

/** Carries parameter changes and program numbers from the audio callback to
    the message thread, and walks the callback's MIDI events.

    While the host plays in real time the audio callback never sets a parameter
    or loads a program itself: it pushes parameter changes onto a queue and
    program numbers into a slot, and a 20 ms timer on the message thread
    applies everything pending, all parameter changes first (in the order
    pushed, never merged), then the program. A program number replaces the
    one that waits: each opens a preset, so a burst of program changes loads
    the last one, once, instead of every preset in turn to the same end.
    Setting a parameter notifies the host and runs the parameter's listeners, so
    those run on the message thread. While the host renders offline the callback
    asks for immediate application instead, on its own thread.

    Full queues: pushing never blocks or allocates. A parameter change that finds
    its queue full goes into a per-parameter overflow slot (the latest value of
    each parameter wins), and so does every change after it until the timer has
    taken the overflow; the timer applies the overflow after the queued changes.
    Under such overload the intermediate values of a parameter are lost and the
    order between different parameters of the overflow is that of their index,
    but the last value of every parameter always arrives.

    Ownership: the queue's storage belongs to this object and lives as long as it;
    elements are plain values (a parameter's index-map key and a float, or a
    program number), so neither side ever frees anything the other may touch.

    Thread contract: construction, destruction and the timer on the message
    thread; the push operations and the MIDI cursor on the audio thread (a
    single producer); the offline path of pushParameterChange on the host's
    rendering thread.
*/
class KivMidiProcessorBase : private juce::Timer
{
public:
    static constexpr size_t parameterQueueSize = 4096;
    static constexpr int timerIntervalMs = 20;

    /** One parameter change: the parameter's index-map key, its new
        normalised value, and where it came in the order of the pushes. */
    struct ParameterChange
    {
        int index = -1;
        float value = 0.0f;
        juce::uint32 order = 0;
    };

    /** Starts the 20 ms timer. Message thread. */
    explicit KivMidiProcessorBase (Params* params);

    /** Stops the timer first; pending changes and programs are dropped. Message thread. */
    ~KivMidiProcessorBase() override;

    /** (Re)starts the 20 ms timer; the constructor has already started it. Message thread. */
    void start();

    /** realtime: queues the change for the timer. Not realtime (offline rendering):
        sets the parameter at once on the calling thread, notifying the host and
        its listeners. An identifier that Params does not know is ignored.
        Audio thread, lock-free and allocation-free when realtime. */
    void pushParameterChange (const juce::String& identifier, float value, bool realtime);

    /** The same by the parameter's index-map key (host index 0-245, 246, 247). */
    void pushParameterChange (int index, float value, bool realtime);

    /** Has the timer pass the program number to programTarget, in place of
        one pushed before that the timer has not taken yet. The target marks
        the moment (IProgramSelector::programChangeAsked), so that a preset
        step asked before the change is replaced by it and one asked after it
        follows it, whichever reaches the message thread first. Audio
        thread, lock-free. */
    void pushProgramChange (int program);

    /** Keeps a program change that arrived while the host renders offline, to be
        loaded by applyHeldPrograms when the callback has finished its block.
        Up to maxHeldPrograms are kept in order; beyond that the last one replaces
        the newest kept. Each is marked as it comes (as pushProgramChange
        does), so that it replaces what was asked before it, not what the
        block asked after it. Audio thread, lock-free. */
    void holdProgramChange (int program);

    /** True when holdProgramChange has kept a program not yet applied. Audio thread. */
    bool hasHeldPrograms() const noexcept { return numHeldPrograms > 0; }

    /** Loads the held programs in order through programTarget on the calling
        thread, then forgets them. The rendering thread, outside the callback lock. */
    void applyHeldPrograms();

    /** Applies everything pending now, as a timer tick does: the parameter
        changes (queue, then overflow), then the program. Message thread. */
    void applyPendingChanges();

    /** Receives queued program numbers (the processor's program files); set before
        audio runs. Not owned. */
    IProgramSelector* programTarget = nullptr;

    /** Runs on every timer tick after the pending changes: the processor's
        other hand-offs from the audio thread that the message thread carries
        out. Set before audio runs, on the message thread. */
    std::function<void()> afterEachTick;

    static constexpr int maxHeldPrograms = 16;

    /** The cursor with which the audio callback walks one block's MIDI events.
        It keeps views into the block's buffer, valid until the buffer changes,
        and copies nothing, so walking a block never allocates. Audio thread. */
    class MidiCursor
    {
    public:
        /** Stands on the buffer's first event (nothing for an empty buffer). */
        void place (const juce::MidiBuffer& buffer) noexcept;

        /** True while an event not yet taken lies at or before the sample. */
        bool hasEventDueAt (int sample) const noexcept { return hasNext && nextPosition <= sample; }

        /** The first sample at or after from that has an event due, or limit when none does before it. */
        int nextEventSample (int from, int limit) const noexcept
        {
            return hasNext ? (nextPosition > from ? (nextPosition < limit ? nextPosition : limit) : from) : limit;
        }

        /** Takes the event it stands on and moves to the following one; the
            sample is the one before which the event is handled. */
        juce::MidiMessageMetadata take (int sample) noexcept;

        /** The sample before which the event last taken is handled. */
        int getDispatchSample() const noexcept { return dispatchSample; }

    private:
        bool hasNext = false;
        int nextPosition = 0;
        juce::MidiMessageMetadata nextEvent;
        juce::MidiBufferIterator iterator;
        juce::MidiBufferIterator end;
        int dispatchSample = 0;
    };

    MidiCursor midiCursor;

private:
    void timerCallback() override;
    void applyParameter (int index, float value);
    void applyProgram (int program, juce::uint32 asked);
    /** Applies a change taken from the queue or the overflow unless a later
        push of the same parameter has been applied already. */
    void applyInOrder (const ParameterChange& change);

    /** A change in one word, so that an overflow slot is read whole. */
    static juce::uint64 pack (juce::uint32 order, juce::uint32 bits) noexcept { return ((juce::uint64) order << 32) | bits; }

    Params* params = nullptr;

    ChangeQueue<ParameterChange, parameterQueueSize> parameterQueue;

    // Every push numbers its change (the audio thread's count): the timer
    // applies no change older than one of the same parameter it has
    // applied. A slot of the overflow can be written anew while the timer
    // walks the slots after lowering the flag, once the queue has filled
    // again behind it; the queued changes, older than that slot's, then
    // come after it and are passed over.
    juce::uint32 parameterPushes = 0;
    static constexpr int numOverflowSlots = 256;
    std::array<juce::uint32, numOverflowSlots> appliedOrder {}; // 0: none applied yet

    std::array<std::atomic<juce::uint64>, numOverflowSlots> overflowChanges {}; // pack (order, value's bits)
    std::array<std::atomic<bool>, numOverflowSlots> overflowPending {};
    std::atomic<bool> parameterOverflow { false };
    /** The program in the low word, the target's mark of its asking in the high. */
    static juce::uint64 packProgram (juce::uint32 asked, int program) noexcept { return ((juce::uint64) asked << 32) | (juce::uint32) program; }
    static constexpr juce::uint64 noProgram = 0xffffffffu; // program -1, never a MIDI program
    std::atomic<juce::uint64> pendingProgram { noProgram }; // the program pushed last and not yet taken

    // The preset steps' parameters ("presetup", "presetdown") and the mark
    // of each one's last press pushed: a learned controller's step is
    // ordered with the program changes as the host sent them, not as the
    // timer comes to apply it, after the program changes were marked.
    std::array<int, 2> stepIndexes { -1, -1 };
    std::array<std::atomic<juce::uint32>, 2> stepAsked {};
    int stepSlotOf (int index) const noexcept { return index < 0 ? -1 : index == stepIndexes[0] ? 0 : index == stepIndexes[1] ? 1 : -1; }

    struct HeldProgram
    {
        int program = 0;
        juce::uint32 asked = 0; // the target's mark of its asking
    };
    std::array<HeldProgram, maxHeldPrograms> heldPrograms {};
    int numHeldPrograms = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivMidiProcessorBase)
};
