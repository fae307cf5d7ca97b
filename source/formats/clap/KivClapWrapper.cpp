/*
 * Presents a JUCE processor to a CLAP host through the C function table in the plugin struct,
 * whose entries find their wrapper through plugin_data and forward to its methods. The host calls
 * create, then init, which builds the processor and its helpers, then activate, which prepares it
 * for a sample rate and block size. Changes that the processor reports are gathered as bits in
 * mainThreadWork and passed to the host later, in onMainThread. getExtension hands out static
 * tables for ports, parameters, state, editor and the rest, and these lead back to the same
 * instance methods.
 */
#include "formats/clap/KivClapWrapper.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "formats/HostBlocks.h"
#include "formats/clap/ClapEditorHost.h"
#include "formats/clap/ClapMessagePump.h"
#include "formats/clap/ClapParameterBridge.h"
#include "formats/clap/ClapPlayHead.h"
#include "processor/IStateBlockTarget.h"

namespace
{
// A state block bigger than this is not one of ours (embedded samples included).
constexpr uint64_t maxStateBytes = uint64_t { 1 } << 31;

// A host stream that keeps accepting nothing would otherwise hold us forever.
constexpr int maxStalledWrites = 64;

// Taking the array by reference keeps its size known here, so a longer name is cut and still ends
// in a null. The "%s" format keeps a percent sign in a name from being read as a format.
void copyName (const char* name, char (&destination)[kivclap::nameSize])
{
    std::snprintf (destination, sizeof (destination), "%s", name);
}

// The start of JUCE's binary state block (copyXmlToBinary): magic, then the size
// of the text that follows.
bool looksLikeStateBlock (const juce::MemoryBlock& block)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"
    // Eight bytes of header and at least one of text; this also keeps both integer reads below
    // inside the block.
    if (block.getSize() < 9)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    // The sum is made in 64 bits: a stored size of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits
    // and pass. Extra bytes after the text are accepted, a text cut short is not.
    return juce::ByteOrder::littleEndianInt (bytes) == magic
        && (juce::uint64) juce::ByteOrder::littleEndianInt (bytes + 4) + 8 <= (juce::uint64) block.getSize();
}
} // namespace

//==============================================================================
const clap_plugin* KivClapWrapper::create (const clap_host* host)
{
    // These two callbacks are later called without a further test, in hostExtension and
    // requestMainThreadWork, so a host that lacks them gets no instance.
    if (host == nullptr || host->get_extension == nullptr || host->request_callback == nullptr)
        return nullptr;

    // Nothing may unwind into the host's C code.
    try
    {
        auto* wrapper = new KivClapWrapper (host);
        // The host receives a pointer to a member of the wrapper and from then on owns the whole
        // object; it gives it back through plugin.destroy.
        return &wrapper->plugin;
    }
    catch (...)
    {
        return nullptr;
    }
}

KivClapWrapper& KivClapWrapper::from (const clap_plugin* p)
{
    // Works only for a struct filled in by this class's constructor, which stores the wrapper's
    // own address in plugin_data.
    return *static_cast<KivClapWrapper*> (p->plugin_data);
}

// Fills in the table and nothing more; querying the host and building the processor wait for init.
// The lambdas capture nothing, as they must to become plain C function pointers, so the instance
// has to come from their first argument.
KivClapWrapper::KivClapWrapper (const clap_host* h) : host (h)
{
    plugin.desc = &descriptor();
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin* p) { return from (p).init(); };
    // This frees the wrapper and with it the struct that p points to, so p is dead once the call
    // returns.
    plugin.destroy = [] (const clap_plugin* p) { delete &from (p); };
    plugin.activate = [] (const clap_plugin* p, double rate, uint32_t minFrames, uint32_t maxFrames) {
        return from (p).activate (rate, minFrames, maxFrames);
    };
    plugin.deactivate = [] (const clap_plugin* p) { from (p).deactivate(); };
    plugin.start_processing = [] (const clap_plugin* p) { return from (p).startProcessing(); };
    plugin.stop_processing = [] (const clap_plugin* p) { from (p).stopProcessing(); };
    plugin.reset = [] (const clap_plugin* p) { from (p).reset(); };
    // The null test comes before the dereference, so KivClapWrapper::process can take its argument
    // by reference.
    plugin.process = [] (const clap_plugin* p, const clap_process* process) {
        return process != nullptr ? from (p).process (*process) : kivclap::processError;
    };
    plugin.get_extension = [] (const clap_plugin* p, const char* id) { return from (p).getExtension (id); };
    plugin.on_main_thread = [] (const clap_plugin* p) { from (p).onMainThread(); };
}

