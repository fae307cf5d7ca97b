#pragma once

// A small CLAP host of our own for the tests: it loads the built Kiv-Sampler.clap
// with dlopen and talks to it only through the CLAP ABI as declared in
// formats/clap/ClapAbi.h. It links no program code and no JUCE.
//
// Threads, as a real host has them: the test's own thread is the main thread;
// process(), start/stop_processing and reset run on a separate audio thread
// (AudioThread), which the main thread waits for. The main loop (runMainLoop)
// polls the descriptors the plug-in registered, fires its timers and answers
// its callback requests, depending on what the host offers.

#include "common/AudioThread.h"
#include "formats/clap/ClapAbi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivclaphost
{
/** The built plug-in, unless KIV_CLAP_PLUGIN overrides it. */
std::string pluginPath();

/** dlopen, clap_entry init / deinit, dlclose. */
class ClapLibrary
{
public:
    explicit ClapLibrary (const std::string& path);
    ~ClapLibrary();

    bool isLoaded() const { return factory != nullptr; }
    const std::string& getError() const { return error; }

    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;

private:
    void* handle = nullptr;
    bool initialised = false;
    std::string error;
};

using AudioThread = kivtest::AudioThread;

/** How the host lets the plug-in reach its main thread besides request_callback. */
enum class LoopSupport
{
    fileDescriptors,
    timers,
    callbacksOnly
};

/** One clap_host, for one plug-in instance. */
class TestHost
{
public:
    explicit TestHost (LoopSupport support = LoopSupport::fileDescriptors);

    const clap_host* get() const { return &host; }
    void attach (const clap_plugin* pluginToServe) { plugin = pluginToServe; }

    /** Serves the plug-in's main-thread needs for the given time. Main thread. */
    void runMainLoop (int milliseconds);

    bool isMainThread() const { return std::this_thread::get_id() == mainThread; }
    AudioThread& audio() { return audioThread; }

    // What the plug-in asked of the host.
    std::vector<uint32_t> rescans;
    int flushRequests = 0;
    int restartRequests = 0;
    int dirtyMarks = 0;
    std::atomic<int> callbackRequests { 0 };
    std::atomic<bool> callbackPending { false };
    std::map<int, uint32_t> descriptors;
    int descriptorsEverRegistered = 0;
    std::map<clap_id, uint32_t> timers;
    int timersEverRegistered = 0;
    int fdCallbacksDelivered = 0;
    int timerCallbacksDelivered = 0;
    int mainThreadCallbacksDelivered = 0;
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    std::vector<std::string> wrongThreadCalls;
    std::vector<std::string> logMessages;

private:
    void checkMainThread (const char* what);

    clap_host host {};
    clap_host_params params {};
    clap_host_state state {};
    clap_host_log log {};
    clap_host_thread_check threadCheck {};
    clap_host_posix_fd_support fdSupport {};
    clap_host_timer_support timerSupport {};
    clap_host_gui gui {};
    clap_host_latency latency {};
    LoopSupport support;
    const clap_plugin* plugin = nullptr;
    std::thread::id mainThread;
    AudioThread audioThread;
    clap_id nextTimerId = 1;
    std::map<clap_id, std::chrono::steady_clock::time_point> timerDue;
};

/** An input event list the host builds for one call. */
class InputEvents
{
public:
    InputEvents();

    template <typename Event>
    void add (const Event& event)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*> (&event);
        storage.emplace_back (bytes, bytes + sizeof (Event));
    }

    void clear() { storage.clear(); }
    const clap_input_events* get() const { return &list; }

private:
    clap_input_events list {};
    // Each event in its own allocation keeps it aligned for its fields.
    std::vector<std::vector<uint8_t>> storage;
};

/** Collects what the plug-in sends; optionally refuses after a number of events. */
class OutputEvents
{
public:
    explicit OutputEvents (size_t capacity = 1u << 20);

    const clap_output_events* get() const { return &list; }
    std::vector<clap_event_param_value> parameterValues() const;
    std::vector<std::pair<uint16_t, clap_id>> gestures() const;
    size_t size() const { return events.size(); }
    void clear() { events.clear(); }

private:
    clap_output_events list {};
    size_t capacity;
    std::vector<std::vector<uint8_t>> events;
};

clap_event_note makeNote (uint16_t type, uint32_t time, int16_t key, double velocity, int16_t channel = 0);
clap_event_note_expression makeExpression (uint32_t time, int32_t expressionId, int16_t key, double value,
                                           int16_t channel = -1);
clap_event_param_value makeParameterValue (uint32_t time, clap_id id, double value);
clap_event_midi makeMidi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);

/** A created and initialised plug-in with the extensions the tests use. */
class PluginInstance
{
public:
    PluginInstance (const ClapLibrary& library, TestHost& host);
    ~PluginInstance();

    bool isValid() const { return plugin != nullptr; }

    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();

    /** One process() call on the audio thread with the given stereo input (or
        silence when empty) and events; the output is appended to left/right. */
    int32_t process (uint32_t frames, const InputEvents& in, OutputEvents& out, std::vector<float>& left,
                     std::vector<float>& right, const std::vector<float>* inputLeft = nullptr,
                     const std::vector<float>* inputRight = nullptr, const clap_event_transport* transport = nullptr);

    /** Renders a number of frames in blocks, with the events of the first block. */
    void render (uint32_t frames, const InputEvents& firstBlockEvents, std::vector<float>& left,
                 std::vector<float>& right);

    clap_id parameterId (const std::string& identifier) const;
    double parameterValue (clap_id id) const;
    void setParameterWhileInactive (clap_id id, double value);

    const clap_plugin* plugin = nullptr;
    const clap_plugin_audio_ports* audioPorts = nullptr;
    const clap_plugin_note_ports* notePorts = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_latency* latency = nullptr;
    const clap_plugin_tail* tail = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_render* render_ = nullptr;

    TestHost& host;
    uint32_t blockSize = 512;

private:
    bool active = false;
    bool processing = false;
    int64_t steadyTime = 0;
};

/** The JUCE string hash of an ASCII identifier with the top bit cleared. */
clap_id expectedParameterId (const std::string& identifier);

// Measurements of rendered sound.
double rms (const std::vector<float>& samples, size_t start, size_t end);
double peak (const std::vector<float>& samples, size_t start, size_t end);
/** Fundamental frequency by autocorrelation, in Hz; 0 when no period is found. */
double estimateFrequency (const std::vector<float>& samples, size_t start, size_t end, double sampleRate);
} // namespace kivclaphost
