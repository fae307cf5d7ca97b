#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PlaybackFixtures.h"
#include "engine/KivMpeProcessor.h"
#include "params/EngineIndex.h"
#include "params/FastMath.h"
#include "params/ParameterIds.h"
#include "params/PitchRange.h"

using namespace playbacktest;
namespace id = ParameterIds;
namespace ix = EngineIndex;

namespace
{
constexpr double bound = LayerReadBound::mostReadsPerOutputFrame;

/** Layer A's engine at a host rate other than the rig's. */
void useHostRate (EngineRig& rig, double hostRate)
{
    rig.engine().reserveForSampleRate ((float) hostRate);
    rig.engine().setSampleRate ((float) hostRate);
    rig.mpe().prepare (hostRate);
}

/** A random configuration of one layer: rates, block size, converter,
    stretch mode, grain settings, and the pitch from every source, set at
    note start or raised after it. */
struct Configuration
{
    uint32_t seed = 0;
    float zoneRate = 44100.0f;
    double hostRate = 44100.0;
    int blockSize = 512;
    int model = 0, stretchMode = 3;
    float converterRate = 1.0f; // "samplesamplerate", normalised
    float stretch = 0.5f;       // "samplestretcha"
    float grainSize = 0.5f, density = 0.5f, positionSpread = 0.2f, pitchSpread = 0.2f, randomOctave = 0.0f;
    float windowType = 0.0f, direction = 0.0f;
    bool grainKnobsAtTop = false; // the layer's grain parameters at 1 besides the zone's values
    int rootKey = 60, firstKey = 60, notes = 1;
    bool tracking = true;
    float layerTranspose = 0.5f, zoneTranspose = 0.5f, tune = 0.5f, masterTune = 0.5f;
    float bendRange = 0.0f, wheel = 0.0f;
    struct Slot
    {
        int source, target;
        float amount;
    };
    std::vector<Slot> slots;
    bool mpe = false;
    float mpeBend = 0.0f; // semitones
    bool legato = false, glide = false;
    int legatoKey = 60;
    float retunedKey = -1.0f; // the tuning table's entry for the first key (-1: equal temperament)
    bool raisedAfterStart = false;
    float zoneStretch = 0.5f; // the zone's own stretch value
    int measuredFrames = 8192;

    std::string describe() const
    {
        std::ostringstream s;
        s << "seed " << seed << ": zone " << zoneRate << " Hz, host " << hostRate << " Hz, blocks of " << blockSize
          << ", model " << model << " (rate knob " << converterRate << "), stretch mode " << stretchMode << " at "
          << stretch << ", grains size " << grainSize << " density " << density << " spreads " << positionSpread << "/"
          << pitchSpread << " octave " << randomOctave << " window " << windowType << " direction " << direction
          << (grainKnobsAtTop ? " knobs at top" : "") << "; root " << rootKey << ", " << notes << " note(s) from "
          << firstKey << (tracking ? "" : " untracked") << ", transposes " << layerTranspose << "/" << zoneTranspose
          << ", tune " << tune << ", master " << masterTune << ", wheel " << wheel << " over " << bendRange;
        for (const auto& slot : slots)
            s << ", slot " << slot.source << "->" << slot.target << " at " << slot.amount;
        if (mpe)
            s << ", MPE bend " << mpeBend;
        if (legato)
            s << ", legato to " << legatoKey << (glide ? " with glide" : "");
        if (retunedKey >= 0.0f)
            s << ", first key tuned to " << retunedKey;
        s << (raisedAfterStart ? ", raised after the start" : ", set before the start");
        return s.str();
    }
};

Configuration randomConfiguration (uint32_t seed)
{
    std::mt19937 random (seed);
    const auto uniform = [&random] (double low, double high) {
        return low + (high - low) * std::uniform_real_distribution<double> (0.0, 1.0) (random);
    };
    const auto chance = [&uniform] (double p) { return uniform (0.0, 1.0) < p; };
    const auto integer = [&random] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };
    // A setting's value, at one of its ends a quarter of the time.
    const auto setting = [&] {
        return chance (0.25) ? (chance (0.5) ? 0.0f : 1.0f) : (float) uniform (0.0, 1.0);
    };

    Configuration c;
    c.seed = seed;
    c.zoneRate = chance (0.2) ? (chance (0.5) ? 1000.0f : 768000.0f) : (float) std::exp (uniform (std::log (1000.0), std::log (768000.0)));
    const double hostRates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    c.hostRate = chance (0.7) ? hostRates[integer (0, 7)] : uniform (22050.0, 192000.0);
    c.blockSize = (int) std::exp (uniform (std::log (16.0), std::log (2048.0)));
    c.model = integer (0, 5);
    c.stretchMode = chance (0.6) ? 3 : integer (0, 2);
    c.converterRate = setting();
    c.stretch = setting();
    c.grainSize = setting();
    c.density = setting();
    c.positionSpread = setting();
    c.pitchSpread = setting();
    c.randomOctave = setting();
    c.windowType = setting();
    c.direction = setting();
    c.grainKnobsAtTop = chance (0.2);