KivClapWrapper::~KivClapWrapper()
{
    // A host may destroy an instance that is still active; the processor then releases its
    // resources and lets go of the play head before anything is torn down.
    if (isActive)
        deactivate();

    // The editor goes before its processor, the pump before JUCE shuts down.
    editorHost.reset();
    // The bridge holds a reference to the processor, so it too has to go first.
    parameters.reset();

    // The processor is null here when init never ran or failed.
    if (processor != nullptr)
        processor->removeListener (this);

    processor.reset();
    messagePump.reset();
}

const void* KivClapWrapper::hostExtension (const char* id) const
{
    return host->get_extension (host, id);
}

//==============================================================================
bool KivClapWrapper::init()
{
    // A repeated init succeeds without building a second processor. After a failed one the
    // processor is null, so the work below runs again.
    if (processor != nullptr)
        return true;

    // CLAP allows a plugin to ask for host extensions from init onwards, which is why this is not
    // done in the constructor. An extension the host does not offer comes back as null.
    hostParams = static_cast<const clap_host_params*> (hostExtension (kivclap::extParams));
    hostState = static_cast<const clap_host_state*> (hostExtension (kivclap::extState));
    hostLatency = static_cast<const clap_host_latency*> (hostExtension (kivclap::extLatency));
    hostGui = static_cast<const clap_host_gui*> (hostExtension (kivclap::extGui));

    // An extension that lacks a function needed here counts as absent, so later code has only the
    // one pointer to test before calling.
    if (hostParams != nullptr && (hostParams->rescan == nullptr || hostParams->request_flush == nullptr))
        hostParams = nullptr;
    if (hostState != nullptr && hostState->mark_dirty == nullptr)
        hostState = nullptr;
    if (hostLatency != nullptr && hostLatency->changed == nullptr)
        hostLatency = nullptr;

    // Created before the processor and released after it, so the pump is there for the processor's
    // whole life.
    messagePump = std::make_unique<ClapMessagePump> (host);

    // JUCE 7 knows no CLAP wrapper type; the processor does not ask.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    // JUCE reads this type in the AudioProcessor constructor, so it has to be set before
    // createPluginFilter runs.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    // A processor whose construction fails leaves an instance the host may only destroy.
    try
    {
        processor.reset (createPluginFilter());
    }
    catch (...)
    {
        processor.reset();
    }
    // A null result and a caught exception both end here, with parameters, editorHost and playHead
    // still null. That is why the methods the host can reach test those pointers or the processor
    // first.
    if (processor == nullptr)
        return false;

    // Null when the processor does not implement this interface; the pointer does not own
    // anything.
    capabilities = dynamic_cast<clap_juce_extensions::clap_juce_audio_processor_capabilities*> (processor.get());

    processor->enableAllBuses();
    processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    // Added after the bus and precision set-up, so that changes reported by those calls do not
    // come back as work for the host.
    processor->addListener (this);

    // The bridge keeps a reference to the processor, and its callback captures this wrapper, so
    // neither may go away while the bridge lives.
    parameters = std::make_unique<ClapParameterBridge> (*processor,
                                                        [this] { requestParameterFlush(); });
    editorHost = std::make_unique<ClapEditorHost> (*processor, host, hostGui);
    playHead = std::make_unique<ClapPlayHead>();
    // The baseline that onMainThread compares with to decide whether a latency report is news.
    reportedLatency = processor->getLatencySamples();
    return true;
}

