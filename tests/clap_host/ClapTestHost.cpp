/*
 * Plays the host side of the CLAP plug-in interface, so that tests can load a plug-in, drive it
 * and measure what it sounds like. ClapLibrary opens the module and finds its factory, from which
 * PluginInstance creates the first plug-in and runs it through activate, process and deactivate.
 * TestHost supplies the callbacks the plug-in makes; they mostly count or record what was asked,
 * together with calls made on the wrong thread, for tests to read afterwards. Callbacks, timers
 * and descriptors reach the plug-in only while runMainLoop runs, and start, stop and process calls
 * go through the host's audio thread. Events travel through InputEvents and OutputEvents, and the
 * functions at the end judge the rendered samples.
 */
#include "ClapTestHost.h"

#include <dlfcn.h>
#include <poll.h>

#ifdef _WIN32
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kivclaphost
{
namespace
{
// Relies on host_data, which the TestHost constructor points at the object itself. The host
// therefore has to stay at one address for as long as a plug-in holds its clap_host.
TestHost& hostOf (const clap_host* host)
{
    return *static_cast<TestHost*> (host->host_data);
}

const InputEvents& inputOf (const clap_input_events* list)
{
    return *static_cast<const InputEvents*> (list->ctx);
}
} // namespace

std::string pluginPath()
{
    // The environment variable wins over the path built in at compile time, so the same test
    // program can be run against another build of the plug-in. A variable set to an empty text
    // still counts as set.
    if (const auto* path = std::getenv ("KIV_CLAP_PLUGIN"))
        return path;
    return KIV_CLAP_PLUGIN_PATH;
}

//==============================================================================
ClapLibrary::ClapLibrary (const std::string& path)
{
    // RTLD_NOW makes a missing symbol fail here, with a message, instead of at some later call.
    // RTLD_LOCAL keeps the plug-in's symbols from being used to resolve those of libraries loaded
    // later.
    handle = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = std::string ("dlopen failed: ") + ::dlerror();
        return;
    }

    entry = static_cast<const clap_plugin_entry*> (::dlsym (handle, "clap_entry"));
    if (entry == nullptr)
    {
        error = "no clap_entry";
        return;
    }

    // Checked before init, so that nothing is called through an entry with a pre-1.0 layout.
    if (entry->clap_version.major < 1)
    {
        error = "incompatible CLAP version";
        return;
    }

    if (! entry->init (path.c_str()))
    {
        error = "clap_entry.init failed";
        return;
    }
    // Set only once init has succeeded, because the destructor uses it to decide whether deinit is
    // due. An entry whose init failed gets no deinit, yet its library is still closed.
    initialised = true;

    factory = static_cast<const clap_plugin_factory*> (entry->get_factory (kivclap::pluginFactoryId));
    if (factory == nullptr)
        error = "no plug-in factory";
}

ClapLibrary::~ClapLibrary()
{
    // deinit has to come before dlclose, since the entry and its code live inside the library
    // being unloaded.
    if (initialised)
        entry->deinit();
    if (handle != nullptr)
        ::dlclose (handle);
}

