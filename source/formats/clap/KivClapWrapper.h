#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

#include "formats/clap/ClapAbi.h"

class ClapEditorHost;
class ClapMessagePump;
class ClapParameterBridge;
class ClapPlayHead;

/** One CLAP plug-in instance: the clap_plugin a host holds, over the processor
    that createPluginFilter makes.

    The host's main thread is JUCE's message thread. The wrapper initialises
    JUCE when it is created (create_plugin runs on the main thread) and
    releases it when destroyed, the last instance shutting JUCE down; a
    ClapMessagePump keeps JUCE's messages flowing on that thread.

    Audio: process() copies the input to the output (the processor adds its
    sound to the input), turns note and MIDI events into a MIDI buffer at their
    sample offsets, and renders the block through processBlock. Parameter value
    events and the events the processor takes directly (its CLAP capabilities:
    note expressions) split the block, so they apply exactly at their sample
    and after the notes that come before them. Transport information reaches
    the processor through its play head. The processor's callback lock is held
    around each rendered slice and each direct event, never while a parameter
    value is applied (the lock order of ARCHITECTURE.md).

    Extensions: audio ports, note ports, params, state, latency, tail, render,
    GUI (X11, embedded), posix-fd-support and timer-support (for the message
    pump).

    Thread contract: CLAP's. init, destroy, activate, deactivate, the port,
    state, GUI and parameter-info calls and on_main_thread on the main thread;
    start_processing, stop_processing, reset and process on the audio thread;
    params.flush on the audio thread while active, else on the main thread.
*/
class KivClapWrapper : private juce::AudioProcessorListener
{
public:
    /** A new instance for the host, or null. Main thread. */
    static const clap_plugin* create (const clap_host* host);

    static const clap_plugin_descriptor& descriptor();

private:
    explicit KivClapWrapper (const clap_host* host);
    ~KivClapWrapper() override;

    static KivClapWrapper& from (const clap_plugin* plugin);

    // clap_plugin
    bool init();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    int32_t process (const clap_process& process);
    const void* getExtension (const char* id) const;
    void onMainThread();

    // process() helpers, audio thread
    void handleInputEvents (const clap_input_events* events, uint32_t numFrames);
    void handleEvent (const clap_event_header& header, uint32_t time);
    void handleDirectEvent (const clap_event_header& header, uint32_t time);
    void queueMidi (const void* data, int numBytes, uint32_t time);
    void queueNoteEvent (const clap_event_note& note, bool isNoteOn, uint32_t time);
    void renderUpTo (uint32_t end);
    void renderSlice (uint32_t end);
    void renderSpan (uint32_t end);
    void applyParameterEvents (const clap_input_events* events);

    // extensions
    uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info& info) const;
    uint32_t notePortCount (bool isInput) const;
    bool notePortInfo (uint32_t index, bool isInput, clap_note_port_info& info) const;
    void flushParameters (const clap_input_events* in, const clap_output_events* out);
    bool saveState (const clap_ostream& stream);
    bool loadState (const clap_istream& stream);
    uint32_t latencySamples() const;
    uint32_t tailSamples() const;

    // juce::AudioProcessorListener: only the non-parameter notices; the
    // parameter bridge listens for the parameters.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

    void requestMainThreadWork (uint32_t flags);
    void requestParameterFlush();
    const void* hostExtension (const char* id) const;

    enum MainThreadWork : uint32_t
    {
        markStateDirty = 1u << 0,
        rescanParameterValues = 1u << 1,
        rescanParameterInfo = 1u << 2,
        reportLatency = 1u << 3
    };

    // JUCE lives at least as long as everything below.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    clap_plugin plugin {};
    const clap_host* host = nullptr;
    const clap_host_params* hostParams = nullptr;
    const clap_host_state* hostState = nullptr;
    const clap_host_latency* hostLatency = nullptr;
    const clap_host_gui* hostGui = nullptr;

    std::unique_ptr<juce::AudioProcessor> processor;
    clap_juce_extensions::clap_juce_audio_processor_capabilities* capabilities = nullptr;
    std::unique_ptr<ClapParameterBridge> parameters;
    std::unique_ptr<ClapMessagePump> messagePump;
    std::unique_ptr<ClapEditorHost> editorHost;
    std::unique_ptr<ClapPlayHead> playHead;

    // Room for the MIDI of one host block (formats/HostBlocks.h); events beyond
    // it are dropped rather than letting the audio thread allocate.
    juce::MidiBuffer pendingMidi; // absolute sample positions within the host block
    juce::MidiBuffer blockMidi;   // the slice being rendered, positions relative to it

    // The block process() is working through (audio thread). A direct event
    // that follows MIDI of the same sample waits until that sample is
    // rendered: a note expression belongs to the note that starts with it.
    struct DeferredEvent
    {
        const clap_event_header* header;
        uint32_t afterSample;
    };
    static constexpr int maxDeferredEvents = 256;
    float* blockOutputs[2] {};
    bool blockCanRender = false;
    uint32_t renderedUpTo = 0;
    uint32_t preparedFrames = 1; // the longest slice: activate()'s maxFrames
    int64_t lastQueuedMidiTime = -1;
    DeferredEvent deferredEvents[maxDeferredEvents] {};
    int numDeferredEvents = 0;
    int nextDeferredEvent = 0;
    double sampleRate = 0.0;
    bool isActive = false;
    std::atomic<bool> isProcessing { false };
    std::atomic<uint32_t> mainThreadWork { 0 };
    int reportedLatency = 0;

    JUCE_DECLARE_NON_COPYABLE (KivClapWrapper)
};
