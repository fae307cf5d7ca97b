#include "formats/clap/KivClapWrapper.h"

#include <cstring>

#include "formats/HostBlocks.h"
#include "formats/clap/ClapParameterBridge.h"
#include "formats/clap/ClapPlayHead.h"

// The audio side of the wrapper: process(), the events of a block and the
// parameter flush. Everything here runs on the audio thread (the flush also on
// the main thread while inactive) and allocates nothing: the MIDI buffers were
// sized in activate().

namespace
{
constexpr int numChannels = 2;

template <typename Event>
const Event* eventAs (const clap_event_header& header)
{
    // A short event is a host fault; skipping it beats reading past its end.
    return header.size >= sizeof (Event) ? reinterpret_cast<const Event*> (&header) : nullptr;
}

juce::uint8 midiVelocity (double velocity, int minimum)
{
    return (juce::uint8) juce::jlimit (minimum, 127, (int) std::lround (velocity * 127.0));
}

void clearChannels (float* const* channels, uint32_t start, uint32_t end)
{
    for (int channel = 0; channel < numChannels; ++channel)
        std::memset (channels[channel] + start, 0, (end - start) * sizeof (float));
}
} // namespace

int32_t KivClapWrapper::process (const clap_process& block)
{
    if (! isActive || processor == nullptr || parameters == nullptr)
        return kivclap::processError;

    const ClapParameterBridge::ScopedProcessCall processCall (*parameters);
    const auto numFrames = block.frames_count;

    playHead->update (block.transport);
    playHead->setSliceStart (0);
    pendingMidi.clear();
    renderedUpTo = 0;
    lastQueuedMidiTime = -1;
    numDeferredEvents = 0;
    nextDeferredEvent = 0;

    // The processor renders stereo in place: the input is copied to the output
    // first, and the sound is added to it.
    blockCanRender = block.audio_outputs_count > 0 && block.audio_outputs != nullptr
                  && block.audio_outputs[0].data32 != nullptr && block.audio_outputs[0].channel_count >= numChannels;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        blockOutputs[channel] = blockCanRender ? block.audio_outputs[0].data32[channel] : nullptr;
        blockCanRender = blockCanRender && blockOutputs[channel] != nullptr;
    }

    if (blockCanRender)
    {
        const auto* input = block.audio_inputs_count > 0 && block.audio_inputs != nullptr ? &block.audio_inputs[0]
                                                                                         : nullptr;
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float* source = nullptr;
            if (input != nullptr && input->data32 != nullptr && (uint32_t) channel < input->channel_count)
                source = input->data32[channel];

            if (source == nullptr)
                std::memset (blockOutputs[channel], 0, numFrames * sizeof (float));
            else if (source != blockOutputs[channel])
                std::memmove (blockOutputs[channel], source, numFrames * sizeof (float));
        }

        // Extra output channels a host might add are not ours to fill.
        for (uint32_t channel = numChannels; channel < block.audio_outputs[0].channel_count; ++channel)
            if (auto* extra = block.audio_outputs[0].data32[channel])
                std::memset (extra, 0, numFrames * sizeof (float));

        block.audio_outputs[0].constant_mask = 0;
    }

    // The callback lock is taken around each slice the processor renders and
    // each event it applies at once, never around a parameter change: a change
    // may act on the instrument (a preset step) and must not hold the callback
    // lock while doing so, as in every other format (the lock order in
    // ARCHITECTURE.md puts the callback lock after the loaders' locks).
    handleInputEvents (block.in_events, numFrames);

    parameters->writeChanges (block.out_events, 0);
    return kivclap::processContinue;
}

void KivClapWrapper::handleInputEvents (const clap_input_events* events, uint32_t numFrames)
{
    const auto numEvents = events != nullptr && events->size != nullptr && events->get != nullptr ? events->size (events)
                                                                                                : 0u;
    const auto lastSample = numFrames > 0 ? numFrames - 1 : 0u;

    for (uint32_t index = 0; index < numEvents; ++index)
    {
        const auto* header = events->get (events, index);
        if (header == nullptr)
            continue;

        // Events come in time order; one out of range or out of order is
        // handled where the block has got to.
        handleEvent (*header, juce::jlimit (renderedUpTo, lastSample, header->time));
    }

    renderUpTo (numFrames);
}

void KivClapWrapper::handleEvent (const clap_event_header& header, uint32_t time)
{
    if (capabilities != nullptr && capabilities->supportsDirectEvent (header.space_id, header.type))
    {
        handleDirectEvent (header, time);
        return;
    }

    if (header.space_id != kivclap::coreEventSpaceId)
        return;

    switch (header.type)
    {
        case kivclap::eventNoteOn:
        case kivclap::eventNoteOff:
        case kivclap::eventNoteChoke:
            if (const auto* note = eventAs<clap_event_note> (header))
                queueNoteEvent (*note, header.type == kivclap::eventNoteOn, time);
            break;

        case kivclap::eventMidi:
            if (const auto* midi = eventAs<clap_event_midi> (header))
            {
                const auto length = juce::MidiMessage::getMessageLengthFromFirstByte (midi->data[0]);
                // Data bytes without a status, and sysex squeezed into three bytes, are not MIDI we can use.
                if (midi->data[0] >= 0x80 && midi->data[0] != 0xf0 && length <= 3)
                    queueMidi (midi->data, length, time);
            }
            break;

        case kivclap::eventMidiSysex:
            if (const auto* sysex = eventAs<clap_event_midi_sysex> (header))
                if (sysex->buffer != nullptr && sysex->size > 1
                    && sysex->size <= (uint32_t) kivformats::HostMidiInput::maxFramedBytes && sysex->buffer[0] == 0xf0)
                    queueMidi (sysex->buffer, (int) sysex->size, time);
            break;

        case kivclap::eventParamValue:
            if (const auto* value = eventAs<clap_event_param_value> (header))
            {
                renderUpTo (time);
                parameters->applyHostValue (value->param_id, value->value);
            }
            break;

        case kivclap::eventTransport:
            if (const auto* transport = eventAs<clap_event_transport> (header))
            {
                renderUpTo (time);
                playHead->update (transport);
            }
            break;

        default:
            // Note ends are ours to send, parameter modulation and gestures have
            // no use here (no parameter is modulatable), MIDI 2 is not offered.
            break;
    }
}