bool KivClapWrapper::activate (double newSampleRate, uint32_t, uint32_t maxFrames)
{
    // Writing the rate test as a negation rejects NaN along with zero and negative rates. An
    // instance that is already active has to be deactivated before it can take new settings.
    if (processor == nullptr || isActive || ! (newSampleRate > 0.0) || maxFrames == 0)
        return false;

    sampleRate = newSampleRate;
    // CLAP counts frames in unsigned 32 bits and JUCE in int, so a maximum of 4294967295 is cut to
    // 2147483647. preparedFrames keeps the cut value, the one the processor was actually prepared
    // for.
    const auto blockSize = (int) juce::jmin (maxFrames, (uint32_t) std::numeric_limits<int>::max());

    preparedFrames = (uint32_t) blockSize;
    // Room for MIDI is reserved here, off the audio thread, so that filling the buffers up to this
    // capacity needs no allocation later. Clearing them drops events left from an earlier
    // activation but keeps the storage.
    pendingMidi.ensureSize ((size_t) kivformats::midiCapacityBytes);
    blockMidi.ensureSize ((size_t) kivformats::midiCapacityBytes);
    pendingMidi.clear();
    blockMidi.clear();

    // The play head gets its rate and is attached before prepareToPlay, so a processor that asks
    // for it there finds it ready.
    playHead->reset (sampleRate);
    processor->setPlayHead (playHead.get());
    // Sets what getSampleRate and getBlockSize return, so that code inside prepareToPlay already
    // sees the new values.
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    isActive = true;
    return true;
}

void KivClapWrapper::deactivate()
{
    // Makes a second call harmless: releaseResources runs once for each successful activate. The
    // destructor uses this method too.
    if (! isActive)
        return;

    processor->releaseResources();
    processor->setPlayHead (nullptr);
    isActive = false;
}

bool KivClapWrapper::startProcessing()
{
    // Processing can start only between activate and deactivate, when the processor has been
    // prepared.
    if (! isActive)
        return false;

    isProcessing = true;
    return true;
}

void KivClapWrapper::stopProcessing()
{
    isProcessing = false;
}

void KivClapWrapper::reset()
{
    if (processor != nullptr)
        processor->reset();
}

//==============================================================================
void KivClapWrapper::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // JUCE may call this from different threads, while rescans and dirty marks belong to the
    // host's main thread. So the changes are only noted here as bits, and one call may set several
    // of them.
    uint32_t work = 0;
    if (details.nonParameterStateChanged)
        work |= markStateDirty;
    if (details.parameterInfoChanged)
        work |= rescanParameterInfo;
    if (details.programChanged)
        work |= rescanParameterValues;
    if (details.latencyChanged)
        work |= reportLatency;

    // Details that match none of the cases above do not wake the host.
    if (work != 0)
        requestMainThreadWork (work);
}

void KivClapWrapper::requestParameterFlush()
{
    // Any thread but the audio thread, which never calls this: changes made
    // inside process() go out with that block's events.
    if (hostParams != nullptr)
        hostParams->request_flush (host);
}

void KivClapWrapper::requestMainThreadWork (uint32_t flags)
{
    // The bits are stored before the callback is requested, so the callback that answers finds
    // them. Requests made before it runs merge into one set of bits.
    mainThreadWork.fetch_or (flags);
    host->request_callback (host);
}

