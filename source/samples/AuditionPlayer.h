#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include "params/RelaxedAtomic.h"
#include "samples/PooledSampleData.h"

class IKivAudioProcessor;
class IKivSampleSearch;
class KivAudioDataLoader;
class MappedSample;

/** Plays one sample on its own beside the voices: a previewed file or a zone
    of the mapping editor. No envelope, pitch, loop or interpolation: frames
    are read at the ratio of the sample's rate to the processor's and added,
    scaled by one gain. The processor's rate is handed in with every frame; a
    rate of 0 or less on either side counts as 44100.

    It owns a second loader, whose first zone (the "Saw" every loader starts
    with) is never played; the audition zone is that loader's second zone of
    layer A. Starting and stopping change the fields inside the loader's gate,
    so the mix never sees a half-set zone. A zone of the main loader is played
    through a counted reference to its pooled data, so the main loader may
    purge or clear its pool while the audition plays.

    Threads: play, playFrom, startFile and stop on the message thread;
    getNextSample on the audio thread; previews decode on the loader's worker.
*/
class AuditionPlayer
{
public:
    /** cipherKey opens ".kivwav" previews; empty for the built-in key. */
    AuditionPlayer (IKivAudioProcessor* processor, IKivSampleSearch* search, const juce::MemoryBlock& cipherKey = {});
    ~AuditionPlayer();

    /** Plays source from frame 0 up to its endsample at the given gain. */
    void play (float gain, MappedSample* source);

    /** Plays source from a frame (clamped to its data) at a volume (the
        caller hands in the engine's current volume); a null source stops. */
    void playFrom (float volume, MappedSample* source, int frame);

    /** Previews a file: at most its first 441001 frames, decoded on the loader's worker. */
    void startFile (const juce::String& path, float volume);

    /** Silences the audition; a preview load in progress still plays when it finishes. */
    void stop();

    /** True while the zone has frames to play or a preview is loading. Any thread. */
    bool isAuditioning() const;

    /** Adds the next audition frame to left and right; processorRate is the
        rate the frames are played out at. Audio thread. */
    void getNextSample (float& left, float& right, float processorRate);

    KivAudioDataLoader& getLoader() { return *loader; }
    MappedSample* getAuditionZone() const { return auditionZone; }

    RelaxedAtomic<float> position { 0.0f };
    RelaxedAtomic<float> gain { 1.0f };

private:
    void playShared (float newGain, MappedSample* source, int frame);

    std::unique_ptr<KivAudioDataLoader> loader;
    MappedSample* auditionZone = nullptr;
    // Keeps the main loader's entry alive while it is played; dropped on the
    // message thread by the next play or stop.
    PooledSampleData::Ptr heldData;
};