//==============================================================================
TestHost::TestHost (LoopSupport loopSupport) : support (loopSupport), mainThread (std::this_thread::get_id())
{
    // The thread that constructs the host becomes its main thread; the callbacks below are checked
    // against it. Each one is a lambda without captures, as a C function pointer requires, and
    // finds its object through hostOf.
    host.clap_version = { kivclap::versionMajor, kivclap::versionMinor, kivclap::versionRevision };
    host.host_data = this;
    host.name = "Kiv CLAP test host";
    host.vendor = "Kiv-Quorsonic";
    host.url = "";
    host.version = "1.0";

    // The returned pointers refer to members of this host, so they are valid only as long as it
    // lives. An unknown id gives null, which tells the plug-in to do without that extension.
    host.get_extension = [] (const clap_host* h, const char* id) -> const void* {
        auto& self = hostOf (h);
        const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

        if (is (kivclap::extParams))
            return &self.params;
        if (is (kivclap::extState))
            return &self.state;
        if (is (kivclap::extLog))
            return &self.log;
        if (is (kivclap::extThreadCheck))
            return &self.threadCheck;
        if (is (kivclap::extGui))
            return &self.gui;
        if (is (kivclap::extLatency))
            return &self.latency;
        // The loop support picks what the plug-in may lean on: fileDescriptors offers descriptors
        // and timers, callbacksOnly offers neither, and any other value offers timers alone. That
        // lets tests check how a plug-in copes with a poorer host.
        if (is (kivclap::extPosixFdSupport) && self.support == LoopSupport::fileDescriptors)
            return &self.fdSupport;
        if (is (kivclap::extTimerSupport) && self.support != LoopSupport::callbacksOnly)
            return &self.timerSupport;
        return nullptr;
    };
    host.request_restart = [] (const clap_host* h) { ++hostOf (h).restartRequests; };
    host.request_process = [] (const clap_host*) {};
    // Only notes the request. The call to on_main_thread follows in runMainLoop, because CLAP lets
    // a plug-in ask from any thread but wants the answer on the main one.
    host.request_callback = [] (const clap_host* h) {
        auto& self = hostOf (h);
        ++self.callbackRequests;
        self.callbackPending = true;
    };

    params.rescan = [] (const clap_host* h, uint32_t flags) {
        auto& self = hostOf (h);
        self.checkMainThread ("params.rescan");
        self.rescans.push_back (flags);
    };
    params.clear = [] (const clap_host* h, clap_id, uint32_t) { hostOf (h).checkMainThread ("params.clear"); };
    // CLAP forbids this request on the audio thread, so such a call is recorded as a violation.
    // The flush itself is not carried out, only counted; a test has to call flush or process for
    // the values to move.
    params.request_flush = [] (const clap_host* h) {
        auto& self = hostOf (h);
        if (std::this_thread::get_id() == self.audioThread.getId())
            self.wrongThreadCalls.push_back ("params.request_flush on the audio thread");
        ++self.flushRequests;
    };

    state.mark_dirty = [] (const clap_host* h) {
        auto& self = hostOf (h);
        self.checkMainThread ("state.mark_dirty");
        ++self.dirtyMarks;
    };

    log.log = [] (const clap_host* h, int32_t, const char* message) {
        hostOf (h).logMessages.emplace_back (message != nullptr ? message : "");
    };

    threadCheck.is_main_thread = [] (const clap_host* h) { return hostOf (h).isMainThread(); };
    threadCheck.is_audio_thread = [] (const clap_host* h) {
        return std::this_thread::get_id() == hostOf (h).audioThread.getId();
    };

    fdSupport.register_fd = [] (const clap_host* h, int fd, uint32_t flags) {
        auto& self = hostOf (h);
        self.checkMainThread ("register_fd");
        // A descriptor can be registered once; a second attempt is refused and leaves the first
        // flags as they are. Changing the flags is the job of modify_fd, which in turn refuses a
        // descriptor it does not know.
        if (self.descriptors.count (fd) != 0)
            return false;
        self.descriptors[fd] = flags;
        ++self.descriptorsEverRegistered;
        return true;
    };
    fdSupport.modify_fd = [] (const clap_host* h, int fd, uint32_t flags) {
        auto& self = hostOf (h);
        self.checkMainThread ("modify_fd");
        if (self.descriptors.count (fd) == 0)
            return false;
        self.descriptors[fd] = flags;
        return true;
    };
    fdSupport.unregister_fd = [] (const clap_host* h, int fd) {
        auto& self = hostOf (h);
        self.checkMainThread ("unregister_fd");
        return self.descriptors.erase (fd) == 1;
    };

    timerSupport.register_timer = [] (const clap_host* h, uint32_t period, clap_id* timerId) {
        auto& self = hostOf (h);
        self.checkMainThread ("register_timer");
        if (timerId == nullptr)
            return false;
        *timerId = self.nextTimerId++;
        // A period of 0 is raised to 1 ms, so that the next due time always lies after the current
        // one. The period is kept in timers and the due time in timerDue under the same id, and
        // both entries must be added and erased together.
        self.timers[*timerId] = std::max (1u, period);
        // Due at once: the first tick can come on the next pass of runMainLoop, and the period
        // counts from there.
        self.timerDue[*timerId] = std::chrono::steady_clock::now();
        ++self.timersEverRegistered;
        return true;
    };
    timerSupport.unregister_timer = [] (const clap_host* h, clap_id timerId) {
        auto& self = hostOf (h);
        self.checkMainThread ("unregister_timer");
        self.timerDue.erase (timerId);
        return self.timers.erase (timerId) == 1;
    };

    gui.resize_hints_changed = [] (const clap_host*) {};
    // Agrees to every size and keeps the request in order, so a test can compare the sizes asked
    // for. No window is resized here.
    gui.request_resize = [] (const clap_host* h, uint32_t width, uint32_t height) {
        hostOf (h).resizeRequests.emplace_back (width, height);
        return true;
    };
    gui.request_show = [] (const clap_host*) { return true; };
    gui.request_hide = [] (const clap_host*) { return true; };
    gui.closed = [] (const clap_host*, bool) {};

    latency.changed = [] (const clap_host* h) { hostOf (h).checkMainThread ("latency.changed"); };
}