    // Half of the configurations aim high: keys above the root and every
    // source raising the pitch, where the reads grow.
    const bool high = chance (0.5);
    const auto raising = [&] { return high ? (float) uniform (0.5, 1.0) : setting(); };
    c.rootKey = high ? integer (0, 60) : integer (0, 127);
    c.notes = integer (1, 3);
    c.firstKey = high ? integer (60, 123) : integer (0, 123);
    c.tracking = chance (0.7);
    c.layerTranspose = chance (0.5) ? 0.5f : raising();
    c.zoneTranspose = chance (0.5) ? 0.5f : raising();
    c.tune = chance (0.5) ? 0.5f : raising();
    c.masterTune = chance (0.7) ? 0.5f : raising();
    if (chance (0.5))
    {
        c.bendRange = setting();
        c.wheel = (float) uniform (high ? 0.0 : -1.0, 1.0);
    }
    const int sources[] = { ix::source::pitchWheel, ix::source::modEnvelope, ix::source::lfo1, ix::source::one,
                            ix::source::keyboard, ix::source::velocity, ix::source::random1, ix::source::modWheel };
    const int targets[] = { ix::layerParameter (0, ix::layerTune), ix::layerParameter (0, ix::layerTranspose), ix::masterTune,
                            ix::layerParameter (0, ix::layerFineTune) };
    const int slots = chance (0.5) ? integer (1, 4) : 0;
    for (int slot = 0; slot < slots; ++slot)
        c.slots.push_back ({ sources[integer (0, 7)], targets[integer (0, 3)], raising() });
    c.mpe = chance (0.15);
    c.mpeBend = (float) uniform (high ? 0.0 : -48.0, 48.0);
    c.legato = ! c.mpe && chance (0.2);
    c.glide = chance (0.5);
    c.legatoKey = high ? integer (c.firstKey, 127) : integer (0, 127);
    if (chance (0.15))
        c.retunedKey = (float) uniform (high ? 64.0 : 0.0, 127.0);
    c.raisedAfterStart = chance (0.6);
    return c;
}

/** How a configuration played: layer A's reads per output frame over the
    frames measured, at most, over its voices. */
struct Outcome
{
    double worstReadsPerFrame = 0.0;
    double playerFramesPerFrame = 0.0, grainFramesPerFrame = 0.0, grainSourceFramesPerFrame = 0.0, spawnsPerFrame = 0.0;
    int octave = 0;
    bool moved = false; // some voice's octave rose above its start's
    bool finite = true;
    std::vector<float> sound; // the measured frames, left
    float pitchRatio = 1.0f;  // voice 0's layer A at the end
    double stretchFrames = 0.0; // its "CYCLIC" cycle or "INTELL" segment, player frames
};

Outcome play (const Configuration& c)
{
    ParkMillerRandom::restartSeeds();
    EngineRig rig;
    if (c.hostRate != rate)
        useHostRate (rig, c.hostRate);

    const int frames = std::max (4096, (int) (0.25f * c.zoneRate));
    const ZoneData data = sineData (0.0073 * c.zoneRate, frames, c.zoneRate);
    auto& zone = zoneA (rig);
    data.attach (zone);
    zone.loopenabled = 1;
    zone.lowkey = 0;
    zone.highkey = 127;
    rig.zonesEdited();
    zone.rootkey = c.rootKey;
    zone.track = c.tracking ? 1 : 0;
    zone.transpose = c.zoneTranspose;
    zone.stretchmode = c.stretchMode;
    zone.stretchvalue = c.zoneStretch;
    zone.stretchgrainsize = c.grainSize;
    zone.graindensity = c.density;
    zone.grainpositionspread = c.positionSpread;
    zone.grainpitchspread = c.pitchSpread;
    zone.grainrandomoctave = c.randomOctave;
    zone.grainwindowtype = c.windowType;
    zone.graindirection = c.direction;
    if (c.stretchMode == 1 || c.stretchMode == 2)
        rig.engine().reserveStretchBuffers (0);

    setConverterModel (rig, c.model);
    rig.set (id::samplesamplerate, c.converterRate);
    rig.set (id::samplestretcha, c.stretch);
    if (c.grainKnobsAtTop)
        for (const auto* knob : { &id::graindensity, &id::grainpositionspread, &id::grainpitchspread,
                                  &id::grainrandomoctave, &id::grainwindowtype })
            rig.set (*knob + "a", 1.0f); // layer A's
    rig.set (id::layertransposea, c.layerTranspose);
    rig.set (id::sampletunea, c.tune);
    rig.set (id::mastertune, c.masterTune);
    rig.set (id::adsrmodattack, 0.0f);
    rig.set (id::adsrmodsustain, 1.0f);
    if (c.legato || c.glide)
    {
        rig.set (id::polymode, c.legato ? 0.0f : 1.0f);
        rig.setPlain (id::portamentomode, c.glide ? 2.0f : 1.0f);
        rig.set (id::portamentointensity, 0.8f);
    }
    if (c.retunedKey >= 0.0f)
        rig.microTuning().tuningTable[(size_t) c.firstKey] = c.retunedKey;
    if (c.mpe)
    {
        rig.set (id::mpeEnabled, 1.0f);
        rig.render (1);
    }

    // The pitch's sources: before the notes, or raised block by block after
    // they started.
    const auto applyPitch = [&] (float share) {
        rig.set (id::globalpitchbendrange, c.bendRange);
        rig.helper().pitchBend = share * c.wheel;
        for (size_t slot = 0; slot < c.slots.size(); ++slot)
            route (rig, (int) slot, c.slots[slot].source, c.slots[slot].target,
                   0.5f + share * (c.slots[slot].amount - 0.5f));
        if (c.mpe)
            for (int n = 0; n < c.notes; ++n)
            {
                const int bend = juce::jlimit (0, 16383, 8192 + juce::roundToInt (share * c.mpeBend / 48.0f * 8192.0f));
                rig.mpe().getInstrument().processNextMidiEvent (juce::MidiMessage::pitchWheel (2 + n, bend));
            }
    };
    if (! c.raisedAfterStart)
        applyPitch (1.0f);

    for (int n = 0; n < c.notes; ++n)
    {
        const int key = c.firstKey + 2 * n;
        if (c.mpe)
            rig.mpe().getInstrument().processNextMidiEvent (juce::MidiMessage::noteOn (2 + n, key, (juce::uint8) 100));
        else
            rig.noteOn (key, 0.3f + 0.2f * (float) n);
    }

    Outcome outcome;
    std::vector<float> lastBlock;
    const auto renderBlock = [&] {
        rig.engine().refreshRetuning();
        std::vector<float> right;
        lastBlock = rig.render (c.blockSize, &right);
        for (size_t i = 0; i < lastBlock.size(); ++i)
            outcome.finite = outcome.finite && std::isfinite (lastBlock[i]) && std::isfinite (right[i]);
    };
    const auto renderFrames = [&] (int count) {
        for (int done = 0; done < count; done += c.blockSize)
            renderBlock();
    };

    renderBlock();
    std::vector<int> startOctaves;
    for (int v = 0; v < ManualVoiceController::voiceCount; ++v)
        startOctaves.push_back (octaveOf (rig, v));
    renderFrames (1024);
    if (c.raisedAfterStart)
    {
        // The raise reaches its top over eight blocks, as automation does.
        for (int step = 1; step <= 8; ++step)
        {
            applyPitch ((float) step / 8.0f);
            renderBlock();
        }
    }
    if (c.legato)
        rig.noteOn (c.legatoKey, 0.7f);
    renderFrames (1024);

    std::vector<LayerReads> before;
    for (int v = 0; v < ManualVoiceController::voiceCount; ++v)
        before.push_back (readsOf (rig, v));
    int measured = 0;
    while (measured < c.measuredFrames)
    {
        renderBlock();
        outcome.sound.insert (outcome.sound.end(), lastBlock.begin(), lastBlock.end());
        measured += c.blockSize;
    }
    const auto& layer = rig.voices().getVoice (0).getLayer (0);
    outcome.pitchRatio = layer.getPitchRatio();
    outcome.stretchFrames = c.stretchMode == 1 ? layer.getPlayer().getCycleLength() : layer.getPlayer().getSegmentLength();

    for (int v = 0; v < ManualVoiceController::voiceCount; ++v)
    {
        const auto reads = readsOf (rig, v) - before[(size_t) v];
        const double perFrame = ((double) reads.total() - grainLookAheadReads) / measured;
        if (perFrame > outcome.worstReadsPerFrame || v == 0)
        {
            outcome.worstReadsPerFrame = std::max (outcome.worstReadsPerFrame, perFrame);
            outcome.playerFramesPerFrame = (double) reads.playerFrames / measured;
            outcome.grainFramesPerFrame = (double) reads.grainFrames / measured;
            outcome.grainSourceFramesPerFrame = (double) reads.grainSourceFrames / measured;
            outcome.spawnsPerFrame = (double) reads.spawns / measured;
            outcome.octave = octaveOf (rig, v);
        }
        outcome.moved = outcome.moved || octaveOf (rig, v) > startOctaves[(size_t) v];
    }
    return outcome;
}

