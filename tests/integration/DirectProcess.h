#pragma once

// A loaded plug-in's process entry called directly, in the format's own terms,
// the way a careless host calls it: blocks longer than it prepared for, a rate
// it set up without preparing, any MIDI it likes. The framework's host (which
// loaded the plug-in and prepared it) stays out of the way, so that what these
// calls do on the audio thread is the plug-in's alone: the host converts MIDI
// through lists that grow and allocates for system exclusive.
//
// Threads: the constructors and setEvents on the main thread with the plug-in
// prepared; process on the audio thread, allocation-free.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kivhost::direct
{
/** One event of a block: its frame and its MIDI bytes (system exclusive with F0 and F7). */
struct BlockEvent
{
    int frame;
    std::vector<juce::uint8> bytes;
};

/** A block's events, in frame order. */
using BlockEvents = std::vector<BlockEvent>;

/** Process calls through the VST3 plug-in's IAudioProcessor. */
class Vst3Process
{
public:
    explicit Vst3Process (juce::AudioPluginInstance& plugin);
    ~Vst3Process();

    bool isValid() const;

    /** The next call's events: notes, poly pressure and system exclusive
        (VST3 events); other channel messages travel as parameters in VST3
        and are left out. */
    void setEvents (const BlockEvents& events);

    /** One call with stereo input and output of numFrames frames. */
    int process (float* const* inputs, float* const* outputs, int numFrames);

    /** setupProcessing with a new rate, as a host that changes it without
        deactivating does (the plug-in is not prepared again). */
    bool setUpRateWithoutPreparing (double sampleRate, int maxFrames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** Process calls through the VST2 plug-in's AEffect. */
class Vst2Process
{
public:
    /** Plays one frame through the framework's host first, which fills the
        time record that the plug-in asks the host for. */
    explicit Vst2Process (juce::AudioPluginInstance& plugin);
    ~Vst2Process();

    bool isValid() const;

    /** The events that the next call hands over with effProcessEvents. */
    void setEvents (const BlockEvents& events);

    /** effProcessEvents, then processReplacing with numFrames frames. */
    void process (float* const* inputs, float* const* outputs, int numFrames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace kivhost::direct
