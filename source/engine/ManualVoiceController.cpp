/*
 * Picks the voice that plays each note, releases it again and silences voices that share a mute
 * group. In poly play the active list, newest start first, settles which voice is taken when none
 * is free; mono play adds nothing to that list and drives voice 0 from a stack of held notes. The
 * limit is read and clamped afresh in each call, so the mode can differ between a note's start and
 * its end. noteOn carries out pending requests before it touches the list or the stack, so a reset
 * cannot wipe out the new note.
 */
#include "engine/ManualVoiceController.h"

#include <cmath>

#include "engine/KivMpeProcessor.h"
#include "params/ParamHelper.h"

// environment and voiceTuningSet are declared before voices, so both exist when the voices are
// built from them and are destroyed after them.
ManualVoiceController::ManualVoiceController (ParamHelper& paramHelper, MicroTuning& microTuning,
                                              KivAudioDataLoader* loader, float sampleRate)
    : environment { paramHelper, microTuning, loader, {}, nullptr, {}, 1, {}, {}, {} }
{
    for (int i = 0; i < voiceCount; ++i)
        voices[(size_t) i] = std::make_unique<SamplerVoice> (i, environment, voiceTuningSet.tunings[(size_t) i], *this,
                                                             sampleRate);
}

ManualVoiceController::~ManualVoiceController() = default;

void ManualVoiceController::setSampleRate (float sampleRate)
{
    for (auto& voice : voices)
        voice->setSampleRate (sampleRate);
}

void ManualVoiceController::reserveForSampleRate (float sampleRate, unsigned layerMask)
{
    for (auto& voice : voices)
        voice->reserveForSampleRate (sampleRate, layerMask);
}

//==============================================================================
void ManualVoiceController::pruneActiveList()
{
    // Compacts in place and keeps the order, because voice stealing relies on newest first: [A, B,
    // C] with B silent becomes [A, C].
    int kept = 0;
    for (int i = 0; i < numActive; ++i)
        if (active[(size_t) i]->isSounding())
            active[(size_t) kept++] = active[(size_t) i];

    for (int i = kept; i < numActive; ++i)
        active[(size_t) i] = nullptr;
    numActive = kept;
}

void ManualVoiceController::insertActiveAtFront (SamplerVoice* voice)
{
    if (numActive == voiceCount)
        --numActive; // cannot happen with twelve voices; keeps the array safe

    // Shifts from the back, so no entry is overwritten before it has been copied.
    for (int i = numActive; i > 0; --i)
        active[(size_t) i] = active[(size_t) (i - 1)];
    active[0] = voice;
    ++numActive;
}

// position must be below numActive. With position 2, [A, B, C, D] becomes [C, A, B, D] and the
// count stays the same.
void ManualVoiceController::moveActiveToFront (int position)
{
    auto* voice = active[(size_t) position];
    for (int i = position; i > 0; --i)
        active[(size_t) i] = active[(size_t) (i - 1)];
    active[0] = voice;
}

void ManualVoiceController::pushNote (int note)
{
    // A full stack forgets its oldest note.
    const int kept = noteStackSize < noteStackCapacity ? noteStackSize : noteStackCapacity - 1;
    // With 128 notes held, kept is 127: entry 126 lands on 127, the oldest note drops out and the
    // size stays 128.
    for (int i = kept; i > 0; --i)
        noteStack[(size_t) i] = noteStack[(size_t) (i - 1)];
    noteStack[0] = note;
    noteStackSize = kept + 1;
}

void ManualVoiceController::removeNote (int note)
{
    for (int i = 0; i < noteStackSize; ++i)
    {
        // Only the most recent match is removed, so a note pushed twice is still held once; a note
        // not in the stack changes nothing.
        if (noteStack[(size_t) i] != note)
            continue;

        for (int j = i; j < noteStackSize - 1; ++j)
            noteStack[(size_t) j] = noteStack[(size_t) (j + 1)];
        --noteStackSize;
        return;
    }
}

