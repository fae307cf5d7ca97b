#pragma once

// What a host throws at the audio thread while the real-time tests count its
// heap operations: several rates and block sizes, and in every block notes
// starting and ending, pitch bend, controllers and automation of the
// automatable parameters. Written once, in no format's terms, so that the JUCE
// host (VST3, VST2) and the CLAP host play the same music.

#include "integration/ExpectedParameters.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kivhost::realtime
{
struct Setting
{
    double sampleRate;
    int blockSize;
};

// Small, usual and large blocks, and one that is no power of two; the usual
// rates up to 192 kHz, where the effect lines need more room than at 96 kHz.
// Every setting after the first lasts over half a second, so that its notes
// are heard through whatever envelope the automation left behind.
constexpr std::array<Setting, 6> settings { { { 44100.0, 64 }, { 48000.0, 512 }, { 96000.0, 1024 }, { 88200.0, 333 },
                                              { 176400.0, 1000 }, { 192000.0, 2048 } } };

// Enough for every automatable parameter to move several times per setting.
constexpr int blocksPerSetting = 160;
constexpr int parametersPerBlock = 6;

struct Event
{
    enum Kind
    {
        noteOn,
        noteOff,
        pitchBend,
        controller,
        parameter
    };

    Kind kind;
    int time;         // sample offset in the block
    int number;       // key, controller number or host parameter index
    float value;      // velocity or controller value (0 to 1), bend (-1 to 1), normalised parameter value
};

/** The parameters that automation moves: the automatable ones, save those
    whose change starts an action rather than setting a value. */
inline std::vector<int> automatedParameters()
{
    std::vector<int> result;
    for (const auto& row : expectedParameters)
        if (row.isAutomatable && ! startsAnAction (row.identifier))
            result.push_back (row.position);
    return result;
}

/** The events of one block, in time order. */
inline std::vector<Event> eventsOfBlock (int block, int blockSize, const std::vector<int>& automated)
{
    std::vector<Event> events;
    const auto at = [&] (int eighth) { return (blockSize - 1) * eighth / 8; };
    const auto key = [] (int b) { return 40 + (b * 7) % 36; };

    // Parameters first, at the block's start, where the JUCE hosts apply them.
    for (int i = 0; i < parametersPerBlock; ++i)
    {
        const auto index = (size_t) (block * parametersPerBlock + i) % automated.size();
        const float value = (float) ((block * 37 + i * 11) % 101) / 100.0f;
        events.push_back ({ Event::parameter, 0, automated[index], value });
    }

    // A chord per block, held for three blocks: nine keys sound at a time, so
    // voices are stolen as well as started and released.
    for (const int interval : { 0, 4, 7 })
    {
        if (block >= 3)
            events.push_back ({ Event::noteOff, at (1), key (block - 3) + interval, 0.0f });
        events.push_back ({ Event::noteOn, at (2), key (block) + interval, 0.4f + 0.05f * (float) (block % 12) });
    }
    events.push_back ({ Event::pitchBend, at (3), 0, (float) ((block % 17) - 8) / 8.0f });
    events.push_back ({ Event::controller, at (4), 1, (float) (block % 128) / 127.0f });
    if (block % 16 == 5)
        events.push_back ({ Event::controller, at (5), 64, 1.0f });
    if (block % 16 == 13)
        events.push_back ({ Event::controller, at (5), 64, 0.0f });
    events.push_back ({ Event::pitchBend, at (6), 0, 0.0f });

    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.time < b.time; });
    return events;
}
} // namespace kivhost::realtime
