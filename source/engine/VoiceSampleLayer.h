#pragma once

#include <memory>

#include "engine/OnePoleHighPass.h"
#include "engine/OnePoleLowPass.h"
#include "engine/TwoPoleFilter.h"

class KivAudioDataLoader;
class KivDacResampler;
class LayerSamplePlayer;
class MappedSample;
class VoiceModulation;

/** One layer (A to D) of one voice: at note start it picks the zone of its
    layer for the key and velocity, works out the playback ratio and starts
    its converter, which drives the layer's player. Per sample it waits out the
    layer delay, follows the voice's pitch, works out the stretch speed, takes
    one frame from the converter, applies the zone's volume and runs the zone
    filter ("NO FILTER", "6dB", "12dB LP", "12dB HP", "12dB BP", "12dB Notch").

    The pitch scale is f(n) = 440 × 2^(n / 12 - 4.75) Hz (fastPow2), so only
    ratios of two pitches matter; the layer transpose enters the zone lookup and,
    with the opposite sign, the reference root, so a transposed layer plays the
    zone of key + transpose at the pitch of that key.

    Thread contract: audio thread, except construction and allocate (message
    thread, audio stopped). The zone is looked up through
    MappingStore::findZoneForVoice, which reads one cell of the zone index
    and takes no lock; the zone's fields are read without a lock under the
    loading protocol (a zone being decoded is marked loading and skipped, and
    the mark is tested before every sample).
*/
class VoiceSampleLayer
{
public:
    VoiceSampleLayer (KivAudioDataLoader* loader, int layerIndex, const VoiceModulation* params, float sampleRate, int voiceIndex);
    ~VoiceSampleLayer();

    /** Sizes the stretch buffers for a rate (grows only); a layer has none
        until this is called. Message thread, audio stopped. */
    void allocate (float rate);

    /** Host rate; the next sample recomputes the pitch ratio. Never allocates. Audio thread. */
    void setSampleRate (float rate);

    /** Looks the zone up for key (plus the layer transpose) and velocity and
        starts it at pitch (semitones on the key scale: the key as the
        tuning plays it), whose ratio chooses the converter's octave;
        returns the zone's mute group, 0 when no zone plays. */
    int startNote (int key, float pitch, int velocity, int resamplerMode);

    /** Adds one stereo sample to left and right at the voice's pitch
        (semitones on the key scale), scaled and filtered in place; true when
        the layer is inactive. */
    bool process (float& left, float& right, float pitch);

    /** For the pitch-ratio lanes, just before this sample's process at the
        same pitch: true when the ratio is to be worked out again, with the
        note and reference frequency it comes from (see PitchRatioLanes.h);
        endPitchRatio hands the result back. A layer that does not play, or
        whose pitch did not move, gives false, and process then works out
        nothing. What process does not take is forgotten by it. */
    bool beginPitchRatio (float pitch, float& note, float& reference);
    void endPitchRatio (float ratio);

    /** Forgets the zone at once (voice reset, note -1). */
    void clearZone();

    /** The key went up: clears this voice's marker on the zone. */
    void release();

    /** A one-shot release: a looping zone plays on past its loop end to its
        stop point, a granular one to the end of its scan. A stretched zone
        frozen at speed 0 would never get there: it fades out over 10 ms. */
    void stopLooping();

    MappedSample* getZone() const { return zone; }
    /** The key the last start looked its zone up with: the note moved by the
        layer transpose as this voice heard it (0 to 127). */
    int getLookupKey() const { return lookupKey; }
    float getPitchRatio() const { return pitchRatio; }
    LayerSamplePlayer& getPlayer() { return *player; }
    const LayerSamplePlayer& getPlayer() const { return *player; }
    KivDacResampler& getConverter() { return *converter; }
    const KivDacResampler& getConverter() const { return *converter; }

    /** Drive and make-up of the voice saturation in the converter model that
        takes them from layer A (a full-scale input leaves at full scale). */
    float getSaturationDrive() const { return saturationDrive; }
    float getSaturationMakeUp() const { return saturationMakeUp; }

    static float pitchToFrequency (float pitch);

    /** The zone filter's cutoff: 32.7 Hz at 0, about 106 kHz at 1. */
    static float cutoffToFrequency (float v);

private:
    // What beginPitchRatio left for this sample's process.
    enum class PreparedRatio
    {
        none,
        unchanged,
        ready
    };

    void updatePitchRatio (float pitch, PreparedRatio prepared);
    void applyZoneFilter (float& left, float& right, float pitch);
    float layerValue (int offset) const;

    float sampleRate = 44100.0f;
    int delayCounter = 0;
    float lastPitchSum = -1.0f;
    float pitchRatio = 1.0f;
    PreparedRatio preparedRatio = PreparedRatio::none;
    float preparedSum = 0.0f, preparedValue = 1.0f;
    float referenceFrequency = 261.62558f;
    std::unique_ptr<LayerSamplePlayer> player;
    std::unique_ptr<KivDacResampler> converter;
    const VoiceModulation* params = nullptr;
    int parameterBase = 0;
    float gain = 1.0f;
    const float saturationDrive = 0.675f;
    const float saturationMakeUp = 1.7486957f;
    KivAudioDataLoader* loader = nullptr;
    MappedSample* zone = nullptr;
    int lookupKey = 0;
    bool delayDone = false;
    bool stretchOn = false;
    int layerIndex = 0;
    int voiceIndex = 0;
    // Samples left of the fade of a frozen stretch after a one-shot release
    // (-1: none running), and their count.
    int frozenFadeLeft = -1;
    int frozenFadeLength = 441;
    bool oneShotReleased = false;

    TwoPoleFilter zoneFilter;
    OnePoleHighPass sixDbHighPass;
    OnePoleLowPass sixDbLowPass;
};
