#pragma once

// A host's audio thread at real-time pace, 512-frame blocks at 44.1 kHz:
// twelve notes on a channel struck one after another, 40 blocks apart, so
// that their voices play a zone at places spread over it; then every 40
// blocks the oldest is struck again, so that the played keys keep changing.
// For the window tests and benchmarks that watch the editor while the
// instrument plays.
//
// Threads: made and destroyed on the message thread; it plays on its own.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>

#include "processor/KivCore.h"

namespace kivtest
{
class PlayingHost : private juce::Thread
{
public:
    /** Starts playing keys firstKey to firstKey + 11. */
    explicit PlayingHost (KivCore& c, int firstKey = 48) : juce::Thread ("playing host"), core (c), first (firstKey)
    {
        core.prepareToPlay (44100.0, 512);
        startThread();
    }

    ~PlayingHost() override
    {
        // Waited for however long a busy machine takes: a thread killed
        // inside processBlock would leave releaseResources a half-played block.
        stopThread (-1);
        core.releaseResources();
    }

    /** The blocks played so far. */
    int blocks() const { return rendered.load(); }

private:
    void run() override
    {
        juce::ScopedNoDenormals noDenormals;
        juce::AudioBuffer<float> buffer (2, 512);
        int block = 0;
        while (! threadShouldExit())
        {
            juce::MidiBuffer midi;
            if (block % 40 == 0)
            {
                const int note = first + (block / 40) % 12;
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 64);
            }
            buffer.clear();
            core.processBlock (buffer, midi);
            rendered = ++block;
            wait (11);
        }
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        core.processBlock (buffer, off);
    }

    KivCore& core;
    const int first;
    std::atomic<int> rendered { 0 };
};
} // namespace kivtest
