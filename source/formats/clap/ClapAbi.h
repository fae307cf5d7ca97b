/*
 * Declares, as plain C-layout records of data and function pointers, how a host loads a plug-in,
 * drives it and is called back by it. Control starts at clap_plugin_entry, whose get_factory leads
 * to clap_plugin_factory and from there to a clap_plugin bound to one clap_host. Each side then
 * asks the other for optional tables through get_extension, keyed by the strings in kivclap.
 * Audio, events and transport travel in clap_process, saved state through the stream records.
 * There is no logic here beyond compile-time checks at the end, which stop the build when a size
 * or a checked offset moves.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "processor/ClapCapabilities.h"

/** The part of the CLAP 1.2 plug-in ABI that the CLAP layer and its test host
    use, written out by us: the records a host and a plug-in exchange, with the
    exact field order, sizes and string identifiers of the published ABI, and
    checked below on x86-64 Linux (the only target of this build). Types keep
    the ABI's C names so that a reader who knows CLAP recognises them; the
    constants live in kivclap. The two event records the processor itself reads
    (clap_event_header, clap_event_note_expression) come from
    processor/ClapCapabilities.h.

    Every function pointer follows the ABI's calling convention, which on this
    target is the plain C one. Thread rules are CLAP's: the host calls
    [main-thread] functions on its main thread, process() and reset() on its
    audio thread. */

typedef uint32_t clap_id;