// Records the offence instead of stopping, so the plug-in carries on and the test can look at
// wrongThreadCalls at the end.
void TestHost::checkMainThread (const char* what)
{
    if (! isMainThread())
        wrongThreadCalls.emplace_back (std::string (what) + " off the main thread");
}

// Each pass delivers a pending callback, then at most one due timer, then the descriptors that are
// ready, until the time is up. Call it on the main thread, because the plug-in is called directly
// from here. The deadline is tested after callbacks and timers, so a run of 0 ms still delivers
// one pending callback and one due timer, but polls no descriptor.
void TestHost::runMainLoop (int milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (milliseconds);

    const auto* fdExtension = plugin != nullptr ? static_cast<const clap_plugin_posix_fd_support*> (
                                  plugin->get_extension (plugin, kivclap::extPosixFdSupport))
                                                : nullptr;
    const auto* timerExtension = plugin != nullptr ? static_cast<const clap_plugin_timer_support*> (
                                     plugin->get_extension (plugin, kivclap::extTimerSupport))
                                                   : nullptr;

    for (;;)
    {
        // The flag is cleared before the plug-in is called. A request made from inside
        // on_main_thread thus sets it again and is served on the next pass; clearing it afterwards
        // would lose that request.
        if (callbackPending.exchange (false) && plugin != nullptr)
        {
            ++mainThreadCallbacksDelivered;
            plugin->on_main_thread (plugin);
        }

        const auto now = Clock::now();
        for (auto& [timerId, due] : timerDue)
        {
            if (now < due || timerExtension == nullptr)
                continue;
            // Set before on_timer, since the plug-in may unregister this very timer there and
            // leave the reference dangling. The next tick counts from now and missed ones are not
            // made up: a 30 ms timer due at 100 and seen at 104 is next due at 134.
            due = now + std::chrono::milliseconds (timers[timerId]);
            ++timerCallbacksDelivered;
            timerExtension->on_timer (plugin, timerId);
            break; // the plug-in may have changed the timer list
        }

        if (now >= deadline)
            return;

        // Built anew on each pass, because the callbacks above and below may register, modify or
        // remove descriptors.
        std::vector<pollfd> polled;
        for (const auto& [fd, flags] : descriptors)
            polled.push_back ({ fd, (short) (((flags & kivclap::posixFdRead) != 0 ? POLLIN : 0)
                                             | ((flags & kivclap::posixFdWrite) != 0 ? POLLOUT : 0)),
                                0 });

        // Waits are capped at 5 ms so that new callback requests and timers are noticed soon. With
        // 20 ms left the wait is 5, with 3 ms left it is 3, and with less than one it rounds down
        // to 0, which the sleeping branch raises to 1 to avoid spinning.
        const auto wait = (int) std::min<long long> (
            5, std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now).count());
        if (polled.empty())
        {
#ifdef _WIN32
            // A Windows plug-in's JUCE messages wait in this thread's message
            // queue, which a host's main loop drains.
            const auto until = Clock::now() + std::chrono::milliseconds (std::max (wait, 1));
            while (Clock::now() < until)
            {
                MSG message;
                // Empties the queue before waiting again. The wait after it ends when new input
                // arrives or after 1 ms, so the time limit of the outer loop is still checked
                // regularly.
                while (::PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
                {
                    ::TranslateMessage (&message);
                    ::DispatchMessageW (&message);
                }
                ::MsgWaitForMultipleObjects (0, nullptr, FALSE, 1, QS_ALLINPUT);
            }
#else
            std::this_thread::sleep_for (std::chrono::milliseconds (std::max (wait, 1)));
#endif
            continue;
        }

        if (::poll (polled.data(), (nfds_t) polled.size(), std::max (wait, 0)) <= 0)
            continue;

        for (const auto& entry : polled)
        {
            // An earlier on_fd in this same loop may have unregistered a later descriptor, so each
            // one is looked up again before its result is passed on.
            if (entry.revents == 0 || fdExtension == nullptr || descriptors.count (entry.fd) == 0)
                continue;

            uint32_t flags = 0;
            if ((entry.revents & POLLIN) != 0)
                flags |= kivclap::posixFdRead;
            if ((entry.revents & POLLOUT) != 0)
                flags |= kivclap::posixFdWrite;
            // poll reports errors and hang-ups even when they were not asked for, so they can
            // arrive for a descriptor registered for reading or writing only.
            if ((entry.revents & (POLLERR | POLLHUP)) != 0)
                flags |= kivclap::posixFdError;

            ++fdCallbacksDelivered;
            fdExtension->on_fd (plugin, entry.fd, flags);
        }
    }
}

