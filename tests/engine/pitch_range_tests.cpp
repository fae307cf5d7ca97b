#include <gtest/gtest.h>

#include "PlaybackFixtures.h"
#include "engine/KivMpeProcessor.h"
#include "params/ParameterIds.h"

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
