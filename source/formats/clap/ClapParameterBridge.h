#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "formats/ThreadFlag.h"
#include "formats/clap/ClapAbi.h"

/** The processor's parameters as a CLAP host sees them, and the changes that
    travel between the two.

    Ids: a parameter's CLAP id is the JUCE hash of its identifier with the top
    bit cleared, the same number the VST3 build uses, so sessions keep their
    automation however the list grows. Values are plain, in each parameter's own
    range (the normalisable range's start to end), both in the info and in every
    event; the processor's normalised values are converted at the edge.

    Host to processor: applyHostValue sets the parameter and notifies the
    processor's listeners, marked so that the change is not echoed back.
    Processor to host: a change, gesture start or gesture end that the processor
    reports (from its editor, its message thread or its audio callback) sets a
    flag on the parameter; writeChanges turns the flags into output events, at
    the end of process() or in a params flush. Outside process() the owner is
    told (changeListener) so that it can ask the host for a flush.

    Flags: automatable as the parameter says. Stepped for whole-step
    parameters: those the framework calls discrete, and those whose range runs
    from one whole number to another above 1 (the layout's discrete settings,
    such as modes, waveforms and the voice count, are floats that the processor
    reads as whole numbers; a range of 0 to 1 is a continuous amount). Enum,
    besides, where the text of every step names a choice instead of showing a
    number. Ids, ranges and texts stay as the processor has them.

    Thread contract: construction, destruction and the info and text calls on
    the main thread; applyHostValue and writeChanges on the audio thread, or on
    whichever thread the host flushes on; the listener callbacks on any thread,
    lock-free.
*/
class ClapParameterBridge : private juce::AudioProcessorListener
{
public:
    /** changeListener runs when the processor changed a parameter outside process(). */
    ClapParameterBridge (juce::AudioProcessor& processor, std::function<void()> changeListener);
    ~ClapParameterBridge() override;

    uint32_t count() const { return (uint32_t) entries.size(); }

    /** The stable CLAP id of a JUCE identifier. Any thread. */
    static clap_id idForIdentifier (const juce::String& identifier);

    bool getInfo (uint32_t index, clap_param_info& info) const;
    bool getValue (clap_id id, double& plainValue) const;
    bool valueToText (clap_id id, double plainValue, char* buffer, uint32_t capacity) const;
    bool textToValue (clap_id id, const char* text, double& plainValue) const;

    /** A host value event; unknown ids are ignored. Audio thread or flush. */
    void applyHostValue (clap_id id, double plainValue);

    /** Pushes the pending processor changes as events at the given time. Audio thread or flush. */
    void writeChanges (const clap_output_events* out, uint32_t time);

    /** While one lives, processor changes on this thread are the host's own (a
        value it set, a state it loaded) and are not reported back. Any thread. */
    class ScopedHostChange
    {
    public:
        explicit ScopedHostChange (ClapParameterBridge& bridge) : scope (bridge.inHostChange) {}

    private:
        ThreadFlag::Scope scope;

        JUCE_DECLARE_NON_COPYABLE (ScopedHostChange)
    };

    /** Marks the calling thread as being inside process(): changes made there
        need no flush request, the events follow at the end of the block.
        Audio thread. */
    class ScopedProcessCall
    {
    public:
        explicit ScopedProcessCall (ClapParameterBridge& bridge) : scope (bridge.inProcessCall) {}

    private:
        ThreadFlag::Scope scope;

        JUCE_DECLARE_NON_COPYABLE (ScopedProcessCall)
    };

private:
    struct Entry
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::RangedAudioParameter* ranged = nullptr;
        clap_id id = kivclap::invalidId;
        juce::String identifier;
        uint32_t stepFlags = 0; // paramIsStepped, paramIsEnum
    };

    enum PendingFlags : uint32_t
    {
        pendingValue = 1u << 0,
        pendingGestureBegin = 1u << 1,
        pendingGestureEnd = 1u << 2
    };

    static uint32_t stepFlagsOf (const Entry& entry);
    const Entry* find (clap_id id) const;
    double toPlain (const Entry& entry, float normalised) const;
    float toNormalised (const Entry& entry, double plain) const;
    void markPending (int parameterIndex, uint32_t flags);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    std::function<void()> changeListener;
    std::vector<Entry> entries;
    std::vector<std::pair<clap_id, int>> indexById; // sorted by id
    std::unique_ptr<std::atomic<uint32_t>[]> pending;
    std::atomic<bool> anyPending { false };

    // Per thread, and not thread_local: see ThreadFlag.
    ThreadFlag inHostChange, inProcessCall;

    JUCE_DECLARE_NON_COPYABLE (ClapParameterBridge)
};