void KivClapWrapper::onMainThread()
{
    // A callback carries no reason, so the pump gets its turn each time, whoever asked for it.
    if (messagePump != nullptr)
        messagePump->handleMainThreadCallback();

    // Reading and clearing in one atomic step means that a bit set while the work below runs stays
    // for the next callback instead of being lost.
    const auto work = mainThreadWork.exchange (0);

    if ((work & markStateDirty) != 0 && hostState != nullptr)
        hostState->mark_dirty (host);

    if (hostParams != nullptr)
    {
        // Both kinds of change go out in a single call: a program change together with new
        // parameter information asks for values, texts and info at once.
        uint32_t rescan = 0;
        if ((work & rescanParameterValues) != 0)
            rescan |= kivclap::paramRescanValues | kivclap::paramRescanText;
        if ((work & rescanParameterInfo) != 0)
            rescan |= kivclap::paramRescanText | kivclap::paramRescanInfo;
        if (rescan != 0)
            hostParams->rescan (host, rescan);
    }

    if ((work & reportLatency) != 0 && processor != nullptr)
    {
        const auto latency = processor->getLatencySamples();
        // JUCE can report a latency change although the number is the same as before; comparing
        // avoids restarting the host for nothing.
        if (latency != reportedLatency)
        {
            reportedLatency = latency;
            // CLAP lets the latency change only while deactivated.
            if (isActive)
                host->request_restart (host);
            else if (hostLatency != nullptr)
                hostLatency->changed (host);
        }
    }
}

//==============================================================================
uint32_t KivClapWrapper::audioPortCount (bool) const
{
    // One port in each direction, which is why audioPortInfo accepts index 0 alone.
    return 1;
}

bool KivClapWrapper::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info& info) const
{
    if (index != 0 || processor == nullptr)
        return false;

    const auto* bus = processor->getBus (isInput, 0);
    // Clears the host's struct first, so that no field keeps whatever was in that memory.
    std::memset (&info, 0, sizeof (info));
    // The input is id 0 and the output id 1, and in_place_pair below names the opposite one, so
    // these numbers have to change together.
    info.id = isInput ? 0 : 1;
    // A processor without a bus in this direction still gets a port, under a fixed name.
    copyName (bus != nullptr ? bus->getName().toRawUTF8() : (isInput ? "Input" : "Output"), info.name);
    info.flags = kivclap::audioPortIsMain;
    info.channel_count = 2;
    info.port_type = kivclap::portStereo;
    // The processor adds its sound to the input, so one buffer can serve both.
    info.in_place_pair = isInput ? 1 : 0;
    return true;
}

uint32_t KivClapWrapper::notePortCount (bool isInput) const
{
    return isInput ? 1 : 0;
}

bool KivClapWrapper::notePortInfo (uint32_t index, bool isInput, clap_note_port_info& info) const
{
    // Notes only come in, matching the count of 0 that notePortCount gives for outputs.
    if (index != 0 || ! isInput)
        return false;

    std::memset (&info, 0, sizeof (info));
    info.id = 0;
    // The supported dialects are a set of bits; the preferred one must be a single dialect out of
    // that set.
    info.supported_dialects = kivclap::noteDialectClap | kivclap::noteDialectMidi | kivclap::noteDialectMidiMpe;
    info.preferred_dialect = kivclap::noteDialectClap;
    copyName ("Notes", info.name);
    return true;
}

void KivClapWrapper::flushParameters (const clap_input_events* in, const clap_output_events* out)
{
    if (parameters == nullptr)
        return;

    // The host's values are applied first, then the processor's own pending changes are written.
    // Their time is 0 because a flush has no block in which to place them.
    applyParameterEvents (in);
    parameters->writeChanges (out, 0);
}

uint32_t KivClapWrapper::latencySamples() const
{
    // Cutting at 0 comes before the cast, since a latency of -1 would otherwise turn into
    // 4294967295.
    return processor != nullptr ? (uint32_t) juce::jmax (0, processor->getLatencySamples()) : 0;
}

