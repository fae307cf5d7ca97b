#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>
#include <vector>

/** What every format layer does to a host's block before the processor sees
    it, so that a careless host cannot make the audio thread allocate or write
    past a buffer.

    MIDI: a block's events go into buffers sized once, off the audio thread
    (prepare, activate), for midiCapacityBytes; an event that would not fit is
    dropped rather than letting the buffer grow on the audio thread. That is
    some 7,000 channel messages in one block, or system exclusive messages up
    to the framework's own limit of 64 KB each.

    Length: a host may send a block longer than the one it prepared for (the
    VST3 wrapper's buffers, for one, are sized for that). BlockSpans renders
    such a block in spans no longer than the prepared length, each with its own
    part of the block's MIDI, positions counted from the span's start.

    Used by our CLAP layer and by the framework's VST3 and VST2 wrappers, which
    the build compiles with these in place of their own handling
    (cmake/PatchedJuce.cmake).

    Thread contract: prepare on the thread that prepares the plug-in, with the
    audio stopped; everything else on the audio thread, allocation-free.
*/
namespace kivformats
{
/** Room for the MIDI of one host block. */
constexpr int midiCapacityBytes = 64 * 1024;

/** What one event costs in a juce::MidiBuffer besides its bytes: its position and its size. */
constexpr int midiEventOverhead = (int) (sizeof (int32_t) + sizeof (uint16_t));

/** Adds an event to a buffer given room for midiCapacityBytes (ensureSize)
    when it fits in that room; false when it was dropped. */
inline bool addMidiWithoutGrowing (juce::MidiBuffer& buffer, const void* bytes, int numBytes, int samplePosition)
{
    if (bytes == nullptr || numBytes <= 0 || buffer.data.size() + midiEventOverhead + numBytes > midiCapacityBytes)
        return false;

    return buffer.addEvent (bytes, numBytes, samplePosition);
}

inline bool addMidiWithoutGrowing (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int samplePosition)
{
    return addMidiWithoutGrowing (buffer, message.getRawData(), message.getRawDataSize(), samplePosition);
}

/** Copies the events of block from start up to end into span, their positions
    counted from start; a span that starts the block (start 0) also takes the
    events placed before it. span is emptied first. */
inline void copyMidiSpan (const juce::MidiBuffer& block, int start, int end, juce::MidiBuffer& span)
{
    span.clear();
    for (auto it = start > 0 ? block.findNextSamplePosition (start) : block.cbegin(); it != block.cend(); ++it)
    {
        const auto event = *it;
        if (event.samplePosition >= end)
            break;
        addMidiWithoutGrowing (span, event.data, event.numBytes, event.samplePosition - start);
    }
}

/** How a format layer puts a host's events into the block's MIDI buffer:
    without growing it, and with system exclusive that the host hands over
    without its framing (VST3 gives the bytes between 0xF0 and 0xF7) framed
    as the processor receives it in every format, in scratch room that
    prepare makes. */
class HostMidiInput
{
public:
    void prepare() { scratch.resize ((size_t) maxFramedBytes); }

    /** False when the event is dropped for want of room. */
    bool add (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int samplePosition)
    {
        return addMidiWithoutGrowing (buffer, message, samplePosition);
    }

    /** False when the message is dropped: too long, or no room in the buffer. */
    bool addUnframedSysEx (juce::MidiBuffer& buffer, const void* bytes, int numBytes, int samplePosition)
    {
        if (bytes == nullptr || numBytes < 0 || numBytes > (int) scratch.size() - 2)
            return false;

        scratch[0] = 0xf0;
        std::copy_n (static_cast<const uint8_t*> (bytes), numBytes, scratch.begin() + 1);
        scratch[(size_t) numBytes + 1] = 0xf7;
        return addMidiWithoutGrowing (buffer, scratch.data(), numBytes + 2, samplePosition);
    }