//==============================================================================
InputEvents::InputEvents()
{
    // The C list carries the address of this object, so the list must not be used after the object
    // has moved or gone.
    list.ctx = this;
    list.size = [] (const clap_input_events* l) { return (uint32_t) inputOf (l).storage.size(); };
    list.get = [] (const clap_input_events* l, uint32_t index) -> const clap_event_header* {
        // The pointer leads straight into the stored bytes and holds until the storage changes, so
        // add no events while the plug-in is processing. An index past the end gives null.
        const auto& self = inputOf (l);
        if (index >= self.storage.size())
            return nullptr;
        return reinterpret_cast<const clap_event_header*> (self.storage[index].data());
    };
}

OutputEvents::OutputEvents (size_t maximum) : capacity (maximum)
{
    list.ctx = this;
    // Copies the whole event, event->size bytes, because the plug-in may reuse its memory once
    // try_push returns. When capacity is reached the event is refused with false, so a small
    // capacity tests a full queue: with 2, the third push fails.
    list.try_push = [] (const clap_output_events* l, const clap_event_header* event) {
        auto& self = *static_cast<OutputEvents*> (l->ctx);
        if (event == nullptr || self.events.size() >= self.capacity)
            return false;
        const auto* bytes = reinterpret_cast<const uint8_t*> (event);
        self.events.emplace_back (bytes, bytes + event->size);
        return true;
    };
}

std::vector<clap_event_param_value> OutputEvents::parameterValues() const
{
    std::vector<clap_event_param_value> values;
    for (const auto& bytes : events)
    {
        const auto* header = reinterpret_cast<const clap_event_header*> (bytes.data());
        // The type means something only within its event space, so both are compared. The size
        // check ensures memcpy does not read past an event that is shorter than the struct.
        if (header->space_id == kivclap::coreEventSpaceId && header->type == kivclap::eventParamValue
            && bytes.size() >= sizeof (clap_event_param_value))
        {
            clap_event_param_value value;
            std::memcpy (&value, bytes.data(), sizeof (value));
            values.push_back (value);
        }
    }
    return values;
}

// Begin and end share one struct and differ only in the header type, which is why the type is
// returned with each id. The order of pushing is kept, so a test can check that each begin has its
// end.
std::vector<std::pair<uint16_t, clap_id>> OutputEvents::gestures() const
{
    std::vector<std::pair<uint16_t, clap_id>> result;
    for (const auto& bytes : events)
    {
        const auto* header = reinterpret_cast<const clap_event_header*> (bytes.data());
        if (header->space_id == kivclap::coreEventSpaceId
            && (header->type == kivclap::eventParamGestureBegin || header->type == kivclap::eventParamGestureEnd)
            && bytes.size() >= sizeof (clap_event_param_gesture))
        {
            clap_event_param_gesture gesture;
            std::memcpy (&gesture, bytes.data(), sizeof (gesture));
            result.emplace_back (header->type, gesture.param_id);
        }
    }
    return result;
}

