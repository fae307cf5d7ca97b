#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** What the voices last started in each layer, for the editor's MIDI SELECT:
    the played note and the key its zone was looked up with. That key is the
    note moved by the layer's transpose as the starting voice heard it, its own
    matrix offset included, which only the voice knows: the editor hears a
    note before any voice has started it. Each layer also counts its starts,
    so a reader that noted the count when it heard a note can tell a start
    that came after.

    Thread contract: record on the audio thread (the one writer, the voice
    that starts a note); latest on any thread, lock-free. A layer's record is
    one word.
*/
class StartedLayerKeys
{
public:
    static constexpr int numLayers = 4;

    struct Start
    {
        uint32_t count = 0; // starts in the layer so far (wraps)
        int note = -1;      // -1 before the first start
        int key = -1;
    };

    /** A voice started note in the layer, looking its zone up with key (0 to 127). Audio thread. */
    void record (int layer, int note, int key) noexcept
    {
        if (layer < 0 || layer >= numLayers)
            return;
        auto& word = words[(size_t) layer];
        const uint32_t count = (word.load (std::memory_order_relaxed) >> countShift) + 1u;
        word.store ((count << countShift) | ((uint32_t) (note & 0x7f) << 7) | (uint32_t) (key & 0x7f) | startedBit,
                    std::memory_order_relaxed);
    }

    /** The layer's last start. Any thread, lock-free. */
    Start latest (int layer) const noexcept
    {
        if (layer < 0 || layer >= numLayers)
            return {};
        const uint32_t word = words[(size_t) layer].load (std::memory_order_relaxed);
        Start start;
        start.count = word >> countShift;
        if ((word & startedBit) != 0)
        {
            start.note = (int) ((word >> 7) & 0x7f);
            start.key = (int) (word & 0x7f);
        }
        return start;
    }

private:
    static constexpr uint32_t startedBit = 1u << 14;
    static constexpr int countShift = 15;

    std::array<std::atomic<uint32_t>, numLayers> words {};
};