uint32_t KivClapWrapper::tailSamples() const
{
    if (processor == nullptr)
        return 0;

    const auto seconds = processor->getTailLengthSeconds();
    // The host may ask for the tail before a usable rate is known; 44100 then stands in for it.
    const auto rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    // The negated test also sends NaN to 0. An endless tail passes and is caught by the limit
    // below, before the cast to an integer.
    if (! (seconds > 0.0))
        return 0;
    // CLAP reads INT32_MAX and above as an endless tail.
    if (seconds * rate >= (double) std::numeric_limits<int32_t>::max())
        return (uint32_t) std::numeric_limits<int32_t>::max();
    // Rounded up so that a last partial sample counts: 0.1001 s at 44100 Hz is 4414.41 samples,
    // reported as 4415.
    return (uint32_t) std::ceil (seconds * rate);
}

//==============================================================================
bool KivClapWrapper::saveState (const clap_ostream& stream)
{
    if (processor == nullptr || stream.write == nullptr)
        return false;

    juce::MemoryBlock block;
    processor->getStateInformation (block);

    const auto* data = static_cast<const char*> (block.getData());
    uint64_t written = 0;
    int stalled = 0;

    // A stream may take fewer bytes than it is offered, so the rest is offered again until the
    // block is through. An empty block writes nothing and counts as saved.
    while (written < block.getSize())
    {
        const auto result = stream.write (&stream, data + written, block.getSize() - written);
        // A negative result is a stream error. A count above what was offered would carry written
        // past the end and make the remaining size wrap round.
        if (result < 0 || (uint64_t) result > block.getSize() - written)
            return false;

        if (result == 0)
        {
            // With a limit of 64, the 65th empty write in a row gives up.
            if (++stalled > maxStalledWrites)
                return false;
            continue;
        }

        // Only empty writes in a row count, so a slow stream that still moves forward is not cut
        // off.
        stalled = 0;
        written += (uint64_t) result;
    }
    return true;
}

bool KivClapWrapper::loadState (const clap_istream& stream)
{
    if (processor == nullptr || parameters == nullptr || stream.read == nullptr)
        return false;

    // The whole stream is collected before the processor is touched, so a read error halfway
    // leaves the running state alone.
    juce::MemoryBlock block;
    char chunk[16384];

    for (;;)
    {
        const auto result = stream.read (&stream, chunk, sizeof (chunk));
        // A count larger than the buffer would make the append below read past its end.
        if (result < 0 || (uint64_t) result > sizeof (chunk))
            return false;
        // Zero marks the end of the stream; short reads before it are normal. A block of 40000
        // bytes takes at least three reads, for example 16384, 16384 and 7232.
        if (result == 0)
            break;
        // Tested before the append, so the block does not grow past the limit even for a moment.
        if ((uint64_t) block.getSize() + (uint64_t) result > maxStateBytes)
            return false;
        block.append (chunk, (size_t) result);
    }

    // Something that is not a state block leaves the instance as it was.
    if (! looksLikeStateBlock (block))
        return false;

    // A block the processor refuses (not its XML, broken UTF-8) changed
    // nothing: the host is told so rather than believing the project loaded.
    bool accepted = true;
    {
        // Lives to the end of this inner block, so value changes made on this thread by the
        // restore are not queued as events for the host. The rescan further down tells the host
        // about them instead.
        const ClapParameterBridge::ScopedHostChange loading (*parameters);
        // This interface can say that it refused the block. JUCE's setStateInformation returns
        // nothing, so on that path accepted stays true.
        if (auto* target = dynamic_cast<IStateBlockTarget*> (processor.get()))
            accepted = target->restoreStateBlock (block.getData(), (int) block.getSize());
        else
            processor->setStateInformation (block.getData(), (int) block.getSize());
    }
    if (! accepted)
        return false;

    // The values changed without events: CLAP wants the host to read them again.
    if (hostParams != nullptr)
        hostParams->rescan (host, kivclap::paramRescanValues | kivclap::paramRescanText);
    return true;
}