/** The frequency of the strongest line of a Hann-windowed spectrum of the
    signal's first 2^order frames above 20 Hz, between bins by a parabola
    through the log magnitudes; 0 for silence. */
double dominantFrequency (const std::vector<float>& signal, double sampleRate, int order = 13)
{
    while (order > 6 && (size_t) (1 << order) > signal.size())
        --order;
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) (2 * size), 0.0f);
    for (int i = 0; i < size; ++i)
        data[(size_t) i] = (float) (signal[(size_t) i] * (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size)));
    fft.performFrequencyOnlyForwardTransform (data.data());
    const int first = std::max (2, (int) std::ceil (20.0 * size / sampleRate));
    int best = first;
    for (int k = first; k < size / 2 - 1; ++k)
        if (data[(size_t) k] > data[(size_t) best])
            best = k;
    if (! (data[(size_t) best] > 0.0f))
        return 0.0;
    const auto logOf = [&data] (int k) { return std::log (std::max ((double) data[(size_t) k], 1e-30)); };
    const double a = logOf (best - 1), b = logOf (best), c = logOf (best + 1);
    const double shift = (a - 2.0 * b + c) < 0.0 ? 0.5 * (a - c) / (a - 2.0 * b + c) : 0.0;
    return (best + shift) * sampleRate / size;
}

double centsBetween (double hz, double reference)
{
    return hz > 0.0 && reference > 0.0 ? 1200.0 * std::log2 (hz / reference) : 1.0e6;
}

/** The longest run of windows of the given length in which the signal's
    level stays below a thousandth of the reference's level there while the
    reference sounds (its level in the window at least a tenth of its
    overall level), in frames. */
int longestSilenceWhileSounding (const std::vector<float>& signal, const std::vector<float>& reference, int window)
{
    const double overall = rms (reference);
    int longest = 0, run = 0;
    for (size_t at = 0; at + (size_t) window <= std::min (signal.size(), reference.size()); at += (size_t) window)
    {
        const double sounding = rms (reference, at, at + (size_t) window);
        const bool silent = sounding >= 0.1 * overall && rms (signal, at, at + (size_t) window) < 1.0e-3 * sounding;
        run = silent ? run + window : 0;
        longest = std::max (longest, run);
    }
    return longest;
}