clap_event_note makeNote (uint16_t type, uint32_t time, int16_t key, double velocity, int16_t channel)
{
    clap_event_note note {};
    note.header = { sizeof (note), time, kivclap::coreEventSpaceId, type, 0 };
    // In CLAP a note id of -1 means unspecified; the note is then matched by port, channel and
    // key.
    note.note_id = -1;
    note.port_index = 0;
    note.channel = channel;
    note.key = key;
    note.velocity = velocity;
    return note;
}

clap_event_note_expression makeExpression (uint32_t time, int32_t expressionId, int16_t key, double value,
                                           int16_t channel)
{
    clap_event_note_expression expression {};
    expression.header = { sizeof (expression), time, kivclap::coreEventSpaceId, kivclap::eventNoteExpression, 0 };
    expression.expression_id = expressionId;
    expression.note_id = -1;
    expression.port_index = 0;
    expression.channel = channel;
    expression.key = key;
    expression.value = value;
    return expression;
}

clap_event_param_value makeParameterValue (uint32_t time, clap_id id, double value)
{
    clap_event_param_value event {};
    event.header = { sizeof (event), time, kivclap::coreEventSpaceId, kivclap::eventParamValue, 0 };
    event.param_id = id;
    event.cookie = nullptr;
    // With -1 for note, port, channel and key the value addresses the parameter as a whole, not
    // the modulation of a single voice.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    return event;
}

// The bytes go out as given, with the channel in the low half of the status byte: 0x90, 60, 100 is
// a note-on for key 60 on the first channel.
clap_event_midi makeMidi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2)
{
    clap_event_midi event {};
    event.header = { sizeof (event), time, kivclap::coreEventSpaceId, kivclap::eventMidi, 0 };
    event.port_index = 0;
    event.data[0] = status;
    event.data[1] = data1;
    event.data[2] = data2;
    return event;
}

//==============================================================================
PluginInstance::PluginInstance (const ClapLibrary& library, TestHost& testHost) : host (testHost)
{
    if (! library.isLoaded())
        return;

    // Takes the first plug-in the factory lists. If creation or init fails, plugin stays null, and
    // the destructor then has nothing to undo.
    const auto* created = library.factory->create_plugin (library.factory, host.get(),
                                                          library.factory->get_plugin_descriptor (library.factory, 0)->id);
    if (created == nullptr)
        return;

    // Attached before init, since a plug-in may already call its host from there. If init fails it
    // is destroyed first and detached afterwards, the same order as in the destructor.
    host.attach (created);
    if (! created->init (created))
    {
        created->destroy (created);
        host.attach (nullptr);
        return;
    }

    plugin = created;
    const auto extension = [this] (const char* id) { return plugin->get_extension (plugin, id); };
    audioPorts = static_cast<const clap_plugin_audio_ports*> (extension (kivclap::extAudioPorts));
    notePorts = static_cast<const clap_plugin_note_ports*> (extension (kivclap::extNotePorts));
    params = static_cast<const clap_plugin_params*> (extension (kivclap::extParams));
    state = static_cast<const clap_plugin_state*> (extension (kivclap::extState));
    latency = static_cast<const clap_plugin_latency*> (extension (kivclap::extLatency));
    tail = static_cast<const clap_plugin_tail*> (extension (kivclap::extTail));
    gui = static_cast<const clap_plugin_gui*> (extension (kivclap::extGui));
    render_ = static_cast<const clap_plugin_render*> (extension (kivclap::extRender));
}

PluginInstance::~PluginInstance()
{
    if (plugin == nullptr)
        return;

    deactivate();
    plugin->destroy (plugin);
    host.attach (nullptr);
}

bool PluginInstance::activate (double sampleRate, uint32_t maxFrames)
{
    // A call while active changes nothing, so another sample rate or block size needs deactivate
    // first.
    if (active)
        return true;

    blockSize = maxFrames;
    // Promises blocks of 1 to maxFrames frames; process must not be called with more. Activation
    // happens on the calling thread, whereas CLAP wants start_processing on the audio thread.
    active = plugin->activate (plugin, sampleRate, 1, maxFrames);
    if (active)
        host.audio().run ([this] { processing = plugin->start_processing (plugin); });
    return active && processing;
}

void PluginInstance::deactivate()
{
    if (! active)
        return;

    // The reverse of activate: processing stops on the audio thread before the plug-in is
    // deactivated on this one. If start_processing had refused, the stop is skipped but the
    // deactivation still takes place.
    if (processing)
        host.audio().run ([this] { plugin->stop_processing (plugin); });
    processing = false;
    plugin->deactivate (plugin);
    active = false;
}