//==============================================================================
const void* KivClapWrapper::getExtension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    // These tables are static, shared by all instances and valid after getExtension returns, so a
    // host may keep the pointers. They hold no instance data; each function finds its wrapper
    // through p. Entries are matched by position, so their order has to follow the struct in the
    // ABI header.
    static const clap_plugin_audio_ports audioPorts {
        [] (const clap_plugin* p, bool isInput) { return from (p).audioPortCount (isInput); },
        [] (const clap_plugin* p, uint32_t index, bool isInput, clap_audio_port_info* info) {
            return info != nullptr && from (p).audioPortInfo (index, isInput, *info);
        }
    };

    static const clap_plugin_note_ports notePorts {
        [] (const clap_plugin* p, bool isInput) { return from (p).notePortCount (isInput); },
        [] (const clap_plugin* p, uint32_t index, bool isInput, clap_note_port_info* info) {
            return info != nullptr && from (p).notePortInfo (index, isInput, *info);
        }
    };

    // Before a successful init there is no bridge: the host then sees a count of 0 and a false
    // from each query instead of a null access.
    static const clap_plugin_params params {
        [] (const clap_plugin* p) {
            auto& wrapper = from (p);
            return wrapper.parameters != nullptr ? wrapper.parameters->count() : 0u;
        },
        [] (const clap_plugin* p, uint32_t index, clap_param_info* info) {
            auto& wrapper = from (p);
            return info != nullptr && wrapper.parameters != nullptr && wrapper.parameters->getInfo (index, *info);
        },
        [] (const clap_plugin* p, clap_id paramId, double* value) {
            auto& wrapper = from (p);
            return value != nullptr && wrapper.parameters != nullptr && wrapper.parameters->getValue (paramId, *value);
        },
        [] (const clap_plugin* p, clap_id paramId, double value, char* buffer, uint32_t capacity) {
            auto& wrapper = from (p);
            return wrapper.parameters != nullptr && wrapper.parameters->valueToText (paramId, value, buffer, capacity);
        },
        [] (const clap_plugin* p, clap_id paramId, const char* text, double* value) {
            auto& wrapper = from (p);
            return value != nullptr && wrapper.parameters != nullptr
                && wrapper.parameters->textToValue (paramId, text, *value);
        },
        [] (const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
            from (p).flushParameters (in, out);
        }
    };

    static const clap_plugin_state state {
        [] (const clap_plugin* p, const clap_ostream* stream) {
            return stream != nullptr && from (p).saveState (*stream);
        },
        [] (const clap_plugin* p, const clap_istream* stream) {
            return stream != nullptr && from (p).loadState (*stream);
        }
    };

    static const clap_plugin_latency latency { [] (const clap_plugin* p) { return from (p).latencySamples(); } };

    static const clap_plugin_tail tail { [] (const clap_plugin* p) { return from (p).tailSamples(); } };

    // The first entry answers whether the plugin must run in real time; false lets the host render
    // offline. Modes other than the two known ones are refused and leave the processor's setting
    // unchanged.
    static const clap_plugin_render render {
        [] (const clap_plugin*) { return false; },
        [] (const clap_plugin* p, int32_t mode) {
            auto& wrapper = from (p);
            if (wrapper.processor == nullptr || (mode != kivclap::renderRealtime && mode != kivclap::renderOffline))
                return false;
            wrapper.processor->setNonRealtime (mode == kivclap::renderOffline);
            return true;
        }
    };

    // Calls go to editorHost, and without one those that return a value answer false. Setting a
    // scale or a transient window is declined, and a suggested title is ignored.
    static const clap_plugin_gui gui {
        [] (const clap_plugin* p, const char* api, bool isFloating) {
            auto& wrapper = from (p);
            return wrapper.editorHost != nullptr && wrapper.editorHost->isApiSupported (api, isFloating);
        },
        [] (const clap_plugin* p, const char** api, bool* isFloating) {
            auto& wrapper = from (p);
            return wrapper.editorHost != nullptr && wrapper.editorHost->getPreferredApi (api, isFloating);
        },
        [] (const clap_plugin* p, const char* api, bool isFloating) {
            auto& wrapper = from (p);
            return wrapper.editorHost != nullptr && wrapper.editorHost->create (api, isFloating);
        },
        [] (const clap_plugin* p) {
            auto& wrapper = from (p);
            if (wrapper.editorHost != nullptr)
                wrapper.editorHost->destroy();
        },
        [] (const clap_plugin*, double) { return false; },
        [] (const clap_plugin* p, uint32_t* width, uint32_t* height) {
            auto& wrapper = from (p);
            return wrapper.editorHost != nullptr && wrapper.editorHost->getSize (width, height);
        },
        [] (const clap_plugin* p) {
            auto& wrapper = from (p);
            return wrapper.editorHost != nullptr && wrapper.editorHost->canResize();
        },
        [] (const clap_plugin* p, clap_gui_resize_hints* hints) {
            auto& wrapper = from (p);
            return wrapper.editorHost != nullptr && wrapper.editorHost->getResizeHints (hints);
        },
        [] (const clap_plugin* p, uint32_t* width, uint32_t* height) {
            auto& wrapper = from (p);
            return wrapper.editorHost != nullptr && wrapper.editorHost->adjustSize (width, height);
        },
        [] (const clap_plugin* p, uint32_t width, uint32_t height) {
            auto& wrapper = from (p);
            return wrapper.editorHost != nullptr && wrapper.editorHost->setSize (width, height);
        },
        [] (const clap_plugin* p, const clap_window* window) {
            auto& wrapper = from (p);
            return wrapper.editorHost != nullptr && wrapper.editorHost->setParent (window);
        },
        [] (const clap_plugin*, const clap_window*) { return false; },
        [] (const clap_plugin*, const char*) {},
        [] (const clap_plugin* p) {
            auto& wrapper = from (p);
            return wrapper.editorHost != nullptr && wrapper.editorHost->show();
        },
        [] (const clap_plugin* p) {
            auto& wrapper = from (p);
            return wrapper.editorHost != nullptr && wrapper.editorHost->hide();
        }
    };

    // The event flags are dropped; the pump learns only which descriptor was reported.
    static const clap_plugin_posix_fd_support fdSupport {
        [] (const clap_plugin* p, int fd, uint32_t) {
            auto& wrapper = from (p);
            if (wrapper.messagePump != nullptr)
                wrapper.messagePump->handleFd (fd);
        }
    };

    static const clap_plugin_timer_support timerSupport {
        [] (const clap_plugin* p, clap_id timerId) {
            auto& wrapper = from (p);
            if (wrapper.messagePump != nullptr)
                wrapper.messagePump->handleTimer (timerId);
        }
    };

    // Compares the text, not the pointer, because the host passes its own copy of the id.
    const auto is = [id] (const char* extension) { return std::strcmp (id, extension) == 0; };

    if (is (kivclap::extAudioPorts))
        return &audioPorts;
    if (is (kivclap::extNotePorts))
        return &notePorts;
    if (is (kivclap::extParams))
        return &params;
    if (is (kivclap::extState))
        return &state;
    if (is (kivclap::extLatency))
        return &latency;
    if (is (kivclap::extTail))
        return &tail;
    if (is (kivclap::extRender))
        return &render;
    // Before init there is no processor to ask, so the editor table is offered; afterwards
    // hasEditor decides.
    if (is (kivclap::extGui))
        return processor == nullptr || processor->hasEditor() ? &gui : nullptr;
    if (is (kivclap::extPosixFdSupport))
        return &fdSupport;
    if (is (kivclap::extTimerSupport))
        return &timerSupport;
    // Null is CLAP's answer for an extension the plugin does not support.
    return nullptr;
}
