#include "processor/KivCore.h"

#include "engine/KivMpeInterface.h"
#include "engine/KivMpeProcessor.h"
#include "engine/ManualVoiceController.h"
#include "engine/SynthEngine.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/KivMidiProcessorBase.h"
#include "processor/Params.h"
#include "samples/AuditionPlayer.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "state/KivProperties.h"

// The audio callback and the loading gate.
//
// In real time the callback allocates nothing, opens no file and takes no lock
// that a loader, a save or the editor holds: MIDI is read in place from the
// host's buffer, changes for the message thread go into preallocated queues and
// a note-on's zone lookup reads the zone index. The locks taken are the
// keyboard state's (twice per block) and the framework's MPE instrument's own.

namespace
{
constexpr float inverse127 = 1.0f / 127.0f;

// Parameters whose centre a controller must hit exactly: MIDI value 64 is
// 64/127, a shade above the middle of a tuning or stretch knob.
bool isCentredByMidiLearn (const juce::String& identifier)
{
    namespace id = ParameterIds;
    return identifier == id::mastertune || identifier == id::samplefinetunea || identifier == id::samplefinetuneb
        || identifier == id::samplefinetunec || identifier == id::samplefinetuned || identifier == id::samplestretcha
        || identifier == id::samplestretchb || identifier == id::samplestretchc || identifier == id::samplestretchd;
}
} // namespace

class KivCore::AudioCallback
{
public:
    static void followHostTempo (KivCore& core)
    {
        auto* playHead = core.getPlayHead();
        if (playHead == nullptr)
            return;

        const auto position = playHead->getPosition();
        if (! position.hasValue())
            return;

        const double bpm = position->getBpm().orFallback (120.0);
        if (bpm <= 0.0 || bpm == (double) core.lastHostBpm)
            return;

        core.lastHostBpm = (float) bpm;
        core.paramHelper->tempo = core.lastHostBpm;
        core.paramHelper->refreshTempoSyncedValues();
    }

    static void dispatch (KivCore& core, const juce::MidiMessageMetadata& event, bool realtime)
    {
        // Channel messages are one to three bytes. Longer ones (system exclusive)
        // match nothing below and would have to be copied to the heap.
        if (event.numBytes < 1 || event.numBytes > 3)
            return;

        core.currentMidiMessage = juce::MidiMessage (event.data, event.numBytes, (double) event.samplePosition);
        const auto& message = core.currentMidiMessage;

        const int status = event.data[0];
        const int type = status & 0xF0;
        const int channel = status & 0x0F;
        const int d1 = event.numBytes > 1 ? event.data[1] : 0;
        const int d2 = event.numBytes > 2 ? event.data[2] : 0;

        auto& mpe = *core.mpeProcessor;
        const bool mpeOn = mpe.isMpeEnabled();
        const bool isNote = type == 0x80 || type == 0x90;

        // In legacy mode (MPE off) the instrument's listeners ignore everything
        // and this callback routes notes itself; only the instrument's per-channel
        // values must follow the input, ready for the switch to MPE. Notes are kept
        // from it until MPE is on, so the switch starts from an empty note table
        // instead of releasing notes that the voice allocator already owns.
        if (mpeOn || ! isNote)
            mpe.getInstrument().processNextMidiEvent (message);

        if (mpeOn && type == 0x90 && d2 > 0)
        {
            const float bend = mpe.lastPitchbend;
            core.paramHelper->pitchBend = 2.0f * bend - 1.0f;
            core.midiProcessor->pushParameterChange (Params::pitchWheelIndex, bend, realtime);
        }

        auto& voices = core.synthEngine->getVoiceController();
        KivMpeInterface& notes = core.midiNoteTarget != nullptr ? *core.midiNoteTarget : voices;
        const int voiceCount = voices.voiceCount;
        const int voiceLimit = juce::jmin ((int) voices.voiceLimit, voiceCount);

        switch (type)
        {
            case 0xB0:
                if (d1 == 123 || d1 == 120)
                {
                    for (int v = 0; v < voiceCount; ++v)
                    {
                        auto& voice = voices.getVoice (v);
                        voice.keyHeld = 0;
                        voice.sustained = 0;
                        notes.noteOff (voice.note);
                    }
                    voices.soundingVoiceCount = 0;
                }
                else if (d1 == 64)
                {
                    const uint8_t down = d2 >= 64 ? 1 : 0;
                    if (down != (uint8_t) voices.sustain)
                    {
                        voices.sustain = down;
                        for (int v = 0; v < voiceCount; ++v)
                            voices.getVoice (v).sustained = down;
                    }
                }
                else if (d1 == 1)
                {
                    core.paramHelper->modWheel = (float) d2 * inverse127;
                }

                // With MPE on only the master channel's controllers may be learned:
                // the member channels carry per-note expression.
                if (! mpeOn || channel == 0)
                    midiLearn (core, d1, d2, realtime);
                break;

            case 0xD0:
                if (! mpeOn)
                {
                    const float pressure = (float) d1 * inverse127;
                    for (int v = 0; v < voiceLimit; ++v)
                        voices.getVoice (v).pressure = pressure;
                }
                break;

            case 0xA0:
                if (! mpeOn)
                {
                    const float pressure = (float) d2 * inverse127;
                    for (int v = 0; v < voiceLimit; ++v)
                        if (voices.getVoice (v).note == d1)
                            voices.getVoice (v).pressure = pressure;
                }
                break;

            case 0x90:
                if (! mpeOn)
                {
                    if (d2 > 0)
                        notes.noteOn (channel + 1, d1, (float) d2 * inverse127);
                    else
                        notes.noteOff (d1);
                }
                break;

            case 0x80:
                if (! mpeOn)
                    notes.noteOff (d1);
                break;

            case 0xE0:
                if (! mpeOn)
                {
                    const auto bend = (float) (d2 * 128 + d1);
                    core.paramHelper->pitchBend = bend * (2.0f / 16383.0f) - 1.0f;
                    core.midiProcessor->pushParameterChange (Params::pitchWheelIndex, bend * (1.0f / 16383.0f), realtime);
                }
                break;

            case 0xC0:
                programChange (core, d1, realtime);
                break;

            default:
                break;
        }
    }

