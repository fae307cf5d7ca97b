/*
 * Plays notes through a complete engine and checks the rendered audio for pitch, start delay,
 * direction, zone choice and the end of a layer. Each test builds its own rig, changes parameters
 * or the fields of the first zone, starts a note and measures the frames it renders. Settings are
 * made before the note starts, except the loading flag, which is raised while a note is held.
 */
#include <gtest/gtest.h>

#include <functional>

#include "EngineTestHelpers.h"
#include "params/ParameterIds.h"
#include "samples/KivAudioDataLoader.h"

using namespace enginetest;
namespace id = ParameterIds;

namespace
{
// Returns a reference to the rig's own zone, so what a test writes here is what the engine plays.
MappedSample& sawZone (EngineRig& rig)
{
    return *rig.loader().getMappingLists().getZone (0, 0);
}

} // namespace

TEST (LayerPlayback, PitchFollowsKeyTuneTransposeAndTracking)
{
    struct Case
    {
        const char* what;
        std::function<void (EngineRig&)> setUp;
        int note;
        double expectedNote;
    };

    // Expected notes are worked out by hand: with root 72, key 60 lies 12 semitones below the root
    // and sounds as 48; with tracking off, key 40 sounds as 60. The transpose value is 36 / 48 =
    // 0.75.
    const Case cases[] = {
        { "plain", [] (EngineRig&) {}, 64, 64.0 },
        { "layer tune +12", [] (EngineRig& r) { r.set (id::sampletunea, 0.75f); }, 60, 72.0 },
        { "fine tune +1", [] (EngineRig& r) { r.set (id::samplefinetunea, 1.0f); }, 60, 61.0 },
        { "master tune -1", [] (EngineRig& r) { r.set (id::mastertune, 0.0f); }, 60, 59.0 },
        { "transpose +12 plays the zone of key + 12", [] (EngineRig& r) { r.set (id::layertransposea, (12.0f + 23.5f + 0.5f) / 48.0f); }, 60, 72.0 },
        { "zone root 72", [] (EngineRig& r) { sawZone (r).rootkey = 72; }, 60, 48.0 },
        { "zone detune", [] (EngineRig& r) { sawZone (r).detune = 1.0f; }, 60, 61.0 },
        { "key tracking off", [] (EngineRig& r) { sawZone (r).track = 0; }, 40, 60.0 },
    };

    for (const auto& c : cases)
    {
        // A new rig for each case keeps one case's tuning out of the next.
        EngineRig rig;
        c.setUp (rig);
        // 0.3 % is about 5 cents, far less than a semitone's 6 %.
        EXPECT_NEAR (rig.pitchOf (c.note), noteFrequency (c.expectedNote), noteFrequency (c.expectedNote) * 0.003) << c.what;
    }
}

TEST (LayerPlayback, LayerDelayHoldsTheStart)
{
    EngineRig rig;
    rig.set (id::sampledelaya, std::sqrt (0.1f)); // x² seconds: 0.1 s
    rig.noteOn (60);
    // At 44.1 kHz the delay lasts 4410 frames, so this stretch ends 10 frames early and the next
    // one spans the start.
    EXPECT_LT (peak (rig.render (4400)), 1e-6f);
    EXPECT_GT (peak (rig.render (200)), 0.1f);
}

TEST (LayerPlayback, ReverseZonesPlayBackwards)
{
    EngineRig rig;
    sawZone (rig).reverse = 1;
    rig.noteOn (60);
    rig.render (2000);
    const auto sound = rig.render (4410);

    // The saw rises slowly and drops at once; backwards it falls slowly.
    int falling = 0;
    for (size_t i = 1; i < sound.size(); ++i)
        if (sound[i] < sound[i - 1])
            ++falling;
    // Played forward, the saw would fall only about 26 times in these 4410 frames, once per cycle.
    EXPECT_GT (falling, (int) sound.size() * 9 / 10);
    EXPECT_NEAR (zeroCrossingFrequency (sound), noteFrequency (60), 1.5);
}

TEST (LayerPlayback, ZonesAreChosenByKeyAndVelocityRange)
{
    EngineRig rig;
    auto& zone = sawZone (rig);
    zone.lowkey = 50;
    zone.highkey = 70;
    zone.velocitystart = 64;
    zone.velocityend = 127;
    rig.zonesEdited();

    // Velocity 0.6 gives 76.2, inside 64 to 127; 0.4 gives 50.8, below it. Key 70 shows that the
    // upper key is included.
    struct Case
    {
        int note;
        float velocity;
        bool sounds;
    };

    // The zone velocity is the curved velocity as 0 to 127 (the velocity itself at the curve's centre).
    for (const auto& c : { Case { 60, 1.0f, true }, Case { 49, 1.0f, false }, Case { 71, 1.0f, false },
                           Case { 70, 0.6f, true }, Case { 60, 0.4f, false } })
    {
        rig.noteOn (c.note, c.velocity);
        rig.render (100);
        EXPECT_EQ (peak (rig.render (1000)) > 0.1f, c.sounds) << c.note << " " << c.velocity;
        // All cases share one rig, so the last note must be gone before the next peak is measured.
        rig.voices().requestResetAllVoices();
        rig.render (4410);
    }
}

TEST (LayerPlayback, AZoneMarkedLoadingEndsItsLayer)
{
    EngineRig rig;
    rig.noteOn (60);
    rig.render (1000);
    EXPECT_EQ (sawZone (rig).voicePlaying[0].load(), 1) << "the zone shows the voice that plays it";

    // Note 60 is still held here, so the flag alone has to end the voice.
    sawZone (rig).loading = true;
    rig.render (2);
    EXPECT_EQ (rig.voices().soundingVoiceCount.load(), 0);
    sawZone (rig).loading = false;

    rig.noteOn (62);
    rig.render (100);
    rig.noteOff (62);
    rig.render (100);
    EXPECT_EQ (sawZone (rig).voicePlaying[0].load(), 0) << "cleared at release";
}
