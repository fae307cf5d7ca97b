#pragma once

#include "formats/HostBlocks.h"

#include <algorithm>
#include <array>
#include <type_traits>

/** BlockSpans for the framework's VST3 wrapper, which the build compiles with
    it (cmake/PatchedJuce.cmake); it is included there after the VST3 SDK, whose
    ProcessData and ProcessContext are the template arguments.

    The wrapper copies a block's audio into buffers it sized for the
    maxSamplesPerBlock of the host's last setup, and renders from there: a
    host that then sends a longer block had it write past them. A longer block
    is handed to the wrapper as spans of the prepared length instead, each a
    ProcessData of its own whose channels point into the host's at the span's
    start, with the block's MIDI (already converted by the wrapper) split among
    them and the play position moved on for each.

    Thread contract: prepare where the wrapper prepares (not the audio thread);
    render and the MIDI input on the audio thread, allocation-free.
*/
namespace kivformats
{
template <typename ProcessData>
class Vst3BlockSpans
{
public:
    void prepare (int maxFramesPerSpan)
    {
        spans.prepare (maxFramesPerSpan);
        midiInput.prepare();
    }

    /** What the wrapper's conversion of the host's events adds them with. */
    HostMidiInput& getMidiInput() { return midiInput; }

    /** Renders data through renderSpan (a ProcessData), split when longer than
        the prepared length. context is the wrapper's copy of the block's
        process context, which its play head reports. */
    template <typename Sample, typename Context, typename RenderSpan>
    void render (ProcessData& data, juce::MidiBuffer& midi, Context& context, RenderSpan&& renderSpan)
    {
        const int numFrames = data.numSamples;
        int rendered = 0;

        const bool ok = spans.render (numFrames, midi, [&] (int start, int length) {
            if (start == 0 && length == numFrames)
            {
                renderSpan (data);
                return;
            }

            advance (context, start - rendered);
            rendered = start;

            auto span = data;
            span.numSamples = length;
            span.numInputs = offsetBuses<Sample> (data.inputs, data.numInputs, start, inputBuses, inputChannels);
            span.numOutputs = offsetBuses<Sample> (data.outputs, data.numOutputs, start, outputBuses, outputChannels);
            span.inputs = data.inputs != nullptr ? inputBuses.data() : nullptr;
            span.outputs = data.outputs != nullptr ? outputBuses.data() : nullptr;
            renderSpan (span);
        });

        if (! ok)
            silence<Sample> (data);
    }

    static constexpr int maxBuses = 16;
    static constexpr int maxChannels = 128;

private:
    using Buses = std::remove_pointer_t<decltype (ProcessData::inputs)>;

    template <typename Sample>
    static Sample**& channelsOf (Buses& bus)
    {
        if constexpr (std::is_same_v<Sample, float>)
            return bus.channelBuffers32;
        else
            return bus.channelBuffers64;
    }

    // Channel pointers for one direction, in the block's sample type.
    struct Pointers
    {
        std::array<float*, maxChannels> single {};
        std::array<double*, maxChannels> twice {};

        template <typename Sample>
        Sample** data()
        {
            if constexpr (std::is_same_v<Sample, float>)
                return single.data();
            else
                return twice.data();
        }
    };

    // Copies the host's bus list with every channel moved on by start frames;
    // returns how many buses it holds (a host with more buses or channels than
    // the room here has the rest left out of the span).
    template <typename Sample>
    static int offsetBuses (Buses* hostBuses, int numBuses, int start, std::array<Buses, maxBuses>& buses,
                            Pointers& room)
    {
        if (hostBuses == nullptr)
            return 0;

        int used = 0, bus = 0;
        for (; bus < juce::jmin (numBuses, maxBuses); ++bus)
        {
            buses[(size_t) bus] = hostBuses[bus];
            auto** channels = channelsOf<Sample> (hostBuses[bus]);
            const int numChannels = hostBuses[bus].numChannels;
            if (channels == nullptr || numChannels <= 0)
                continue;
            if (used + numChannels > maxChannels)
                break;

            auto** moved = room.template data<Sample>() + used;
            for (int c = 0; c < numChannels; ++c)
                moved[c] = channels[c] != nullptr ? channels[c] + start : nullptr;
            channelsOf<Sample> (buses[(size_t) bus]) = moved;
            used += numChannels;
        }
        return bus;
    }

    template <typename Sample>
    static void silence (ProcessData& data)
    {
        if (data.outputs == nullptr)
            return;

        for (int bus = 0; bus < data.numOutputs; ++bus)
            if (auto** channels = channelsOf<Sample> (data.outputs[bus]))
                for (int c = 0; c < data.outputs[bus].numChannels; ++c)
                    if (channels[c] != nullptr)
                        std::fill (channels[c], channels[c] + data.numSamples, Sample());
    }

    template <typename Context>
    static void advance (Context& context, int frames)
    {
        if (frames <= 0)
            return;

        context.projectTimeSamples += frames;
        if ((context.state & Context::kContTimeValid) != 0)
            context.continousTimeSamples += frames;
        if ((context.state & Context::kProjectTimeMusicValid) != 0 && (context.state & Context::kTempoValid) != 0
            && context.sampleRate > 0.0)
            context.projectTimeMusic += (double) frames * context.tempo / (60.0 * context.sampleRate);
    }

    BlockSpans spans;
    HostMidiInput midiInput;
    std::array<Buses, maxBuses> inputBuses {}, outputBuses {};
    Pointers inputChannels, outputChannels;
};
} // namespace kivformats