int32_t PluginInstance::process (uint32_t frames, const InputEvents& in, OutputEvents& out,
                                 std::vector<float>& left, std::vector<float>& right,
                                 const std::vector<float>* inputLeft, const std::vector<float>* inputRight,
                                 const clap_event_transport* transport)
{
    // Inputs start as silence, so a missing or short input is padded with zeros; samples beyond
    // frames are ignored. Given 100 samples for a block of 256, the last 156 are zero.
    std::vector<float> inL (frames, 0.0f), inR (frames, 0.0f), outL (frames, 0.0f), outR (frames, 0.0f);
    if (inputLeft != nullptr)
        std::copy_n (inputLeft->begin(), std::min<size_t> (frames, inputLeft->size()), inL.begin());
    if (inputRight != nullptr)
        std::copy_n (inputRight->begin(), std::min<size_t> (frames, inputRight->size()), inR.begin());

    float* inputChannels[2] = { inL.data(), inR.data() };
    float* outputChannels[2] = { outL.data(), outR.data() };

    clap_audio_buffer input {};
    input.data32 = inputChannels;
    input.channel_count = 2;
    clap_audio_buffer output {};
    output.data32 = outputChannels;
    output.channel_count = 2;

    clap_process call {};
    call.steady_time = steadyTime;
    call.frames_count = frames;
    call.transport = transport;
    call.audio_inputs = &input;
    call.audio_outputs = &output;
    call.audio_inputs_count = 1;
    call.audio_outputs_count = 1;
    call.in_events = in.get();
    call.out_events = out.get();

    // Begins as an error, so a job that never reached the plug-in does not look like success. The
    // status and the buffers are used right after run, which relies on the job having finished by
    // then.
    int32_t status = kivclap::processError;
    host.audio().run ([&] { status = plugin->process (plugin, &call); });
    // Keeps the clock running across calls, whatever the status: two blocks of 512 move it on by
    // 1024. The output is likewise appended to left and right, so successive calls build one
    // continuous recording.
    steadyTime += frames;

    left.insert (left.end(), outL.begin(), outL.end());
    right.insert (right.end(), outR.begin(), outR.end());
    return status;
}

// Needs activate first, which sets the block size used here. With blocks of 512, 1200 frames are
// rendered as 512, 512 and 176. The events go into the first block only, and their times count
// from its start. What the plug-in sends out is dropped.
void PluginInstance::render (uint32_t frames, const InputEvents& firstBlockEvents, std::vector<float>& left,
                             std::vector<float>& right)
{
    const InputEvents none;
    OutputEvents out;
    bool first = true;

    for (uint32_t done = 0; done < frames;)
    {
        const auto count = std::min (blockSize, frames - done);
        process (count, first ? firstBlockEvents : none, out, left, right);
        first = false;
        done += count;
    }
}

clap_id PluginInstance::parameterId (const std::string& identifier) const
{
    // Computed from the text without asking the plug-in, so an identifier the plug-in does not
    // have still yields an id.
    return expectedParameterId (identifier);
}

double PluginInstance::parameterValue (clap_id id) const
{
    // Stays at -1 when the plug-in writes no value, for instance for an id it does not know.
    double value = -1.0;
    params->get_value (plugin, id, &value);
    return value;
}

// Uses flush in place of a process call. CLAP allows that on the main thread only while the
// plug-in is inactive; once active, flush belongs to the audio thread.
void PluginInstance::setParameterWhileInactive (clap_id id, double value)
{
    InputEvents in;
    in.add (makeParameterValue (0, id, value));
    OutputEvents out;
    params->flush (plugin, in.get(), out.get());
}

//==============================================================================
clap_id expectedParameterId (const std::string& identifier)
{
    // juce::String::hashCode: 31 * hash + character, over the code points.
    uint32_t hash = 0;
    // Goes byte by byte, which equals going by code points for ASCII identifiers. The unsigned sum
    // wraps at 32 bits: "ab" gives 97 * 31 + 98 = 3105.
    for (unsigned char character : identifier)
        hash = hash * 31u + character;
    // Clears the top bit, so the id is never negative when read as a signed number.
    return hash & 0x7fffffffu;
}

