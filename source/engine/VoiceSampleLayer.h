#pragma once

class KivAudioDataLoader;
class MappedSample;
class VoiceModulation;

/** One layer (A to D) of one voice: at note start it picks the zone of its
    layer for the key and velocity and works out the playback ratio; per sample
    it waits out the layer delay, follows the voice's pitch and reads the zone.

    The pitch scale is f(n) = 440 × 2^(n / 12 - 4.75) Hz (fastPow2), so only
    ratios of two pitches matter; the layer transpose enters the zone lookup and,
    with the opposite sign, the reference root, so a transposed layer plays the
    zone of key + transpose at the pitch of that key.

    What it plays for now: the zone's frames read with linear interpolation at
    ratio × zone rate / host rate, from start to end (backwards when reversed),
    with forward and reverse loops, the zone's volume, pan gains and stereo and
    phase inversion. Not here yet: ping-pong loops and loops whose end lies
    before their start (played as one-shots), loop crossfades, fades, start,
    end and loop-point modulation, time-stretch and granular modes, the
    converter models and the zone filters.

    Audio thread only (built and set to a rate on the message thread). The zone
    is looked up through MappingStore::findZone, which takes the MappingLists
    lock briefly; the zone's fields are read without a lock under the loading
    protocol (a zone being decoded is marked loading and skipped).
*/
class VoiceSampleLayer
{
public:
    VoiceSampleLayer (KivAudioDataLoader* loader, int layerIndex, const VoiceModulation* modulation, float sampleRate,
                      int voiceIndex);

    /** Host rate; the next sample recomputes the pitch ratio. */
    void setSampleRate (float rate);

    /** Looks the zone up for key (plus the layer transpose) and velocity and
        starts it; returns the zone's mute group, 0 when no zone plays. */
    int startNote (int key, int velocity, int resamplerMode);

    /** Adds one stereo sample to left and right at the voice's pitch
        (semitones on the key scale); true when the layer is inactive. */
    bool process (float& left, float& right, float pitch);

    /** Forgets the zone at once (voice reset, note -1). */
    void clearZone();

    /** The key went up: clears this voice's marker on the zone. */
    void release();

    /** Lets a looping zone play on past its loop end to its end ("oneshot"). */
    void stopLooping() { looping = false; }

    MappedSample* getZone() const { return zone; }
    float getPitchRatio() const { return pitchRatio; }
    double getPosition() const { return position; }

    /** Drive and make-up of the voice saturation in the converter model that
        takes them from layer A (a full-scale input leaves at full scale). */
    float getSaturationDrive() const { return 0.675f; }
    float getSaturationMakeUp() const { return 1.7486957f; }

    static float pitchToFrequency (float pitch);

private:
    void updatePitchRatio (float pitch);
    void readFrame (float& left, float& right) const;

    float sampleRate = 44100.0f;
    int delayCounter = 0;
    float lastPitchSum = -1.0f;
    float pitchRatio = 1.0f;
    float referenceFrequency = 261.62558f;
    const VoiceModulation* modulation = nullptr;
    int parameterBase = 0;
    float gain = 1.0f;
    KivAudioDataLoader* loader = nullptr;
    MappedSample* zone = nullptr;
    bool delayDone = false;
    int layerIndex = 0;
    int voiceIndex = 0;

    double position = 0.0;
    double readStep = 1.0;
    bool reverse = false;
    bool looping = false;
    bool finished = true;
};