/** The configuration's note as its sound is measured: one note, the
    grains at the note's pitch (no pitch spread, random octaves, spread of
    position or backward grains, whole windows, the layer's grain knobs at
    rest), and a pitch that holds once raised (an LFO's slot held at its
    top), so that it has one pitch to measure. */
Configuration oneNoteAtItsPitch (Configuration c)
{
    c.notes = 1;
    for (auto& slot : c.slots)
        if (slot.source == ix::source::lfo1)
            slot.source = ix::source::one;
    c.pitchSpread = c.randomOctave = c.positionSpread = c.direction = c.windowType = 0.0f;
    c.grainKnobsAtTop = false;
    return c;
}

/** The configuration's zone at its root: the root key, no source moving
    the pitch, in "NO STRETCH". */
Configuration atTheRoot (Configuration c)
{
    c = oneNoteAtItsPitch (c);
    c.stretchMode = 0;
    c.firstKey = c.rootKey;
    c.layerTranspose = c.zoneTranspose = c.tune = c.masterTune = 0.5f;
    c.wheel = c.mpeBend = 0.0f;
    c.slots.clear();
    c.legato = c.glide = false;
    c.retunedKey = -1.0f;
    c.raisedAfterStart = false;
    // Two periods of the tone at least, so that its peak is among them.
    c.measuredFrames = std::max (8192, (int) (2.0 * c.hostRate / (0.0073 * c.zoneRate)));
    return c;
}

/** The most and the least a mode adds to a zone's level (oneNoteAtItsPitch):
    "GRAIN" sums one grain to the density's grains per length, each whole
    (a rectangle) at the centre's gain of 0.75, in phase (the scan keeps
    pace with them); "CYCLIC" crossfades two cycles at most. */
double mostGain (const Configuration& c)
{
    if (c.stretchMode == 3)
        return std::clamp ((int) (23.0f * c.density + 1.0f), 1, 23) * 0.75;
    return c.stretchMode == 1 ? 2.0 : 1.0;
}

double leastGain (const Configuration& c)
{
    return c.stretchMode == 3 ? 0.75 : 1.0;
}

/** How a configuration's note sounds beside the same note in "NO STRETCH"
    (both rendered at the pitch set before the note or raised after it),
    against the zone's peak at its root; empty when it holds. */
std::string soundFaults (const Configuration& c, const Outcome& heard, const Outcome& plain, float rootPeak)
{
    std::ostringstream faults;
    // The converters' filters ring above a tone's level where the pitch
    // moves, and the chain passes a zone's tone at its root (as low as a
    // few hertz) a little less: a margin of 6 dB. The rest is the mode's own.
    // (Below 40 Hz, where a zone of a few kilohertz has its tone at the
    // root, the chain passes it too little for its peak to say anything.)
    const double mostPeak = 2.0 * rootPeak * mostGain (c);
    if (0.0073 * c.zoneRate >= 40.0 && peak (heard.sound) > mostPeak)
        faults << "peak " << peak (heard.sound) << " above " << mostPeak << "; ";

    // Where the bound moved the octave, the note keeps its sound; elsewhere
    // what a mode makes of a note is its own.
    if (! heard.moved)
        return faults.str();

    // Where the note's tone lies within the output's band (and, in
    // "CYCLIC" and "INTELL", within cycles or segments of 16 of its periods
    // at least: shorter ones, faded in and out whole, spread the tone into
    // lines of their own), it sounds at the pitch and level "NO STRETCH"
    // plays it at.
    const double hz = 0.0073 * c.zoneRate * plain.pitchRatio;
    const double periods = heard.stretchFrames / std::max (heard.playerFramesPerFrame, 1.0e-9) * hz / c.hostRate;
    if (hz < 200.0 || hz > 0.4 * c.hostRate || rms (plain.sound) < 1.0e-3
        || ((c.stretchMode == 1 || c.stretchMode == 2) && periods < 16.0))
        return faults.str();
    const double cents = centsBetween (dominantFrequency (heard.sound, c.hostRate), dominantFrequency (plain.sound, c.hostRate));
    if (std::abs (cents) > 50.0)
        faults << cents << " cents from NO STRETCH's pitch; ";
    const double level = rms (heard.sound) / rms (plain.sound);
    if (decibels (level, leastGain (c)) < -12.0 || decibels (level, mostGain (c)) > 12.0)
        faults << decibels (level, 1.0) << " dB from NO STRETCH's level" << (c.stretchMode == 3 ? " (its grains' gain aside)" : "")
               << "; ";

    // No silence longer than a grain (nor than 1024 frames).
    const double sourcePerOutput = (double) plain.pitchRatio * c.zoneRate / c.hostRate;
    const double grainFrames = std::max (100.0, 44000.0 * c.grainSize) / std::max (sourcePerOutput, 1.0e-6);
    const int window = c.stretchMode == 3 ? (int) std::clamp (grainFrames, 1024.0, 4096.0) : 1024;
    if (const int silent = longestSilenceWhileSounding (heard.sound, plain.sound, window); silent > 0)
        faults << "silent for " << silent << " frames; ";
    return faults.str();
}
} // namespace