double rms (const std::vector<float>& samples, size_t start, size_t end)
{
    // An end beyond the samples is cut back, so a caller may pass a generous range. An empty range
    // gives 0, which also avoids dividing by zero.
    end = std::min (end, samples.size());
    if (start >= end)
        return 0.0;

    double sum = 0.0;
    for (auto index = start; index < end; ++index)
        sum += (double) samples[index] * (double) samples[index];
    return std::sqrt (sum / (double) (end - start));
}

double peak (const std::vector<float>& samples, size_t start, size_t end)
{
    // Cut back as in rms; an empty range leaves the result at 0.
    end = std::min (end, samples.size());
    double result = 0.0;
    for (auto index = start; index < end; ++index)
        result = std::max (result, (double) std::abs (samples[index]));
    return result;
}

// Returns the pitch in hertz, or 0 when there are too few samples or no clear period. It compares
// the signal with itself shifted by growing lags and takes the shift that matches as the period.
double estimateFrequency (const std::vector<float>& samples, size_t start, size_t end, double sampleRate)
{
    end = std::min (end, samples.size());
    if (end <= start + 64)
        return 0.0;

    std::vector<double> signal (samples.begin() + (long) start, samples.begin() + (long) end);
    double mean = 0.0;
    for (auto value : signal)
        mean += value;
    // A constant offset would correlate at every lag and could keep the curve from ever dipping to
    // zero, which the search below depends on.
    mean /= (double) signal.size();
    for (auto& value : signal)
        value -= mean;

    // Normalised autocorrelation; the first lag past the first dip that comes
    // close to the best correlation is the period (octave errors avoided).
    const auto minLag = (size_t) (sampleRate / 5000.0);
    // The lags cover 5000 Hz down to 20 Hz; at 48000 samples per second that is 9 to 2400. Half
    // the signal is the upper limit, so at least two full periods must be present: a low tone
    // needs a long enough range.
    const auto maxLag = std::min (signal.size() / 2, (size_t) (sampleRate / 20.0));
    std::vector<double> correlation (maxLag + 1, 0.0);
    double best = 0.0;

    for (auto lag = minLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0, energyA = 0.0, energyB = 0.0;
        for (size_t index = 0; index + lag < signal.size(); ++index)
        {
            sum += signal[index] * signal[index + lag];
            energyA += signal[index] * signal[index];
            energyB += signal[index + lag] * signal[index + lag];
        }
        // Each lag is divided by the energy of just the samples it compared, so long lags with
        // fewer products are not at a disadvantage. Silence has no energy and counts as 0.
        correlation[lag] = energyA > 0.0 && energyB > 0.0 ? sum / std::sqrt (energyA * energyB) : 0.0;
        best = std::max (best, correlation[lag]);
    }

    // Noise and silence match no shifted copy of themselves well, so they are reported as having
    // no pitch.
    if (best < 0.5)
        return 0.0;

    size_t lag = minLag;
    // Walks down the slope that starts at lag 0, where any signal resembles itself. Without this,
    // a short lag on that slope could pass for the period.
    while (lag <= maxLag && correlation[lag] > 0.0)
        ++lag;
    // Stops one before maxLag, since the test also reads the next lag.
    for (; lag < maxLag; ++lag)
    {
        // Multiples of the period match about equally well: with a period of 100 samples, lags
        // 100, 200 and 300 are all near the best. Taking the first local peak within 90 percent of
        // it avoids answering an octave or more too low.
        if (correlation[lag] >= 0.9 * best && correlation[lag] >= correlation[lag - 1]
            && correlation[lag] >= correlation[lag + 1])
        {
            // Parabolic interpolation around the peak.
            const auto a = correlation[lag - 1], b = correlation[lag], c = correlation[lag + 1];
            const auto denominator = a - 2.0 * b + c;
            // Places the top of a parabola through the three points, giving a fraction of a
            // sample. For 0.90, 1.00 and 0.96 the offset is 0.5 * -0.06 / -0.14, about 0.21
            // towards the higher neighbour; at lag 109 and 48000 samples per second that makes
            // about 439.5 Hz instead of 440.4.
            const auto offset = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
            return sampleRate / ((double) lag + offset);
        }
    }
    return 0.0;
}
} // namespace kivclaphost