    /** The framework's MIDI buffer holds no event of 64 KB or more. */
    static constexpr int maxFramedBytes = 65535;

private:
    std::vector<uint8_t> scratch;
};

/** A VST2 host's events (effProcessEvents) into the block's buffer, read as
    the framework's wrapper reads them: MIDI events and system exclusive dumps
    (which come framed), the rest ignored. Events, MidiEvent and SysExEvent
    are the VST2 interface's structures, midiType and sysExType its type codes. */
template <typename MidiEvent, typename SysExEvent, typename Events>
void addVst2Events (const Events* events, int midiType, int sysExType, juce::MidiBuffer& buffer)
{
    if (events == nullptr)
        return;

    // The list is declared with two entries and is as long as numEvents says.
    const auto* const* list = static_cast<decltype (&*events->events)> (events->events);
    for (int i = 0; i < events->numEvents; ++i)
    {
        const auto* event = list[i];
        if (event == nullptr)
            continue;

        if (event->type == midiType)
        {
            const auto* midi = reinterpret_cast<const MidiEvent*> (event);
            addMidiWithoutGrowing (buffer, midi->midiData, 4, event->deltaFrames);
        }
        else if (event->type == sysExType)
        {
            const auto* sysEx = reinterpret_cast<const SysExEvent*> (event);
            if (sysEx->dumpBytes > 0 && sysEx->dumpBytes < (decltype (sysEx->dumpBytes)) HostMidiInput::maxFramedBytes)
                addMidiWithoutGrowing (buffer, sysEx->sysexDump, (int) sysEx->dumpBytes, event->deltaFrames);
        }
    }
}

/** Splits a block longer than the prepared length into spans no longer than it. */
class BlockSpans
{
public:
    /** The longest span, in frames, and room for a whole block's MIDI. */
    void prepare (int maxFramesPerSpan)
    {
        maxFrames = maxFramesPerSpan;
        blockMidi.ensureSize ((size_t) midiCapacityBytes);
        blockMidi.clear();
    }

    /** Calls renderSpan (start, length) for the block's spans in order, with
        midi holding just that span's events; a block within the prepared
        length is one call with midi as it stands. midi (which prepare's
        caller sized for midiCapacityBytes too) is empty afterwards when the
        block was split. False, with nothing rendered, when a block of frames
        meets a length prepared as none: the caller silences its outputs. */
    template <typename RenderSpan>
    bool render (int numFrames, juce::MidiBuffer& midi, RenderSpan&& renderSpan)
    {
        if (numFrames <= maxFrames)
        {
            if (numFrames >= 0)
                renderSpan (0, numFrames);
            return true;
        }

        if (maxFrames < 1)
            return false;

        // The block's events wait here while each span's are copied back.
        midi.swapWith (blockMidi);
        for (int start = 0; start < numFrames; start += maxFrames)
        {
            const int length = juce::jmin (maxFrames, numFrames - start);
            copyMidiSpan (blockMidi, start, start + length, midi);
            renderSpan (start, length);
        }
        midi.swapWith (blockMidi);
        midi.clear();
        blockMidi.clear();
        return true;
    }

    /** The same for a block of channel pointers (VST2): renderSpan (inputs,
        outputs, length) is handed pointers moved on to each span's first
        frame. Up to maxChannels channels each way (the plug-in's own buses
        have fewer); lists beyond that, or missing, go on unsplit, as before. */
    template <typename Sample, typename RenderSpan>
    bool renderChannels (Sample** inputs, Sample** outputs, int numInputs, int numOutputs, int numFrames,
                         juce::MidiBuffer& midi, RenderSpan&& renderSpan)
    {
        if (numInputs > maxChannels || numOutputs > maxChannels || (numInputs > 0 && inputs == nullptr)
            || (numOutputs > 0 && outputs == nullptr))
        {
            renderSpan (inputs, outputs, numFrames);
            return true;
        }

        const bool rendered = render (numFrames, midi, [&] (int start, int length) {
            if (start == 0)
            {
                renderSpan (inputs, outputs, length);
                return;
            }

            Sample* in[maxChannels] {};
            Sample* out[maxChannels] {};
            for (int c = 0; c < numInputs; ++c)
                in[c] = inputs[c] != nullptr ? inputs[c] + start : nullptr;
            for (int c = 0; c < numOutputs; ++c)
                out[c] = outputs[c] != nullptr ? outputs[c] + start : nullptr;
            renderSpan (in, out, length);
        });

        if (! rendered)
            for (int c = 0; c < numOutputs; ++c)
                if (outputs[c] != nullptr)
                    std::fill (outputs[c], outputs[c] + numFrames, Sample());
        return rendered;
    }

    static constexpr int maxChannels = 64;

private:
    int maxFrames = 0;
    juce::MidiBuffer blockMidi;
};
} // namespace kivformats