TEST (ReadBound, NoLayerReadsMoreThanTheBoundPerOutputFrameInAnyConfiguration)
{
    // Random configurations with fixed seeds: zone rates from 1 kHz to
    // 768 kHz, host rates from 22.05 to 192 kHz, blocks of 16 to 2048
    // frames, every converter model and stretch mode, grain settings up to
    // their extremes, and the pitch from every source (key, transposes,
    // tune, the wheel, matrix slots from envelopes, LFOs, the wheels and
    // constants, MPE bend, legato and glide, a tuning table), set before the
    // notes or raised after they started. What each voice's layer reads per
    // output frame, counted by the engine's own counters, stays within the
    // bound. No timing: the counts are the measure.
    //
    // And what the bound does keeps the sound: each configuration's note
    // (one note, its grains at its pitch, their scan keeping pace with
    // them) beside the same note in "NO STRETCH", at the pitch set before
    // it and raised after it: never louder than the zone at its root (with
    // the mode's own gain), at NO STRETCH's pitch within 50 cents and its
    // level within 12 dB (the grains' own gain aside), without silence
    // longer than a grain, wherever the tone lies within the output's band.
    double worst = 0.0;
    std::string worstConfiguration;
    int grainConfigurations = 0, moved = 0, measuredSounds = 0;
    for (uint32_t seed = 1; seed <= 160; ++seed)
    {
        auto c = randomConfiguration (seed);
        {
            SCOPED_TRACE (c.describe());
            const auto outcome = play (c);
            EXPECT_LE (outcome.worstReadsPerFrame, bound);
            EXPECT_TRUE (outcome.finite);
            if (outcome.worstReadsPerFrame > worst)
            {
                worst = outcome.worstReadsPerFrame;
                std::ostringstream s;
                s << c.describe() << ": " << outcome.playerFramesPerFrame << " player frames, " << outcome.grainFramesPerFrame
                  << " grain frames, " << outcome.grainSourceFramesPerFrame << " grain source frames, " << outcome.spawnsPerFrame
                  << " spawns per output frame at octave " << outcome.octave;
                worstConfiguration = s.str();
            }
            moved += outcome.moved ? 1 : 0;
        }

        const float rootPeak = peak (play (atTheRoot (c)).sound);
        for (const bool raised : { false, true })
        {
            c.raisedAfterStart = raised;
            SCOPED_TRACE (c.describe());
            auto note = oneNoteAtItsPitch (c);
            auto plainNote = note;
            plainNote.stretchMode = 0;
            const auto plain = play (plainNote);
            // The grains' scan keeps pace with the note's pitch as NO STRETCH
            // plays it (the zone's stretch at the ratio, the layer's at rest).
            if (note.stretchMode == 3)
            {
                note.stretch = 0.5f;
                note.zoneStretch = 0.5f * plain.pitchRatio;
            }
            const auto heard = play (note);
            EXPECT_LE (heard.worstReadsPerFrame, bound);
            EXPECT_LE (plain.worstReadsPerFrame, bound);
            EXPECT_TRUE (heard.finite && plain.finite);
            moved += heard.moved ? 1 : 0;
            const auto faults = soundFaults (note, heard, plain, rootPeak);
            EXPECT_EQ (faults, "") << "at ratio " << plain.pitchRatio << ", the root's peak " << rootPeak;
            measuredSounds += rms (plain.sound) > 0.0 ? 1 : 0;
        }
        grainConfigurations += c.stretchMode == 3 ? 1 : 0;
    }
    std::cout << "  the most read: " << worst << " per output frame, " << worstConfiguration << "\n";
    std::cout << "  " << grainConfigurations << " configurations in GRAIN; in " << moved
              << " renders the octave rose during the note; " << measuredSounds << " notes measured\n";
    EXPECT_GT (moved, 10) << "the configurations reach the bound";
}

namespace
{
/** Twelve voices of layer A in "GRAIN" on a looped sine of toneHz at the
    zone's rate, the grains without pitch spread or random octaves (so that
    they play the note's pitch itself). */
struct GrainPathRig
{
    GrainPathRig (float zoneRate, double toneHz, int model, bool tracking, int rootKey)
        : data (sineData (toneHz, (int) zoneRate, zoneRate))
    {
        ParkMillerRandom::restartSeeds();
        rig.set (id::numvoices, 1.0f); // twelve
        setConverterModel (rig, model);
        auto& zone = zoneA (rig);
        data.attach (zone);
        zone.loopenabled = 1;
        zone.lowkey = 0;
        zone.highkey = 127;
        rig.zonesEdited();
        zone.rootkey = rootKey;
        zone.track = tracking ? 1 : 0;
        zone.stretchmode = 3;
        zone.grainpitchspread = 0.0f;
        zone.grainpositionspread = 0.0f;
    }

    void playTwelve (int firstKey)
    {
        for (int key = firstKey; key < firstKey + 12; ++key)
            rig.noteOn (key);
    }

    /** The most that one voice's layer read per output frame over frames. */
    double mostReadPerFrame (int frames, std::vector<float>* left = nullptr)
    {
        std::vector<LayerReads> before;
        for (int v = 0; v < ManualVoiceController::voiceCount; ++v)
            before.push_back (readsOf (rig, v));
        const auto rendered = rig.render (frames);
        if (left != nullptr)
            *left = rendered;
        double most = 0.0;
        for (int v = 0; v < ManualVoiceController::voiceCount; ++v)
            most = std::max (most, ((double) (readsOf (rig, v) - before[(size_t) v]).total() - grainLookAheadReads) / frames);
        return most;
    }

    EngineRig rig;
    ZoneData data;
};

/** The share of a signal's power within two semitones of hz, and within
    two semitones of the octave and the two octaves below it, where grains
    left at a lower octave would play: the power of the signal's spectral
    lines (one every rate / length) in each band over its whole power. */
struct ToneShares
{
    double atPitch, octaveBelow, twoOctavesBelow;
};

ToneShares toneShares (const std::vector<float>& signal, double hz)
{
    const double meanPower = rms (signal) * rms (signal);
    const double spacing = rate / (double) signal.size();
    const auto share = [&] (double centre) {
        double power = 0.0;
        for (double f = std::ceil (centre / 1.1225 / spacing) * spacing; f <= centre * 1.1225; f += spacing)
        {
            const double magnitude = toneMagnitude (signal, f);
            power += 0.5 * magnitude * magnitude;
        }
        return power / meanPower;
    };
    return { share (hz), share (hz / 2.0), share (hz / 4.0) };
}
} // namespace

