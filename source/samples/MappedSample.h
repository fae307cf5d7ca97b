#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

#include "params/RelaxedAtomic.h"

class PooledSampleData;

/** The grain settings of a zone, kept as a base so the mapping editor's zone
    copy and the granular player see them as one block. Values 0 to 1 in the
    form of the layer grain parameters of the same name. */
class KivGrainMapping
{
public:
    virtual ~KivGrainMapping() = default;

    // Not stored in documents; the mapping editor's zone copy carries it along.
    float grainReserved = 0.5f;
    float graindensity = 0.5f;
    float grainpositionspread = 0.2f;
    float grainpitchspread = 0.2f;
    float grainstereospread = 0.0f;
    float grainwindowtype = 0.0f;
    float graindirection = 0.0f;
    float grainrandomoctave = 0.0f;
};

/** One zone: a sample mapped onto a key and velocity range of one layer, with
    its playback settings. Positions are frame indexes into the decoded data
    (one frame = one left and one right float of the pooled entry).

    Ownership: created and deleted only by MappingLists; everybody else holds
    plain pointers that stay valid while the zone is in its list. `sampleData`
    points into the owning store's pool and is never freed by the zone.

    Threads: the fields are plain data written without a lock. Zone edits happen
    inside the loading gate (audio suspended, voices reset) or while `loading`
    keeps the zone lookup and the audition away. The voices find zones through
    the store's zone index: keys and velocities edited outside the gate reach
    it through MappingStore::zonesChanged. The fields that the audio
    thread reads while another thread may write them (`loading`, `frameCount`)
    and the play markers that the engine writes for the editor are relaxed
    atomics; they read and assign like plain values.
*/
class MappedSample : public KivGrainMapping
{
public:
    static constexpr int numVoiceMarkers = 12;

    MappedSample() = default;
    MappedSample (const MappedSample&) = default;
    MappedSample& operator= (const MappedSample&) = default;
    ~MappedSample() override = default;

    /** Brings positions and keys back into range for the current frameCount;
        does nothing on a zone without data. Thread of the zone's editor. */
    void validateRanges();

    /** Derives gainLeft and gainRight from pan. */
    void updatePanGains();

    /** Takes other's settings, as the mapping editor's duplicate and its drag
        snapshot do: keys, range, loop, pan, grain, stretch, filter and level
        settings and the url; the velocity range keeps a span of at least 10
        and the fades stay inside other's length. Not taken: the decoded data
        (frameCount becomes 0 until a load fills the zone), sample rate,
        status, loading flag, phase inversion, key tracking, mute group,
        filter resonance and key follow. Thread of the zone's editor, under
        the store lock. */
    void copySettingsFrom (const MappedSample& other);

    /** The name shown for the zone: the file name of an absolute path, else
        the stored text itself (a built-in waveform's name). */
    juce::String getDisplayName() const;

    int loopstartsample = 0;
    int loopendsample = 0;
    int startsample = 0;
    int endsample = 0;
    float fadeinsamples = 0.0f;
    uint8_t loopenabled = 0;
    float pan = 0.5f;
    RelaxedAtomic<bool> loading { false };
    std::array<RelaxedAtomic<uint8_t>, numVoiceMarkers> voicePlaying {};
    PooledSampleData* sampleData = nullptr;
    float sampleRate = 44100.0f;
    juce::String url;
    juce::String statusText;
    RelaxedAtomic<int> frameCount { 0 };
    int lowkey = 12;
    int highkey = 115;
    int rootkey = 60;
    float volume = 1.0f;
    float detune = 0.5f;
    float transpose = 0.5f;
    uint8_t isromsample = 0;
    uint8_t reverse = 0;
    float viewScaleFactor = 1.0f;
    uint8_t slice = 0;
    uint8_t pingpongloop = 0;
    std::array<RelaxedAtomic<int>, numVoiceMarkers> voicePosition {};
    uint8_t stereoinverse = 0;
    uint8_t phaseinverse = 0;
    uint8_t track = 1;
    int viewStart = 0;
    int viewEnd = 0;
    int mutegroup = 0;
    float attack = 0.0f;
    float release = 0.0f;
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
    int velocitystart = 0;
    int velocityend = 127;
    // Changed on a zone already in a layer's list: inside the loading gate,
    // followed by MappingLists::noteStretchModesChanged, so that the layer
    // gets its stretch buffers as the gate is left.
    int stretchmode = 0;
    float stretchvalue = 0.5f;
    float stretchgrainsize = 0.5f;
    int filtermode = 0;
    float filtercutoff = 0.0f;
    float filterhighpass = 1.0f;
    float filterresonance = 0.0f;
    float filterkeyfollow = 0.0f;

    /** Where the zone index last placed the zone in its layer's list
        (ZoneIndex's bookkeeping, under the store's lock): no setting of the
        zone, so a copy starts unplaced and an assignment keeps the target's
        place. */
    struct IndexPlace
    {
        IndexPlace() = default;
        IndexPlace (const IndexPlace&) noexcept {}
        IndexPlace& operator= (const IndexPlace&) noexcept { return *this; }

        int layer = -1;
        int index = -1;
        bool holdsCells = false; // it answered a key and velocity when last placed, or since
    };
    IndexPlace indexPlace;

private:
    JUCE_LEAK_DETECTOR (MappedSample)
};