namespace kivclap
{
// Stands for "no id" where a clap_id is expected, for instance in
// clap_audio_port_info::in_place_pair when a port has no partner.
constexpr clap_id invalidId = UINT32_MAX;
// Both sizes are array lengths inside records that cross the ABI, terminating zero included, so a
// name has 255 usable bytes. Changing either one shifts every field behind the arrays.
constexpr uint32_t nameSize = 256;
constexpr uint32_t pathSize = 1024;

// The ABI version this layer was written against.
constexpr uint32_t versionMajor = 1;
constexpr uint32_t versionMinor = 2;
constexpr uint32_t versionRevision = 0;

// Factories and extensions are looked up by the text of these strings, not by address: the host's
// copy lives in another binary, so a lookup has to compare with strcmp or the like.
constexpr const char* pluginFactoryId = "clap.plugin-factory";

constexpr const char* extAudioPorts = "clap.audio-ports";
constexpr const char* extNotePorts = "clap.note-ports";
constexpr const char* extParams = "clap.params";
constexpr const char* extState = "clap.state";
constexpr const char* extLatency = "clap.latency";
constexpr const char* extTail = "clap.tail";
constexpr const char* extGui = "clap.gui";
constexpr const char* extRender = "clap.render";
constexpr const char* extPosixFdSupport = "clap.posix-fd-support";
constexpr const char* extTimerSupport = "clap.timer-support";
constexpr const char* extThreadCheck = "clap.thread-check";
constexpr const char* extLog = "clap.log";

constexpr const char* featureInstrument = "instrument";
constexpr const char* featureSampler = "sampler";

constexpr const char* portMono = "mono";
constexpr const char* portStereo = "stereo";

constexpr const char* windowApiX11 = "x11";
constexpr const char* windowApiWin32 = "win32";

// Core event types besides eventNoteExpression (ClapCapabilities.h).
constexpr uint16_t eventNoteOn = 0;
constexpr uint16_t eventNoteOff = 1;
constexpr uint16_t eventNoteChoke = 2;
constexpr uint16_t eventNoteEnd = 3;
// The numbering passes over 4, which belongs to note expressions. These values are what the
// header's type field carries between binaries, so they can't be renumbered to close the gap.
constexpr uint16_t eventParamValue = 5;
constexpr uint16_t eventParamMod = 6;
constexpr uint16_t eventParamGestureBegin = 7;
constexpr uint16_t eventParamGestureEnd = 8;
constexpr uint16_t eventTransport = 9;
constexpr uint16_t eventMidi = 10;
constexpr uint16_t eventMidiSysex = 11;
constexpr uint16_t eventMidi2 = 12;

// Bits for the flags field of an event's header, not event types, although they share the prefix
// of the types above.
constexpr uint32_t eventIsLive = 1u << 0;
constexpr uint32_t eventDontRecord = 1u << 1;

// process() results.
constexpr int32_t processError = 0;
// Zero is the error result, so a zero-initialised status reports failure, and a test such as "if
// (result)" is true for every outcome except the error.
constexpr int32_t processContinue = 1;
constexpr int32_t processContinueIfNotQuiet = 2;
constexpr int32_t processTail = 3;
constexpr int32_t processSleep = 4;

// Transport flags.
constexpr uint32_t transportHasTempo = 1u << 0;
constexpr uint32_t transportHasBeatsTimeline = 1u << 1;
constexpr uint32_t transportHasSecondsTimeline = 1u << 2;
constexpr uint32_t transportHasTimeSignature = 1u << 3;
constexpr uint32_t transportIsPlaying = 1u << 4;
constexpr uint32_t transportIsRecording = 1u << 5;
constexpr uint32_t transportIsLoopActive = 1u << 6;
constexpr uint32_t transportIsWithinPreRoll = 1u << 7;

// Beat and second positions are fixed point with 31 fractional bits.
constexpr int64_t beatTimeFactor = int64_t { 1 } << 31;
// The 1 is widened to int64_t before the shift because 2^31 does not fit in a 32-bit int. To
// convert, multiply or divide by the factor: 1.5 beats is 1.5 * 2147483648 = 3221225472, and
// dividing that by the factor gives 1.5 again.
constexpr int64_t secTimeFactor = int64_t { 1 } << 31;

// Audio port flags.
constexpr uint32_t audioPortIsMain = 1u << 0;
constexpr uint32_t audioPortSupports64Bits = 1u << 1;
constexpr uint32_t audioPortPrefers64Bits = 1u << 2;
constexpr uint32_t audioPortRequiresCommonSampleSize = 1u << 3;

// Note dialects.
constexpr uint32_t noteDialectClap = 1u << 0;
constexpr uint32_t noteDialectMidi = 1u << 1;
constexpr uint32_t noteDialectMidiMpe = 1u << 2;
constexpr uint32_t noteDialectMidi2 = 1u << 3;

// Parameter flags.
constexpr uint32_t paramIsStepped = 1u << 0;
constexpr uint32_t paramIsPeriodic = 1u << 1;
constexpr uint32_t paramIsHidden = 1u << 2;
constexpr uint32_t paramIsReadonly = 1u << 3;
constexpr uint32_t paramIsBypass = 1u << 4;
constexpr uint32_t paramIsAutomatable = 1u << 5;
// The bits are not consecutive: this one is 1024 and follows 32. The positions are the ABI's own,
// so a host would read a different property if they were packed together.
constexpr uint32_t paramIsModulatable = 1u << 10;
constexpr uint32_t paramRequiresProcess = 1u << 15;
constexpr uint32_t paramIsEnum = 1u << 16;

// Host parameter rescan and clear flags.
constexpr uint32_t paramRescanValues = 1u << 0;
constexpr uint32_t paramRescanText = 1u << 1;
constexpr uint32_t paramRescanInfo = 1u << 2;
constexpr uint32_t paramRescanAll = 1u << 3;
// The clear flags start again at bit 0, so paramClearAll and paramRescanValues are both 1. The
// compiler can't tell the two sets apart; these go to clap_host_params::clear, the ones above to
// rescan.
constexpr uint32_t paramClearAll = 1u << 0;
constexpr uint32_t paramClearAutomations = 1u << 1;
constexpr uint32_t paramClearModulations = 1u << 2;

// Render modes.
constexpr int32_t renderRealtime = 0;
constexpr int32_t renderOffline = 1;

// File descriptor event flags.
constexpr uint32_t posixFdRead = 1u << 0;
constexpr uint32_t posixFdWrite = 1u << 1;
constexpr uint32_t posixFdError = 1u << 2;

// Log severities.
constexpr int32_t logDebug = 0;
constexpr int32_t logInfo = 1;
constexpr int32_t logWarning = 2;
constexpr int32_t logError = 3;
constexpr int32_t logFatal = 4;
// The two misbehaving severities are numerically above logFatal, so a filter that keeps everything
// from logError upwards keeps them too.
constexpr int32_t logHostMisbehaving = 5;
constexpr int32_t logPluginMisbehaving = 6;
} // namespace kivclap