    static void midiLearn (KivCore& core, int controller, int value, bool realtime)
    {
        auto& params = *core.params;
        auto& map = params.midiLearnMap;

        if (params.getParameterValue (ParameterIds::midilearn) > 0.5f)
        {
            // One controller drives one parameter, and a parameter has at most one controller.
            const int touched = core.paramHelper->getLastTouchedIndex();
            if (params.getParameterByIndex (touched) != nullptr)
            {
                for (auto& entry : map)
                    if (entry == touched)
                        entry = 0;
                map[(size_t) controller] = touched;
            }
        }

        // Key 0 marks an unlearned controller, so the first host parameter cannot be learned.
        const int key = map[(size_t) controller];
        if (key <= 0)
            return;

        // A restored map may name a key that no parameter has: nothing to drive.
        auto* parameter = params.getParameterByIndex (key);
        if (parameter == nullptr)
            return;

        const float normalised = value == 64 && isCentredByMidiLearn (parameter->paramID) ? 0.5f
                                                                                           : (float) value * inverse127;
        core.midiProcessor->pushParameterChange (key, normalised, realtime);
    }

    static void programChange (KivCore& core, int program, bool realtime)
    {
        auto& queue = *core.midiProcessor;
        if (! core.properties->midiProgramChangeEnabled || queue.programTarget == nullptr)
            return;

        // Offline, the program is still loaded on the rendering thread, so that
        // the next block already has it, but only once this block is done.
        if (realtime)
            queue.pushProgramChange (program);
        else
            queue.holdProgramChange (program);
    }

    static void loadHeldPrograms (KivCore& core)
    {
        // A load enters the loading gate under the loaders' and the gate's locks,
        // and a loader job entering the gate holds those while it waits for the
        // callback lock that the host holds around this call. Loading with the
        // callback lock held would reverse that order and could deadlock (or cut
        // the job off at the load's wait for it). The block is rendered and the
        // MIDI buffer cleared: letting the lock go for the length of the load keeps
        // the one lock order of every other thread.
        const juce::ScopedUnlock unlock (core.getCallbackLock());
        core.midiProcessor->applyHeldPrograms();
    }
};