TEST (ReadBound, GrainVoicesOnThePathsThatStalledHostsReadWithinTheBoundAtTheirPitch)
{
    // Twelve GRAIN voices of a 768 kHz zone with key tracking off, tuned 10
    // semitones up, through the models that choose no octave for it at note
    // start ("Variable", "AM6070", "Emu II": the converter read 31 frames of
    // the player per output frame, and the grains 372 source frames), and of
    // the same zone at its root (17 and 209): their layers once read 775 and
    // 435 per output frame. Now each reads at most the bound, and the grains
    // play the note's pitch: with the scan keeping pace with the grains (the
    // zone's stretch at the ratio, so that their sum is a steady tone rather
    // than a time-stretch of short grains), the tone at 441 Hz times the
    // ratio holds most of the power.
    struct Case
    {
        const char* what;
        int model;
        int tune;
    };
    const Case cases[] = { { "Variable, +10", 0, 10 }, { "AM6070, +10", 2, 10 }, { "Emu II, +10", 3, 10 }, { "Variable, at the root", 0, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GrainPathRig path (768000.0f, 441.0, c.model, false, 60);
        path.rig.set (id::sampletunea, ((float) c.tune + 24.25f) / 48.0f);
        const double ratio = std::pow (2.0, c.tune / 12.0);
        zoneA (path.rig).stretchvalue = (float) (0.5 * ratio);
        path.playTwelve (60);
        path.rig.render (22050);

        std::vector<float> sound;
        const double reads = path.mostReadPerFrame (16384, &sound);
        EXPECT_LE (reads, bound);
        const auto shares = toneShares (sound, 441.0 * ratio);
        EXPECT_GT (shares.atPitch, 0.7);
        EXPECT_LT (shares.octaveBelow, 0.05);
        std::cout << "  " << c.what << ": " << reads << " read per output frame, " << shares.atPitch
                  << " of the power at the pitch, " << shares.octaveBelow << " an octave below\n";
    }
}

TEST (ReadBound, APitchRaisedAfterTheStartReadsWithinTheBoundAndTheGrainsAliveFollowIt)
{
    // Twelve GRAIN voices of a 44.1 kHz zone start at the root's pitch (key
    // tracking off; the octave of their start is 0); then the wheel, through
    // two matrix slots routing it to the layer's tune, raises every voice 48
    // semitones (the layers once read 560 per output frame, at the octave of
    // the start). The octave rises, and the grains alive at that moment are
    // retuned with it: they play the raised pitch at once, not one or more
    // octaves below it for the rest of their windows. The same raise from
    // the mod envelope (attack 0) on two slots.
    for (const int source : { ix::source::pitchWheel, ix::source::modEnvelope })
    {
        SCOPED_TRACE (source);
        GrainPathRig path (44100.0f, 100.0, 0, false, 60);
        auto& rig = path.rig;
        rig.set (id::adsrmodsustain, 1.0f);
        rig.set (id::adsrmodattack, 0.0f);
        path.playTwelve (60);
        rig.render (22050);
        const int startOctave = octaveOf (rig, 0);

        rig.helper().pitchBend = 1.0f;
        route (rig, 0, source, ix::layerParameter (0, ix::layerTune), tuneAmount (24.0f));
        route (rig, 1, source, ix::layerParameter (0, ix::layerTune), tuneAmount (24.0f));

        std::vector<float> sound;
        const double reads = path.mostReadPerFrame (16384, &sound);
        EXPECT_LE (reads, bound);
        const int octave = octaveOf (rig, 0);
        EXPECT_GT (octave, startOctave) << "the raise passed the bound at the start's octave";

        const std::vector<float> afterRaise (sound.begin() + 1024, sound.end());
        const auto shares = toneShares (afterRaise, 1600.0);
        EXPECT_GT (shares.atPitch, 0.9);
        EXPECT_LT (shares.octaveBelow, 0.01);
        EXPECT_LT (shares.twoOctavesBelow, 0.01);
        std::cout << "  source " << source << ": " << reads << " read per output frame at octave " << octave
                  << " (the start's " << startOctave << "), " << shares.atPitch
                  << " of the power at the pitch, " << shares.octaveBelow << " an octave below, "
                  << shares.twoOctavesBelow << " two below\n";
    }
}

namespace
{
/** Key 60 on a looped sine of toneHz at zoneRate in layer A, rooted at
    key 60, raised by semitones through the wheel (24
    at most) and matrix slots from the wheel to the layer's tune (24 each),
    set before the note or after it has played for a while; the host at
    44.1 kHz. */
struct RaisedNote
{
    float zoneRate;
    double toneHz;
    int model, stretchMode;
    float grainSize = 0.5f, density = 0.5f;
    int semitones = 0;
    bool afterStart = false;
    float stretchSpeed = 0.0f; // "CYCLIC" and "INTELL": 0 leaves the zone's own
    int heardFrom = 14700; // the frames between the raise and what is heard
};

struct Heard
{
    std::vector<float> sound; // 16384 frames from heardFrom frames after the raise
    double readsPerFrame = 0.0;
    int octave = 0;
};

Heard hear (const RaisedNote& n)
{
    ParkMillerRandom::restartSeeds();
    EngineRig rig;
    // Four seconds at least: grains of size 1 (a second at 44.1 kHz) start
    // where the scan is, not at the zone's start.
    const ZoneData data = sineData (n.toneHz, (int) std::max (n.zoneRate, 4.0f * 44100.0f), n.zoneRate);
    auto& zone = zoneA (rig);
    data.attach (zone);
    zone.loopenabled = 1;
    zone.lowkey = 0;
    zone.highkey = 127;
    zone.rootkey = 60;
    zone.track = 1;
    zone.stretchmode = n.stretchMode;
    zone.stretchgrainsize = n.grainSize;
    zone.graindensity = n.density;
    zone.grainpitchspread = 0.0f;
    zone.grainpositionspread = 0.0f;
    zone.grainrandomoctave = 0.0f;
    // The grains' scan keeps pace with their pitch, so that they sum to a
    // steady tone (not a time-stretch of short grains) as at the root.
    if (n.stretchMode == 3)
        zone.stretchvalue = 0.5f * (float) std::pow (2.0, n.semitones / 12.0);
    else if (n.stretchSpeed > 0.0f)
        zone.stretchvalue = 0.5f * n.stretchSpeed;
    if (n.stretchMode == 1 || n.stretchMode == 2)
        rig.engine().reserveStretchBuffers (0);
    setConverterModel (rig, n.model);

    const auto raise = [&] {
        rig.set (id::globalpitchbendrange, 1.0f); // 24 semitones
        rig.helper().pitchBend = n.semitones > 0 ? std::min (1.0f, (float) n.semitones / 24.0f) : 0.0f;
        int rest = std::max (0, n.semitones - 24), slot = 0;
        while (rest > 0)
        {
            const int part = std::min (rest, 24);
            route (rig, slot++, ix::source::pitchWheel, ix::layerParameter (0, ix::layerTune), tuneAmount ((float) part));
            rest -= part;
        }
    };
    if (! n.afterStart)
        raise();
    rig.noteOn (60, 0.8f);
    rig.render (11025);
    if (n.afterStart)
        raise();
    for (int left = n.heardFrom; left > 0; left -= 14700)
        rig.render (std::min (left, 14700));

    Heard heard;
    const auto before = readsOf (rig, 0);
    heard.sound = rig.render (16384);
    heard.readsPerFrame = ((double) (readsOf (rig, 0) - before).total() - grainLookAheadReads) / 16384.0;
    heard.octave = octaveOf (rig, 0);
    return heard;
}
} // namespace

TEST (ReadBound, NotesWhereTheBoundActsKeepTheirPitchAndLevel)
{
    // Each case beside the same voice where the bound does not act: a
    // 44.1 kHz zone at its root playing the raised note's frequency, in the
    // same mode and model (GRAIN's grains then sum as they do there). The
    // case sounds within 50 cents of that frequency and within 6 dB of that
    // level, and reads within the bound. The grains' smallest windows once
    // gave no point at such steps (silence), octaves beyond the converter's
    // band lost the tone, and "CYCLIC" in "Linear" kept the pitch of its
    // start for seconds after a bend at a zone rate whose cycles read far.
    const RaisedNote cases[] = {
        // The smallest grains: size 0, density 1.
        { 768000.0f, 200.0, 0, 3, 0.0f, 1.0f, 24, false },
        { 768000.0f, 200.0, 0, 3, 0.0f, 1.0f, 24, true },
        { 768000.0f, 200.0, 1, 3, 0.0f, 1.0f, 24, false },
        { 192000.0f, 200.0, 0, 3, 0.0f, 1.0f, 48, false },
        { 192000.0f, 200.0, 1, 3, 0.0f, 1.0f, 48, true },
        { 44100.0f, 100.0, 0, 3, 0.0f, 1.0f, 72, false },
        { 44100.0f, 100.0, 0, 3, 0.0f, 1.0f, 72, true },
        // The octave raised by the bound: grain size 1, density 1.
        { 768000.0f, 200.0, 0, 3, 1.0f, 1.0f, 48, false },
        { 768000.0f, 200.0, 0, 3, 1.0f, 1.0f, 72, false },
        { 192000.0f, 200.0, 0, 3, 1.0f, 1.0f, 48, true },
        // "CYCLIC" in "Linear" bent after the start.
        { 768000.0f, 200.0, 1, 1, 0.5f, 0.5f, 24, true },
    };
    for (const auto& n : cases)
    {
        const double hz = n.toneHz * std::pow (2.0, n.semitones / 12.0);
        std::ostringstream what;
        what << n.zoneRate << " Hz zone, model " << n.model << ", mode " << n.stretchMode << ", grain size " << n.grainSize
             << ", density " << n.density << ", +" << n.semitones << (n.afterStart ? " after the start" : " from the start");
        SCOPED_TRACE (what.str());

        RaisedNote plain = n;
        plain.zoneRate = 44100.0f;
        plain.toneHz = hz;
        plain.semitones = 0;
        plain.afterStart = false;
        const auto reference = hear (plain);
        const auto heard = hear (n);

        const double level = decibels (rms (heard.sound), rms (reference.sound));
        const double cents = centsBetween (dominantFrequency (heard.sound, rate), hz);
        EXPECT_LT (std::abs (cents), 50.0);
        EXPECT_LT (std::abs (level), 6.0);
        EXPECT_LE (heard.readsPerFrame, bound);
        EXPECT_EQ (longestSilenceWhileSounding (heard.sound, reference.sound, 1024), 0);
        std::cout << "  " << what.str() << ": " << cents << " cents, " << level << " dB (rms " << rms (heard.sound)
                  << " against " << rms (reference.sound) << "), " << heard.readsPerFrame << " read per output frame at octave "
                  << heard.octave << "\n";
    }
}

TEST (ReadBound, GrainsFarAboveTheSourcesPaceKeepTheirPitchAndLevel)
{
    // "Linear" grains of a 384 kHz zone raised 48 semitones step 139 source
    // frames a frame (past lanes::GrainSlots::coarseStep: each frame a line
    // between two source frames, not the five-point curve). Beside the same
    // zone an octave lower (a step of 70, the five-point curve), the note
    // sounds at its pitch and its level: a tone low in the band and one in
    // its upper half (12.5 kHz), whose pitch grains read a frame every
    // second or fourth output frame once lost; raised before the note and
    // after it.
    const RaisedNote cases[] = {
        { 384000.0f, 200.0, 1, 3, 0.5f, 0.5f, 48, true },
        { 384000.0f, 781.25, 1, 3, 0.5f, 0.5f, 48, true },
        { 384000.0f, 781.25, 1, 3, 0.5f, 0.5f, 48, false },
        { 384000.0f, 781.25, 1, 3, 0.0f, 1.0f, 48, false }, // the smallest grains, at full density
    };
    for (const auto& n : cases)
    {
        const double hz = n.toneHz * std::pow (2.0, n.semitones / 12.0);
        std::ostringstream what;
        what << n.zoneRate << " Hz zone, " << n.toneHz << " Hz tone, grain size " << n.grainSize << ", density " << n.density
             << ", +" << n.semitones << (n.afterStart ? " after the start" : " from the start");
        SCOPED_TRACE (what.str());

        RaisedNote lower = n;
        lower.semitones -= 12;
        const auto reference = hear (lower);
        const auto heard = hear (n);

        EXPECT_LT (std::abs (centsBetween (dominantFrequency (reference.sound, rate), hz / 2.0)), 50.0) << "the octave below";
        const double level = decibels (rms (heard.sound), rms (reference.sound));
        const double cents = centsBetween (dominantFrequency (heard.sound, rate), hz);
        EXPECT_LT (std::abs (cents), 50.0);
        EXPECT_LT (std::abs (level), 3.0);
        EXPECT_EQ (longestSilenceWhileSounding (heard.sound, reference.sound, 1024), 0);
        std::cout << "  " << what.str() << ": " << cents << " cents, " << level << " dB (rms " << rms (heard.sound)
                  << " against " << rms (reference.sound) << " an octave lower)\n";
    }
}

TEST (ReadBound, LinearStretchAtTheHighestPitchReadsOctavesFasterAndKeepsItsPitch)
{
    // "CYCLIC" and "INTELL" in "Linear" cut their cycles and segments from
    // frames read at the note's step and follow a bend by interpolating
    // them; a 768 kHz zone raised after the start to the highest pitch (127
    // times its root) asks for 127 of those frames per output frame, which
    // the player gives at two octaves above the note's step, 31.75 at a
    // time, its buffers filled again from the head at each doubling. A third
    // of a second after the raise (at speed 1): at the pitch and level of a
    // 44.1 kHz zone playing that frequency at its root in "INTELL"; in
    // "CYCLIC", whose cycles then play 127 times faster than that zone's
    // (12.9 cents above the frequency, 4.2 dB below it), at those of the
    // same note two seconds later. And within the frames a converter may
    // work through. A cap at 32 frames played the note two octaves low; a
    // single octave up read 63.5 frames per output frame; the cycles read
    // before the doublings, kept, still played 2360 cents low in "CYCLIC".
    for (const int mode : { 1, 2 })
    {
        SCOPED_TRACE (mode == 1 ? "CYCLIC" : "INTELL");
        const RaisedNote n { 768000.0f, 100.0, 1, mode, 0.5f, 0.5f, 96, true, 1.0f };
        const double hz = n.toneHz * PitchRange::highestRatio;
        RaisedNote plain = n;
        plain.zoneRate = 44100.0f;
        plain.toneHz = hz;
        plain.semitones = 0;
        plain.afterStart = false;
        RaisedNote later = n;
        later.heardFrom += 88200;
        const auto reference = hear (mode == 1 ? later : plain);
        const auto heard = hear (n);

        const double wanted = dominantFrequency (reference.sound, rate);
        const double cents = centsBetween (dominantFrequency (heard.sound, rate), wanted);
        const double level = decibels (rms (heard.sound), rms (reference.sound));
        const double playerFrames = heard.readsPerFrame + grainLookAheadReads / (double) heard.sound.size();
        EXPECT_LT (std::abs (centsBetween (wanted, hz)), mode == 1 ? 15.0 : 5.0);
        EXPECT_LT (std::abs (cents), 5.0);
        EXPECT_LT (std::abs (level), mode == 1 ? 1.0 : 0.5);
        EXPECT_LE (playerFrames, LayerReadBound::mostFramesPerOutputFrame);
        EXPECT_GT (playerFrames, 0.9 * LayerReadBound::mostFramesPerOutputFrame) << "the frames of two octaves up";
        std::cout << "  " << (mode == 1 ? "CYCLIC: " : "INTELL: ") << cents << " cents from " << wanted << " Hz ("
                  << centsBetween (wanted, hz) << " cents from " << hz << " Hz), " << level << " dB, " << playerFrames
                  << " player frames per output frame\n";
    }
}