// Three 32-bit words, 12 bytes with 4-byte alignment. Where a pointer follows it in a record, 4
// bytes of padding come between, which is why the next field sits at offset 16 in the checks
// below.
struct clap_version
{
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
// The records below name a member clap_version too, and inside them that name would clash with the
// type's; the alias lets the member be declared.
typedef clap_version clap_version_t;

// Declared ahead because the factory and the plug-in's function table take pointers to these
// records before their definitions appear.
struct clap_host;
struct clap_plugin;
struct clap_process;

//==============================================================================
// Entry and factory

struct clap_plugin_entry
{
    clap_version_t clap_version;
    // Runs before get_factory is used, and deinit ends that use. plugin_path is the location of
    // the plug-in on disk, for finding files that ship beside it.
    bool (*init) (const char* plugin_path);
    void (*deinit)();
    // Returns an untyped pointer that the caller casts according to the id it asked for:
    // pluginFactoryId means a clap_plugin_factory. An unknown id gives null.
    const void* (*get_factory) (const char* factory_id);
};

struct clap_plugin_descriptor
{
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // An array of string pointers ended by a null pointer; there is no separate count, so the
    // terminator has to be kept when a feature is added.
    const char* const* features;
};

struct clap_plugin_factory
{
    uint32_t (*get_plugin_count) (const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor) (const clap_plugin_factory* factory, uint32_t index);
    // The new instance keeps the host pointer, but calls into the host have to wait until
    // clap_plugin::init. Null means that no plug-in was made, for example because plugin_id is
    // unknown.
    const clap_plugin* (*create_plugin) (const clap_plugin_factory* factory, const clap_host* host,
                                         const char* plugin_id);
};

//==============================================================================
// Host and plug-in

struct clap_host
{
    clap_version_t clap_version;
    // Belongs to the host, which finds its own object through it; the plug-in passes the clap_host
    // pointer back and leaves this field alone.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension) (const clap_host* host, const char* extension_id);
    void (*request_restart) (const clap_host* host);
    void (*request_process) (const clap_host* host);
    // Asks for a later clap_plugin::on_main_thread call. This is how work noticed on another
    // thread gets to the main thread.
    void (*request_callback) (const clap_host* host);
};

struct clap_plugin
{
    const clap_plugin_descriptor* desc;
    // The plug-in's counterpart of host_data. The callbacks are plain function pointers without a
    // "this", so an implementation gets from the clap_plugin argument to its object through this
    // field.
    void* plugin_data;
    bool (*init) (const clap_plugin* plugin);
    void (*destroy) (const clap_plugin* plugin);
    // Sets the sample rate and the range in which the frames_count of later process calls lies, so
    // buffers can be sized for max_frames_count here, off the audio thread. deactivate ends the
    // period in which those promises hold.
    bool (*activate) (const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                      uint32_t max_frames_count);
    void (*deactivate) (const clap_plugin* plugin);
    // Brackets the process calls together with stop_processing, inside the activate and deactivate
    // pair; both run on the audio thread.
    bool (*start_processing) (const clap_plugin* plugin);
    void (*stop_processing) (const clap_plugin* plugin);
    void (*reset) (const clap_plugin* plugin);
    int32_t (*process) (const clap_plugin* plugin, const clap_process* process);
    const void* (*get_extension) (const clap_plugin* plugin, const char* id);
    void (*on_main_thread) (const clap_plugin* plugin);
};

//==============================================================================
// Events

struct clap_event_note
{
    // The header comes first in every event record, so a pointer to an event is also a pointer to
    // its header. A reader checks the type there before casting to the full record.
    clap_event_header header;
    // A value of -1 in note_id, port_index, channel or key is a wildcard: a note-off with key 60
    // and note_id -1 addresses notes by key instead of by one note's identity.
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double velocity;
};

struct clap_event_param_value
{
    clap_event_header header;
    clap_id param_id;
    // The pointer that the plug-in itself gave in clap_param_info::cookie, handed back to spare a
    // lookup by param_id. It may be null, and then param_id has to be used.
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

// Same layout as clap_event_param_value, yet the number means something else: amount is an offset
// on top of the parameter's value and does not replace it. With a value of 0.5 and an amount of
// 0.2 the plug-in sounds at 0.7 while the stored value stays 0.5.
struct clap_event_param_mod
{
    clap_event_header header;
    clap_id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double amount;
};

// Marks the start or the end of a user's drag on one parameter; the header's type says which, so a
// single record serves both.
struct clap_event_param_gesture
{
    clap_event_header header;
    clap_id param_id;
};

struct clap_event_transport
{
    clap_event_header header;
    // Says which of the fields below hold something: tempo counts only with transportHasTempo, the
    // beat positions only with transportHasBeatsTimeline, and so on. The positions are fixed
    // point, to be divided by beatTimeFactor or secTimeFactor.
    uint32_t flags;
    int64_t song_pos_beats;
    int64_t song_pos_seconds;
    double tempo;
    // Change of tempo per sample, applying until the next transport event: starting at 120 with
    // 0.001, the tempo is 120.1 after 100 samples.
    double tempo_inc;
    int64_t loop_start_beats;
    int64_t loop_end_beats;
    int64_t loop_start_seconds;
    int64_t loop_end_seconds;
    int64_t bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};

struct clap_event_midi
{
    clap_event_header header;
    uint16_t port_index;
    // Begins at offset 18, straight after port_index. Its 3 bytes end at 21, and the header's
    // 4-byte alignment rounds the record up to 24.
    uint8_t data[3];
};

struct clap_event_midi_sysex
{
    clap_event_header header;
    uint16_t port_index;
    // Points at bytes outside the event, so copying the record copies only the pointer. A message
    // needed after the call has to have its size bytes copied as well.
    const uint8_t* buffer;
    uint32_t size;
};

struct clap_event_midi2
{
    clap_event_header header;
    uint16_t port_index;
    uint32_t data[4];
};

// A list read through functions instead of an array, since events differ in size. Valid indexes
// run from 0 to size() - 1, and the events come in order of their time within the block.
struct clap_input_events
{
    void* ctx;
    uint32_t (*size) (const clap_input_events* list);
    const clap_event_header* (*get) (const clap_input_events* list, uint32_t index);
};

// The outgoing direction. try_push takes a copy, so the event can live on the caller's stack;
// false means that it was not queued.
struct clap_output_events
{
    void* ctx;
    bool (*try_push) (const clap_output_events* list, const clap_event_header* event);
};

//==============================================================================
// Processing

struct clap_audio_buffer
{
    // Only one of the two pointer lists is in use for a block: data64 when the host sends 64-bit
    // audio to a port that declared audioPortSupports64Bits, otherwise data32. Each is a list of
    // channel_count channel pointers.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // Bit n set says that channel n holds one value throughout the block: a mask of 3 marks the
    // first two channels. It is a hint, and the samples are still present in the buffer.
    uint64_t constant_mask;
};

struct clap_process
{
    // A running sample counter that does not follow the song position; -1 when the host has none.
    int64_t steady_time;
    uint32_t frames_count;
    // Null when the host has no transport to report, so it has to be tested before any field is
    // read.
    const clap_event_transport* transport;
    const clap_audio_buffer* audio_inputs;
    // Writable, unlike the inputs: the plug-in fills the samples and may set constant_mask. The
    // number of entries is audio_outputs_count, further down.
    clap_audio_buffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

//==============================================================================
// Streams

struct clap_istream
{
    // The host's own data for the stream, reached through the stream argument. A read can return
    // fewer bytes than asked for before the end, so a loader goes on until it gets 0.
    void* ctx;
    // Bytes read, 0 at the end of the stream, -1 on error.
    int64_t (*read) (const clap_istream* stream, void* buffer, uint64_t size);
};

struct clap_ostream
{
    // A short write makes the saver call again with the rest: if 400 of 1000 bytes were taken, the
    // next call passes the buffer moved on by 400 and a size of 600.
    void* ctx;
    // Bytes written (possibly fewer than asked), -1 on error.
    int64_t (*write) (const clap_ostream* stream, const void* buffer, uint64_t size);
};

//==============================================================================
// Extensions

struct clap_audio_port_info
{
    clap_id id;
    char name[kivclap::nameSize];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // The id of a port in the other direction that may share its buffer with this one, which lets
    // input and output pointers be equal in process; invalidId when there is none.
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports
{
    uint32_t (*count) (const clap_plugin* plugin, bool is_input);
    bool (*get) (const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
};

struct clap_note_port_info
{
    clap_id id;
    // A mask of noteDialect bits, while preferred_dialect below is exactly one of them: a port
    // taking CLAP and MIDI events has 1 | 2 = 3 here and 1 or 2 there.
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[kivclap::nameSize];
};

struct clap_plugin_note_ports
{
    uint32_t (*count) (const clap_plugin* plugin, bool is_input);
    bool (*get) (const clap_plugin* plugin, uint32_t index, bool is_input, clap_note_port_info* info);
};

struct clap_param_info
{
    // Events, saved automation and the calls below refer to a parameter by this id, not by its
    // index. An index can change when the list does; the id has to stay the same between versions
    // of the plug-in.
    clap_id id;
    uint32_t flags;
    void* cookie;
    char name[kivclap::nameSize];
    char module[kivclap::pathSize];
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params
{
    uint32_t (*count) (const clap_plugin* plugin);
    bool (*get_info) (const clap_plugin* plugin, uint32_t param_index, clap_param_info* param_info);
    bool (*get_value) (const clap_plugin* plugin, clap_id param_id, double* out_value);
    // Writes at most out_buffer_capacity bytes, terminating zero included, into memory of the
    // caller.
    bool (*value_to_text) (const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer,
                           uint32_t out_buffer_capacity);
    bool (*text_to_value) (const clap_plugin* plugin, clap_id param_id, const char* param_value_text,
                           double* out_value);
    // Exchanges parameter events without rendering audio, for times when process isn't running. It
    // never overlaps with process, and runs on the audio thread while the plug-in is active,
    // otherwise on the main thread.
    void (*flush) (const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

struct clap_host_params
{
    void (*rescan) (const clap_host* host, uint32_t flags);
    void (*clear) (const clap_host* host, clap_id param_id, uint32_t flags);
    void (*request_flush) (const clap_host* host);
};

struct clap_plugin_state
{
    bool (*save) (const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load) (const clap_plugin* plugin, const clap_istream* stream);
};

struct clap_host_state
{
    void (*mark_dirty) (const clap_host* host);
};

struct clap_plugin_latency
{
    uint32_t (*get) (const clap_plugin* plugin);
};

struct clap_host_latency
{
    void (*changed) (const clap_host* host);
};

struct clap_plugin_tail
{
    // Length in samples of the sound that goes on after the input ends; values from INT32_MAX
    // upwards mean an endless tail.
    uint32_t (*get) (const clap_plugin* plugin);
};

struct clap_host_tail
{
    void (*changed) (const clap_host* host);
};

struct clap_plugin_render
{
    bool (*has_hard_realtime_requirement) (const clap_plugin* plugin);
    bool (*set) (const clap_plugin* plugin, int32_t mode);
};

struct clap_window
{
    const char* api;
    // The api string above decides which member is valid: windowApiX11 means x11, windowApiWin32
    // means win32. All members share offset 8, and each is 8 bytes wide on this target.
    union
    {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct clap_gui_resize_hints
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    // Width and height form a ratio, 16 and 9 for example, and not a size in pixels. They matter
    // only when preserve_aspect_ratio is true.
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

struct clap_plugin_gui
{
    bool (*is_api_supported) (const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api) (const clap_plugin* plugin, const char** api, bool* is_floating);
    // Comes before the sizing, parenting and show calls, and destroy undoes it. An embedded window
    // then gets set_parent, a floating one set_transient.
    bool (*create) (const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy) (const clap_plugin* plugin);
    bool (*set_scale) (const clap_plugin* plugin, double scale);
    bool (*get_size) (const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize) (const clap_plugin* plugin);
    bool (*get_resize_hints) (const clap_plugin* plugin, clap_gui_resize_hints* hints);
    // Changes the proposed width and height in place to the nearest usable size without resizing
    // anything; set_size does the resizing.
    bool (*adjust_size) (const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size) (const clap_plugin* plugin, uint32_t width, uint32_t height);
    bool (*set_parent) (const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient) (const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title) (const clap_plugin* plugin, const char* title);
    bool (*show) (const clap_plugin* plugin);
    bool (*hide) (const clap_plugin* plugin);
};

struct clap_host_gui
{
    void (*resize_hints_changed) (const clap_host* host);
    bool (*request_resize) (const clap_host* host, uint32_t width, uint32_t height);
    bool (*request_show) (const clap_host* host);
    bool (*request_hide) (const clap_host* host);
    // With was_destroyed true the window is already gone, and the host still calls
    // clap_plugin_gui::destroy to finish the exchange.
    void (*closed) (const clap_host* host, bool was_destroyed);
};

struct clap_plugin_posix_fd_support
{
    void (*on_fd) (const clap_plugin* plugin, int fd, uint32_t flags);
};

struct clap_host_posix_fd_support
{
    // Flags are a mask of the posixFd bits, and on_fd above reports with the same bits.
    // Registration does not pass on ownership: the plug-in unregisters the descriptor before
    // closing it.
    bool (*register_fd) (const clap_host* host, int fd, uint32_t flags);
    bool (*modify_fd) (const clap_host* host, int fd, uint32_t flags);
    bool (*unregister_fd) (const clap_host* host, int fd);
};

struct clap_plugin_timer_support
{
    void (*on_timer) (const clap_plugin* plugin, clap_id timer_id);
};

struct clap_host_timer_support
{
    // The host picks the id and writes it to timer_id. on_timer receives that id, which tells
    // several timers apart, and unregister_timer needs it.
    bool (*register_timer) (const clap_host* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer) (const clap_host* host, clap_id timer_id);
};

struct clap_host_thread_check
{
    bool (*is_main_thread) (const clap_host* host);
    bool (*is_audio_thread) (const clap_host* host);
};

struct clap_host_log
{
    void (*log) (const clap_host* host, int32_t severity, const char* message);
};

//==============================================================================
// Layout checks for x86-64 (LP64): a wrong offset here is a crash in a host.

#define KIV_CLAP_CHECK_SIZE(type, bytes) static_assert (sizeof (type) == (bytes), "CLAP ABI: size of " #type)
// "#type" and "#field" put the names into the message, so a failed build says which record moved.
// offsetof needs standard-layout types, so the records can't gain virtual functions or base
// classes with data.
#define KIV_CLAP_CHECK_OFFSET(type, field, bytes) \
    static_assert (offsetof (type, field) == (bytes), "CLAP ABI: offset of " #type "::" #field)

static_assert (sizeof (void*) == 8, "the CLAP layout checks below are written for 64-bit targets");

KIV_CLAP_CHECK_SIZE (clap_version, 12);

KIV_CLAP_CHECK_OFFSET (clap_plugin_entry, init, 16);
KIV_CLAP_CHECK_OFFSET (clap_plugin_entry, deinit, 24);
KIV_CLAP_CHECK_OFFSET (clap_plugin_entry, get_factory, 32);
KIV_CLAP_CHECK_SIZE (clap_plugin_entry, 40);

KIV_CLAP_CHECK_OFFSET (clap_plugin_descriptor, id, 16);
KIV_CLAP_CHECK_OFFSET (clap_plugin_descriptor, version, 64);
KIV_CLAP_CHECK_OFFSET (clap_plugin_descriptor, features, 80);
KIV_CLAP_CHECK_SIZE (clap_plugin_descriptor, 88);

// 24 bytes are three function pointers. For tables checked by size alone, this catches an added or
// dropped entry; the order of the entries rests on the declaration, as swapping two leaves the
// size unchanged.
KIV_CLAP_CHECK_SIZE (clap_plugin_factory, 24);

KIV_CLAP_CHECK_OFFSET (clap_host, host_data, 16);
KIV_CLAP_CHECK_OFFSET (clap_host, get_extension, 56);
KIV_CLAP_CHECK_OFFSET (clap_host, request_callback, 80);
KIV_CLAP_CHECK_SIZE (clap_host, 88);

KIV_CLAP_CHECK_OFFSET (clap_plugin, plugin_data, 8);
KIV_CLAP_CHECK_OFFSET (clap_plugin, init, 16);
KIV_CLAP_CHECK_OFFSET (clap_plugin, activate, 32);
KIV_CLAP_CHECK_OFFSET (clap_plugin, process, 72);
KIV_CLAP_CHECK_OFFSET (clap_plugin, on_main_thread, 88);
KIV_CLAP_CHECK_SIZE (clap_plugin, 96);

// Offset 16 also pins the size of clap_event_header, which is declared elsewhere: a larger header
// would push note_id on and fail here.
KIV_CLAP_CHECK_OFFSET (clap_event_note, note_id, 16);
KIV_CLAP_CHECK_OFFSET (clap_event_note, port_index, 20);
KIV_CLAP_CHECK_OFFSET (clap_event_note, channel, 22);
KIV_CLAP_CHECK_OFFSET (clap_event_note, key, 24);
// key ends at 26, and the double is aligned to 8, so velocity starts at 32 after 6 bytes of
// padding.
KIV_CLAP_CHECK_OFFSET (clap_event_note, velocity, 32);
KIV_CLAP_CHECK_SIZE (clap_event_note, 40);

KIV_CLAP_CHECK_OFFSET (clap_event_param_value, param_id, 16);
KIV_CLAP_CHECK_OFFSET (clap_event_param_value, cookie, 24);
KIV_CLAP_CHECK_OFFSET (clap_event_param_value, note_id, 32);
KIV_CLAP_CHECK_OFFSET (clap_event_param_value, key, 40);
KIV_CLAP_CHECK_OFFSET (clap_event_param_value, value, 48);
KIV_CLAP_CHECK_SIZE (clap_event_param_value, 56);
KIV_CLAP_CHECK_OFFSET (clap_event_param_mod, amount, 48);
KIV_CLAP_CHECK_SIZE (clap_event_param_mod, 56);
KIV_CLAP_CHECK_SIZE (clap_event_param_gesture, 20);

KIV_CLAP_CHECK_OFFSET (clap_event_transport, flags, 16);
KIV_CLAP_CHECK_OFFSET (clap_event_transport, song_pos_beats, 24);
KIV_CLAP_CHECK_OFFSET (clap_event_transport, tempo, 40);
KIV_CLAP_CHECK_OFFSET (clap_event_transport, loop_start_beats, 56);
KIV_CLAP_CHECK_OFFSET (clap_event_transport, bar_start, 88);
KIV_CLAP_CHECK_OFFSET (clap_event_transport, bar_number, 96);
KIV_CLAP_CHECK_OFFSET (clap_event_transport, tsig_num, 100);
KIV_CLAP_CHECK_OFFSET (clap_event_transport, tsig_denom, 102);
KIV_CLAP_CHECK_SIZE (clap_event_transport, 104);

KIV_CLAP_CHECK_OFFSET (clap_event_midi, data, 18);
KIV_CLAP_CHECK_SIZE (clap_event_midi, 24);
KIV_CLAP_CHECK_OFFSET (clap_event_midi_sysex, buffer, 24);
KIV_CLAP_CHECK_OFFSET (clap_event_midi_sysex, size, 32);
KIV_CLAP_CHECK_SIZE (clap_event_midi_sysex, 40);
KIV_CLAP_CHECK_OFFSET (clap_event_midi2, data, 20);
KIV_CLAP_CHECK_SIZE (clap_event_midi2, 36);

KIV_CLAP_CHECK_SIZE (clap_input_events, 24);
KIV_CLAP_CHECK_SIZE (clap_output_events, 16);

KIV_CLAP_CHECK_OFFSET (clap_audio_buffer, channel_count, 16);
KIV_CLAP_CHECK_OFFSET (clap_audio_buffer, constant_mask, 24);
KIV_CLAP_CHECK_SIZE (clap_audio_buffer, 32);

KIV_CLAP_CHECK_OFFSET (clap_process, frames_count, 8);
KIV_CLAP_CHECK_OFFSET (clap_process, transport, 16);
KIV_CLAP_CHECK_OFFSET (clap_process, audio_inputs, 24);
KIV_CLAP_CHECK_OFFSET (clap_process, audio_outputs, 32);
KIV_CLAP_CHECK_OFFSET (clap_process, audio_inputs_count, 40);
KIV_CLAP_CHECK_OFFSET (clap_process, audio_outputs_count, 44);
KIV_CLAP_CHECK_OFFSET (clap_process, in_events, 48);
KIV_CLAP_CHECK_OFFSET (clap_process, out_events, 56);
KIV_CLAP_CHECK_SIZE (clap_process, 64);

KIV_CLAP_CHECK_SIZE (clap_istream, 16);
KIV_CLAP_CHECK_SIZE (clap_ostream, 16);

KIV_CLAP_CHECK_OFFSET (clap_audio_port_info, name, 4);
// 4 bytes of id and 256 of name put flags at 260. A different nameSize fails here.
KIV_CLAP_CHECK_OFFSET (clap_audio_port_info, flags, 260);
KIV_CLAP_CHECK_OFFSET (clap_audio_port_info, channel_count, 264);
KIV_CLAP_CHECK_OFFSET (clap_audio_port_info, port_type, 272);
KIV_CLAP_CHECK_OFFSET (clap_audio_port_info, in_place_pair, 280);
KIV_CLAP_CHECK_SIZE (clap_audio_port_info, 288);
KIV_CLAP_CHECK_SIZE (clap_plugin_audio_ports, 16);

KIV_CLAP_CHECK_OFFSET (clap_note_port_info, supported_dialects, 4);
KIV_CLAP_CHECK_OFFSET (clap_note_port_info, preferred_dialect, 8);
KIV_CLAP_CHECK_OFFSET (clap_note_port_info, name, 12);
KIV_CLAP_CHECK_SIZE (clap_note_port_info, 268);
KIV_CLAP_CHECK_SIZE (clap_plugin_note_ports, 16);

KIV_CLAP_CHECK_OFFSET (clap_param_info, flags, 4);
KIV_CLAP_CHECK_OFFSET (clap_param_info, cookie, 8);
KIV_CLAP_CHECK_OFFSET (clap_param_info, name, 16);
KIV_CLAP_CHECK_OFFSET (clap_param_info, module, 272);
// 272 bytes up to module and 1024 of module give 1296, already a multiple of 8, so the three
// doubles follow without padding and end at 1320.
KIV_CLAP_CHECK_OFFSET (clap_param_info, min_value, 1296);
KIV_CLAP_CHECK_OFFSET (clap_param_info, max_value, 1304);
KIV_CLAP_CHECK_OFFSET (clap_param_info, default_value, 1312);
KIV_CLAP_CHECK_SIZE (clap_param_info, 1320);
KIV_CLAP_CHECK_SIZE (clap_plugin_params, 48);
KIV_CLAP_CHECK_SIZE (clap_host_params, 24);

KIV_CLAP_CHECK_SIZE (clap_plugin_state, 16);
KIV_CLAP_CHECK_SIZE (clap_host_state, 8);
KIV_CLAP_CHECK_SIZE (clap_plugin_latency, 8);
KIV_CLAP_CHECK_SIZE (clap_plugin_tail, 8);
KIV_CLAP_CHECK_SIZE (clap_plugin_render, 16);

KIV_CLAP_CHECK_OFFSET (clap_window, x11, 8);
KIV_CLAP_CHECK_SIZE (clap_window, 16);
KIV_CLAP_CHECK_OFFSET (clap_gui_resize_hints, preserve_aspect_ratio, 2);
KIV_CLAP_CHECK_OFFSET (clap_gui_resize_hints, aspect_ratio_width, 4);
KIV_CLAP_CHECK_OFFSET (clap_gui_resize_hints, aspect_ratio_height, 8);
KIV_CLAP_CHECK_SIZE (clap_gui_resize_hints, 12);
// Fifteen function pointers of 8 bytes each.
KIV_CLAP_CHECK_SIZE (clap_plugin_gui, 120);
KIV_CLAP_CHECK_SIZE (clap_host_gui, 40);

KIV_CLAP_CHECK_SIZE (clap_plugin_posix_fd_support, 8);
KIV_CLAP_CHECK_SIZE (clap_host_posix_fd_support, 24);
KIV_CLAP_CHECK_SIZE (clap_plugin_timer_support, 8);
KIV_CLAP_CHECK_SIZE (clap_host_timer_support, 16);
KIV_CLAP_CHECK_SIZE (clap_host_thread_check, 16);
KIV_CLAP_CHECK_SIZE (clap_host_log, 8);

#undef KIV_CLAP_CHECK_SIZE
#undef KIV_CLAP_CHECK_OFFSET
