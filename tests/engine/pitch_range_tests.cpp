#include <gtest/gtest.h>

#include "PlaybackFixtures.h"
#include "engine/KivMpeProcessor.h"
#include "params/ParameterIds.h"
#include "params/PitchRange.h"

using namespace playbacktest;
namespace id = ParameterIds;

namespace
{
/** What a hostile MPE player does: MPE on, a lower zone of 15 members, and
    (memberRange > 0) the member channels' bend range set by RPN 0 on
    channel 2; every 40 blocks of 128 frames a new note on the next member
    channel, keys 100 to 127 at full velocity, its bend all the way down or
    up, flipped 20 blocks later. One 44.1 kHz saw zone rooted at 60 in "NO
    STRETCH", the converter model given. The peak of each block. */
std::vector<float> mpeBurstPeaks (int model, int memberRange, int blocks)
{
    EngineRig rig;
    setConverterModel (rig, model);
    rig.set (id::mpeEnabled, 1.0f);
    rig.render (1);
    zoneA (rig).rootkey = 60;
    zoneA (rig).stretchmode = 0;

    auto& instrument = rig.mpe().getInstrument();
    const auto send = [&instrument] (const juce::MidiBuffer& buffer) {
        for (const auto metadata : buffer)
            instrument.processNextMidiEvent (metadata.getMessage());
    };
    send (juce::MPEMessages::setLowerZone (15));
    if (memberRange > 0)
        send (juce::MidiRPNGenerator::generate (2, 0, memberRange, false, false));

    constexpr int blockSize = 128;
    std::vector<float> peaks;
    int channelOfLastNote = 0, bendOfLastNote = 0;
    for (int b = 0; b < blocks; ++b)
    {
        const int n = b / 40;
        if (b % 40 == 0)
        {
            channelOfLastNote = 2 + n % 15;
            bendOfLastNote = (n % 2) == 0 ? 16383 : 0;
            instrument.processNextMidiEvent (juce::MidiMessage::pitchWheel (channelOfLastNote, bendOfLastNote));
            instrument.processNextMidiEvent (juce::MidiMessage::noteOn (channelOfLastNote, 100 + (n * 11) % 28, (juce::uint8) 127));
        }
        else if (b % 40 == 20)
        {
            bendOfLastNote = 16383 - bendOfLastNote;
            instrument.processNextMidiEvent (juce::MidiMessage::pitchWheel (channelOfLastNote, bendOfLastNote));
        }
        peaks.push_back (peak (rig.render (blockSize)));
    }
    return peaks;
}
} // namespace

TEST (PitchRange, AnMpeBendOf96SemitonesIsNoLouderThanTheDefaultRange)
{
    // The models whose output runs through the reconstruction filter: its
    // coefficients, followed along a tangent as the bend swept the step
    // past 1, left the unit circle and the output rang up at the Nyquist
    // frequency to 28 times full scale.
    for (int model : { 0, 2, 3, 4 })
    {
        const auto wide = mpeBurstPeaks (model, 96, 1200);
        const auto plain = mpeBurstPeaks (model, 0, 1200);
        const float widePeak = *std::max_element (wide.begin(), wide.end());
        const float plainPeak = *std::max_element (plain.begin(), plain.end());
        EXPECT_LE (widePeak, plainPeak * 1.05f) << "model " << model;
    }
}