//==============================================================================
void KivCore::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // Flush-to-zero and denormals-are-zero stay set for the host's thread.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    const int numSamples = buffer.getNumSamples();
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = getTotalNumOutputChannels();

    for (int channel = numInputs; channel < numOutputs && channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    // Zones are deleted only inside the loading gate, which requests a voice
    // reset and holds the audio while it is open: the voices let go of the
    // zones they hold before any note-off, all-notes-off or rate change of
    // this block reaches them.
    synthEngine->getVoiceController().applyPendingReset();

    // prepareToPlay has built the rate's tables; a host that changed its rate
    // without preparing has them built here.
    followSampleRate (getSampleRate());
    synthEngine->adoptEffectsBuiltForRate();
    AudioCallback::followHostTempo (*this);

    // The keyboard's listeners see every note before the engine plays it.
    keyboardState.addPendingEventsToBuffer (midiMessages, numSamples);
    keyboardState.processNextMidiBuffer (midiMessages, numSamples, true);

    auto& cursor = midiProcessor->midiCursor;
    cursor.place (midiMessages);

    if (numOutputs == 2 && numSamples > 0 && buffer.getNumChannels() >= 2)
    {
        synthEngine->refreshRetuning();

        const bool realtime = ! isNonRealtime();
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        const float processorRate = paramHelper->sampleRate.load();

        for (int i = 0; i < numSamples;)
        {
            while (cursor.hasEventDueAt (i))
                AudioCallback::dispatch (*this, cursor.take (i), realtime);

            // Up to the next event, silence costs the global chain alone.
            const int span = cursor.nextEventSample (i + 1, numSamples) - i;
            const int rendered = synthEngine->renderSpan (left + i, right + i, span);
            // Nothing to preview is the usual case: asked once a span, not every sample.
            if (auditionPlayer->isAuditioning())
                for (int k = i; k < i + rendered; ++k)
                    auditionPlayer->getNextSample (left[k], right[k], processorRate);
            i += rendered;
        }
    }

    midiMessages.clear();

    if (midiProcessor->hasHeldPrograms())
        AudioCallback::loadHeldPrograms (*this);
}

//==============================================================================
void KivCore::followSampleRate (double hostRate)
{
    // A host that reports no rate (0, or not a number) plays at 44100:
    // compared after that substitution, so such a host re-prepares nothing
    // (no voice reset, no filter cleared) from one block to the next.
    const auto rate = (float) hostRate > 0.0f ? (float) hostRate : 44100.0f;
    if (rate == cachedSampleRate)
        return;

    cachedSampleRate = rate;
    synthEngine->setSampleRate (cachedSampleRate);
    mpeProcessor->prepare (cachedSampleRate);
}

//==============================================================================
void KivCore::setLoading (bool begin, bool resetVoices)
{
    // Leaving the outermost gate, with the audio still held: a layer that now
    // holds a "CYCLIC" or "INTELL" zone gets its voices' stretch buffers. Only
    // zones not looked at before are walked (under the zone lists' lock, as
    // another thread may be in the gate, deleting zones), so that loading an
    // instrument zone by zone stays linear; the buffers are made outside the
    // gate's lock.
    if (! begin && loadingCount.load() == 1 && synthEngine != nullptr)
    {
        auto& lists = audioDataLoader->getMappingLists();
        for (int layer = 0; layer < MappingLists::numLayers; ++layer)
            if (! synthEngine->hasStretchBuffers (layer) && lists.takeNewStretchedZone (layer))
                synthEngine->reserveStretchBuffers (layer);
    }

    const juce::ScopedLock sl (loadingLock);
    const int depth = loadingCount.load();

    if (begin)
    {
        // The first entry waits here for a running block to finish.
        if (depth == 0)
        {
            entriesWaitingForBlock.fetch_add (1);
            suspendProcessing (true);
            entriesWaitingForBlock.fetch_add (-1);
        }
        // The main loader enters the gate while it is built, before the engine exists.
        if (resetVoices && synthEngine != nullptr)
            synthEngine->getVoiceController().requestResetAllVoices();
        loadingCount.fetch_add (1);
    }
    else
    {
        if (depth == 1)
            suspendProcessing (false);
        loadingCount.fetch_add (-1);
    }
}

bool KivCore::isLoading()
{
    return loadingCount.load() > 0;
}