//==============================================================================
void ManualVoiceController::noteOn (int, int note, float velocity)
{
    if (note < 0 || note > 127)
        return;

    // What was requested since the last rendered sample (a reset by a load or a
    // mode change, the note-offs of an MPE switch) ends the old notes, not this one.
    applyPendingRequests();

    alternate = ! alternate;
    pruneActiveList();

    SamplerVoice* chosen = nullptr;
    const int limit = juce::jlimit (1, voiceCount, voiceLimit.load());

    if (limit == 1)
    {
        pushNote (note);
        chosen = voices[0].get();
        chosen->noteOn (note, velocity);
    }
    else
    {
        if (numActive == 0)
        {
            chosen = voices[0].get();
            active[0] = chosen;
            numActive = 1;
        }
        else
        {
            for (int i = 0; i < limit && chosen == nullptr; ++i)
                if (! voices[(size_t) i]->isSounding())
                    chosen = voices[(size_t) i].get();

            if (chosen != nullptr)
            {
                insertActiveAtFront (chosen);
            }
            else
            {
                // The list runs newest first, so the last position is the oldest start and stands
                // when no key is up. Scanning from the back finds the oldest released voice: with
                // four active and keys up at positions 1 and 2, it takes 2.
                int position = numActive - 1;
                for (int i = numActive - 1; i >= 0; --i)
                {
                    if (active[(size_t) i]->isKeyReleased())
                    {
                        position = i;
                        break;
                    }
                }

                chosen = active[(size_t) position];
                moveActiveToFront (position);
            }
        }

        chosen->noteOn (note, velocity);
    }

    chosen->setAlternate (alternate);
}

void ManualVoiceController::noteOff (int note)
{
    if (juce::jlimit (1, voiceCount, voiceLimit.load()) == 1)
    {
        // Removed before the comparison below: with 60 then 64 held, releasing 60 leaves 64 on top
        // and the voice plays on, while releasing 64 brings back 60.
        removeNote (note);
        auto& voice = *voices[0];

        if (noteStackSize == 0)
            voice.release();
        else if (voice.note != noteStack[0])
            // Back to the previous held note, at the velocity the voice last
            // played (a velocity of 0 would silence it with "globalvelocity" on).
            voice.noteOn (noteStack[0], voice.getLastVelocity());
        return;
    }

    // There is no early exit, since several active voices can carry the same note and each of them
    // needs the release.
    for (int i = 0; i < numActive; ++i)
        if (active[(size_t) i]->note == note)
            active[(size_t) i]->release();
}

bool ManualVoiceController::isMono()
{
    // A limit of 0 or less counts as mono too, in line with the clamp to 1 in noteOn and noteOff.
    return voiceLimit.load() <= 1;
}

void ManualVoiceController::notifyOtherVoices (const int muteGroups[4], int voiceIndex)
{
    const int limit = juce::jlimit (1, voiceCount, voiceLimit.load());

    for (int i = 0; i < limit; ++i)
    {
        auto& voice = *voices[(size_t) i];
        if (i == voiceIndex || ! voice.isSounding() || voice.isPendingStart())
            continue;

        bool shared = false;
        for (int own = 0; own < SamplerVoice::numLayers && ! shared; ++own)
        {
            // Group 0 means no group; skipping it here also keeps zeros in muteGroups from
            // matching.
            const int group = voice.getMuteGroup (own);
            if (group == 0)
                continue;
            for (int other = 0; other < 4 && ! shared; ++other)
                shared = muteGroups[other] == group;
        }

        if (shared)
            voice.choke();
    }
}

void ManualVoiceController::applyPendingRequests()
{
    // The reset goes first, so that the note-offs below find an empty list and stack instead of
    // notes the reset was to end.
    applyPendingReset();

    environment.routing.refresh (environment.paramHelper);

    // Switching MPE on or off ends every note; the switch may come from another
    // thread, so its note-offs are sent from here.
    if (auto* mpe = environment.mpeProcessor; mpe != nullptr && mpe->takeAllNotesOffRequest())
        for (int note = 0; note < 128; ++note)
            noteOff (note);
}

void ManualVoiceController::resetAllVoices()
{
    for (auto& voice : voices)
        voice->reset();

    // Without clearing the stack, a later mono release could return to a note held before the
    // reset.
    active.fill (nullptr);
    numActive = 0;
    noteStackSize = 0;
    soundingVoiceCount = 0;
}