namespace
{
/** A zone of a 20 Hz sine at 44.1 kHz rooted at key 0, looped, in a
    stretch mode and a converter model; what it plays four octaves up (at
    320 Hz, where neither the voice's DC blocker nor the stretch modes'
    crossfades of a slow wave lower its level), and at key 127 bent 24
    semitones up after the note started (175 semitones over its root, far
    past the ceiling). */
/** The strongest tone between two frequencies, in steps of 5 cents. */
double dominantFrequency (const std::vector<float>& sound, double from, double to)
{
    double best = from, strongest = -1.0;
    for (double f = from; f <= to; f *= std::pow (2.0, 5.0 / 1200.0))
        if (const double m = toneMagnitude (sound, f); m > strongest)
        {
            strongest = m;
            best = f;
        }
    return best;
}

struct ClampRender
{
    float rootPeak = 0.0f, clampPeak = 0.0f;
    double clampFrequency = 0.0;
    float ratio = 0.0f;
};

ClampRender renderAtTheClamp (int model, int stretchMode)
{
    ClampRender result;
    for (const bool ordinary : { true, false })
    {
        EngineRig rig;
        setConverterModel (rig, model);
        rig.set (id::globalpitchbendrange, 1.0f); // 24 semitones
        const ZoneData data = sineData (20.0, 88200);
        auto& zone = zoneA (rig);
        data.attach (zone);
        zone.loopenabled = 1;
        zone.rootkey = 0;
        zone.lowkey = 0;
        zone.highkey = 127;
        zone.stretchmode = stretchMode;
        rig.zonesEdited();
        zone.stretchvalue = 0.0f; // speed 1
        zone.grainpitchspread = 0.0f;
        zone.grainpositionspread = 0.0f;
        rig.engine().reserveStretchBuffers (0);

        rig.noteOn (ordinary ? 48 : 127);
        rig.render (2205);
        if (! ordinary)
            rig.helper().pitchBend = 1.0f;
        rig.render (8820);
        const auto sound = rig.render (44100);
        if (ordinary)
            result.rootPeak = peak (sound);
        else
        {
            result.clampPeak = peak (sound);
            result.clampFrequency = dominantFrequency (sound, 1000.0, 6000.0);
            result.ratio = rig.voices().getVoice (0).getLayer (0).getPitchRatio();
        }
    }
    return result;
}
} // namespace

TEST (PitchRange, EveryModelAndStretchModePlaysItsHighestPitchNoLouderThanAtAnOrdinaryPitch)
{
    const char* models[] = { "Variable", "Linear", "AM6070", "Emu II", "Clean", "S 1000" };
    const char* modes[] = { "NO STRETCH", "CYCLIC", "INTELL", "GRAIN" };
    // What a mode adds to the level of the zone: "INTELL" splices segments
    // of its own length, "GRAIN" sums windows that overlap.
    const float modeGain[] = { 1.0f, 1.0f, 1.1f, 1.15f };
    const double highest = 20.0 * PitchRange::highestRatio;
    for (int model = 0; model < 6; ++model)
    {
        // "Emu II" raises its positive half by 0.2 % per unit of ratio.
        const float modelGain = model == 3 ? (1.0f + 0.002f * PitchRange::highestRatio) / (1.0f + 0.002f * 16.0f) : 1.0f;
        float plainLevel = 0.0f;
        for (int mode = 0; mode < 4; ++mode)
        {
            const auto r = renderAtTheClamp (model, mode);
            const auto name = juce::String (models[model]) + ", " + modes[mode];
            if (mode == 0)
            {
                plainLevel = r.rootPeak;
                EXPECT_NEAR (12.0 * std::log2 (r.clampFrequency / highest), 0.0, 0.1) << name;
            }
            EXPECT_EQ (r.ratio, PitchRange::highestRatio) << name;
            EXPECT_LE (r.clampPeak, std::max (plainLevel, r.rootPeak) * modelGain * modeGain[mode] * 1.02f) << name;
        }
    }
}

TEST (PitchRange, AKeyTunedToTheHighestPitchReadsItsOctavesFromTheStart)
{
    // A table entry as a ".tun" file of 1e7 cents leaves it: the note's
    // converter chooses its octave from the tuned pitch, so it works through
    // at most 4 of its frames per output frame, not the 32 that the read
    // bound allows a pitch raised after the start.
    EngineRig rig;
    rig.microTuning().tuningTable[60] = PitchRange::highestPitch;
    rig.noteOn (60);
    rig.render (1);
    const auto& converter = rig.voices().getVoice (0).getLayer (0).getConverter();
    EXPECT_EQ (rig.voices().getVoice (0).getLayer (0).getPitchRatio(), PitchRange::highestRatio);
    EXPECT_EQ (converter.getOctave(), 5);
    rig.render (4410);
    EXPECT_LE (converter.getStep(), 4.0f);
}