void KivClapWrapper::handleDirectEvent (const clap_event_header& header, uint32_t time)
{
    // The processor reads a whole note expression from the header.
    if (header.space_id == kivclap::coreEventSpaceId && header.type == kivclap::eventNoteExpression
        && eventAs<clap_event_note_expression> (header) == nullptr)
        return;

    // The processor applies these at once. A host sends a note's expressions
    // right after its note-on, at the same time: the processor has to have met
    // the note first, so the event waits until that sample is rendered.
    if (lastQueuedMidiTime == (int64_t) time && numDeferredEvents < maxDeferredEvents)
    {
        deferredEvents[numDeferredEvents++] = { &header, time };
        return;
    }

    renderUpTo (time);
    const juce::ScopedLock callbackLock (processor->getCallbackLock());
    capabilities->handleDirectEvent (&header, (int) time);
}

void KivClapWrapper::queueNoteEvent (const clap_event_note& note, bool isNoteOn, uint32_t time)
{
    const int firstChannel = note.channel >= 0 && note.channel < 16 ? note.channel + 1 : 1;
    const int lastChannel = note.channel >= 0 && note.channel < 16 ? note.channel + 1 : 16;

    if (isNoteOn)
    {
        // A note-on names one key; a velocity of 0 is still a note, not MIDI's note-off.
        if (note.key < 0 || note.key > 127)
            return;
        const auto message = juce::MidiMessage::noteOn (firstChannel, note.key, midiVelocity (note.velocity, 1));
        queueMidi (message.getRawData(), message.getRawDataSize(), time);
        return;
    }

    for (int channel = firstChannel; channel <= lastChannel; ++channel)
    {
        if (note.key >= 0 && note.key <= 127)
        {
            const auto message = juce::MidiMessage::noteOff (channel, note.key, midiVelocity (note.velocity, 0));
            queueMidi (message.getRawData(), message.getRawDataSize(), time);
        }
        else if (note.key == -1)
        {
            // The wildcard key ends every note of the channel.
            const auto message = juce::MidiMessage::allNotesOff (channel);
            queueMidi (message.getRawData(), message.getRawDataSize(), time);
        }
    }
}

void KivClapWrapper::queueMidi (const void* data, int numBytes, uint32_t time)
{
    // A block with more MIDI than the buffer holds loses the excess rather than
    // allocating on the audio thread.
    if (kivformats::addMidiWithoutGrowing (pendingMidi, data, numBytes, (int) time))
        lastQueuedMidiTime = (int64_t) time;
}

void KivClapWrapper::renderUpTo (uint32_t end)
{
    while (nextDeferredEvent < numDeferredEvents && deferredEvents[nextDeferredEvent].afterSample < end)
    {
        const auto sample = deferredEvents[nextDeferredEvent].afterSample;
        renderSlice (sample + 1);

        const juce::ScopedLock callbackLock (processor->getCallbackLock());
        while (nextDeferredEvent < numDeferredEvents && deferredEvents[nextDeferredEvent].afterSample == sample)
            capabilities->handleDirectEvent (deferredEvents[nextDeferredEvent++].header, (int) sample);
    }

    renderSlice (end);
}

void KivClapWrapper::renderSlice (uint32_t end)
{
    // A host may send more frames than it activated the plug-in for.
    while (renderedUpTo < end)
        renderSpan (juce::jmin (end, renderedUpTo + preparedFrames));
}

void KivClapWrapper::renderSpan (uint32_t end)
{
    const auto start = renderedUpTo;
    const auto length = end - start;

    // Events are queued no earlier than what has been rendered, so the span's
    // events are those from its start on. The queue is emptied only whole, at
    // the next block: removing a range would let the buffer shrink its storage
    // (a reallocation on the audio thread) and grow it again later.
    kivformats::copyMidiSpan (pendingMidi, (int) start, (int) end, blockMidi);

    if (blockCanRender)
    {
        const juce::ScopedLock callbackLock (processor->getCallbackLock());
        if (processor->isSuspended())
        {
            // The loading gate holds the processor: silence, as every format gives.
            clearChannels (blockOutputs, start, end);
        }
        else
        {
            float* slice[numChannels] = { blockOutputs[0] + start, blockOutputs[1] + start };
            juce::AudioBuffer<float> buffer (slice, numChannels, (int) length);
            playHead->setSliceStart (start);
            processor->processBlock (buffer, blockMidi);
        }
    }

    renderedUpTo = end;
}

void KivClapWrapper::applyParameterEvents (const clap_input_events* events)
{
    if (events == nullptr || events->size == nullptr || events->get == nullptr)
        return;

    const auto numEvents = events->size (events);
    for (uint32_t index = 0; index < numEvents; ++index)
    {
        const auto* header = events->get (events, index);
        if (header == nullptr || header->space_id != kivclap::coreEventSpaceId
            || header->type != kivclap::eventParamValue)
            continue;

        if (const auto* value = eventAs<clap_event_param_value> (*header))
            parameters->applyHostValue (value->param_id, value->value);
    }
}
