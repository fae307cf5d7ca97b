// Usage: kiv_render_fingerprints [scenario-name-filter]
// Each line: scenario, FNV-1a hash of the rendered float bits, energy, samples.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>

#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "processor/KivCore.h"
#include "processor/Params.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "samples/PooledSampleData.h"

namespace
{
namespace id = ParameterIds;

// Drives a KivCore through scripted MIDI scenarios and prints a hash, an energy and a sample count
// for each, so the output of two builds can be compared line by line. main gives every selected
// scenario its own Session; the scenario's function sets parameters, matrix slots and zones first,
// then plays blocks. Session::play passes each output sample to the session's Fingerprint, which
// keeps accumulating over all play calls until it is printed. After the scenarios, the saved state
// of three more processors is hashed through printState.
constexpr double rate = 44100.0;
constexpr int blockSize = 256;

struct Fingerprint
{
    uint64_t hash = 1469598103934665603ull;
    double energy = 0.0;
    long samples = 0;

    // Continues from the current hash, so data fed in pieces gives the same result as data fed in
    // one call. Each byte is mixed in before the multiplication, which makes the result depend on
    // byte order; the unsigned product wraps modulo 2^64 by definition.
    void addBytes (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*> (data);
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
    }

    void add (float x)
    {
        // The bit pattern is hashed, not the value: a change in the last mantissa bit, or 0.0
        // turning into -0.0, changes the hash even when the printed energy stays the same.
        addBytes (&x, sizeof (x));
        // The cast binds before the multiplication, so the square is formed and summed in double
        // precision.
        energy += (double) x * x;
        ++samples;
    }

    void print (const juce::String& name) const
    {
        // The hex setting stays on the stream until it is changed, so std::dec has to come back
        // before the sample count is written.
        std::cout << name << " " << std::hex << hash << std::dec << " " << juce::String (energy, 9) << " " << samples
                  << std::endl;
    }
};

/** A processor driven block by block with MIDI, as a host drives it. */
struct Session
{
    Session()
    {
        // prepareToPlay does not itself store the rate and block size that getSampleRate() and
        // getBlockSize() report, so they are set first, as a JUCE host wrapper does.
        core.setRateAndBufferSizeDetails (rate, blockSize);
        core.prepareToPlay (rate, blockSize);
    }

    void set (const juce::String& identifier, float normalised)
    {
        // The value is normalised, so 1.0 means the top of the parameter's range, not one unit.
        // The lookup result is dereferenced directly, so the identifier must name an existing
        // parameter.
        core.getParams()->getParameter (identifier)->setValueNotifyingHost (normalised);
    }

    /** Renders blocks; the events are sent at the start of the first one. */
    void play (int blocks, const std::vector<juce::MidiMessage>& events = {})
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            buffer.clear();
            juce::MidiBuffer midi;
            if (b == 0)
            {
                // Each event gets its own sample offset, which keeps the list order: a chord of 12
                // lands on samples 0 to 11. The offset wraps after blockSize events.
                int position = 0;
                for (const auto& event : events)
                    midi.addEvent (event, position++ % blockSize);
            }
            core.processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
            {
                // Left and right go in alternately, so exchanged channels change the hash. Every
                // frame counts as two samples: 40 blocks add 40 * 256 * 2 = 20480.
                fingerprint.add (buffer.getSample (0, i));
                fingerprint.add (buffer.getSample (1, i));
            }
        }
    }

    // Each pair is target first, source second, and its place in the list is the slot number. All
    // listed slots get the same normalised amount; slots beyond the list are left as they are.
    void useMatrix (const std::vector<std::pair<int, int>>& slots, float amount)
    {
        auto& helper = *core.getParamHelper();
        for (int slot = 0; slot < (int) slots.size(); ++slot)
        {
            helper.setMatrixTarget (slot, slots[(size_t) slot].first);
            helper.setMatrixSource (slot, slots[(size_t) slot].second);
            // The amount parameters are addressed by position, slot 0 at index 170 and slot 9 at
            // 179, so this depends on the order of the parameter table.
            core.getParams()->getParameterByIndex (170 + slot)->setValueNotifyingHost (amount);
        }
    }

    /** Puts generated frames into the first zone of a layer, inside the
        loading gate as every zone edit is made; the zone spans the keyboard. */
    MappedSample& useZone (int layer, const PooledSampleData::Ptr& data, int stretchMode)
    {
        auto& loader = *core.getAudioDataLoader();
        loader.setLoading (true, true);
        auto* zone = loader.getMappingLists().getZone (layer, 0);
        // An existing first zone is reused and overwritten; a new one is added only when the layer
        // has none.
        if (zone == nullptr)
            zone = loader.addMappedSample (layer);
        zone->sampleData = data.get();
        zone->sampleRate = data->sampleRate;
        zone->frameCount = data->getNumFrames();
        zone->startsample = 0;
        // End points are the index of the last frame, not a count. For 88200 frames the zone ends
        // at 88199 and the loop runs from 22050 to 88199.
        zone->endsample = data->getNumFrames() - 1;
        zone->loopstartsample = data->getNumFrames() / 4;
        zone->loopendsample = data->getNumFrames() - 1;
        zone->loopenabled = 1;
        zone->isromsample = 0;
        zone->lowkey = 0;
        zone->highkey = 127;
        zone->stretchmode = stretchMode;
        // Reported after stretchmode has been written and before loading is switched off again, so
        // the mapping lists see the new mode first.
        loader.getMappingLists().noteStretchModesChanged (layer);
        loader.setLoading (false, false);
        return *zone;
    }

    KivCore core;
    Fingerprint fingerprint;
};

/** Two seconds of a stereo tone rich in partials, different on each side. */
PooledSampleData::Ptr makeStereoTone (float sampleRate = 44100.0f)
{
    const int frames = (int) (2.0f * sampleRate);
    std::vector<float> interleaved ((size_t) (2 * frames));
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / sampleRate;
        double l = 0.0, r = 0.0;
        for (int k = 1; k <= 6; ++k)
        {
            l += std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * k * t) / k;
            // The right side has another base frequency, a steeper fall of the partials and a
            // phase offset, so a swapped or summed channel cannot give the same samples.
            r += std::sin (2.0 * juce::MathConstants<double>::pi * 221.5 * k * t + 0.3 * k) / (k * k);
        }
        // The gains keep both sides below full scale: the left partials add up to at most 0.4 *
        // 2.45 = 0.98, the right ones to about 0.5 * 1.49 = 0.75.
        interleaved[(size_t) (2 * i)] = (float) (0.4 * l);
        interleaved[(size_t) (2 * i + 1)] = (float) (0.5 * r);
    }
    PooledSampleData::Ptr data (new PooledSampleData ("fingerprint"));
    // The size passed is the number of floats over both channels, twice the frame count.
    data->setFrames (interleaved.data(), interleaved.size());
    data->sampleRate = sampleRate;
    return data;
}

// The equaliser is not among these switches; a scenario that wants it sets effecteq1enabled
// itself.
void allEffectsOn (Session& s)
{
    for (const auto* on : { &id::chorusenabled, &id::chorusone, &id::effectdelayon, &id::effectreverbon })
        s.set (*on, 1.0f);
}

juce::MidiMessage on (int note, int velocity = 100, int channel = 1)
{
    // The cast selects the JUCE overload with velocities from 0 to 127; a float would be read as 0
    // to 1. JUCE counts channels from 1.
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}

juce::MidiMessage off (int note, int channel = 1)
{
    return juce::MidiMessage::noteOff (channel, note);
}

// The benchmark's full matrix: LFOs and envelopes into pitch, volume, pan and the LFO rates.
const std::vector<std::pair<int, int>> fullMatrix = {
    { 164, 3 }, { 1, 4 }, { 63, 5 }, { 29, 0 }, { 62, 2 }, { 25, 14 }, { 72, 1 }, { 182, 6 }, { 3, 9 }, { 170, 16 },
};

// Notes rise in minor thirds from 43 and velocities by one from 90, so no two voices are alike: 12
// voices use notes 43 to 76 and velocities 90 to 101. The notes stay held; a caller that wants a
// release sends the note-offs itself.
void chord (Session& s, int voices, int blocks = 60)
{
    std::vector<juce::MidiMessage> notes;
    for (int i = 0; i < voices; ++i)
        notes.push_back (on (43 + 3 * i, 90 + i));
    s.play (blocks, notes);
}

// Cutoff and master tune as matrix targets; LFO 1 and LFO 2 as sources.
constexpr int cutoffTarget = 7, tuneTarget = 164, lfo1Source = 3, lfo2Source = 4;

/** The full-matrix scenarios' settings: every slot in use, the three LFOs
    retriggered by notes, and the same LFO and envelope changes. */
void useFullMatrix (Session& s)
{
    s.useMatrix (fullMatrix, 0.7f);
    for (const auto* t : { &id::lfotrigger1, &id::lfotrigger2, &id::lfotrigger3 })
        s.set (*t, 1.0f);
    s.set (id::lfowaveform2, 1.0f);
    s.set (id::adsrmodcrush, 1.0f);
    s.set (id::adsrvcfattack, 0.4f);
}

// The name is both the first column of the output and what the command line filter matches, so
// renaming an entry breaks the comparison with earlier output. Order has no influence on the
// hashes, because each entry starts from its own Session.
const std::vector<std::pair<const char*, std::function<void (Session&)>>> scenarios = {
    { "default-note", [] (Session& s) { s.play (40, { on (60) }); s.play (40, { off (60) }); } },
    { "twelve-voices", [] (Session& s) { s.set (id::numvoices, 1.0f); chord (s, 12); } },
    { "twelve-voices-full-matrix",
      [] (Session& s) {
          s.set (id::numvoices, 1.0f);
          useFullMatrix (s);
          chord (s, 12);
      } },
    { "one-note-full-matrix",
      [] (Session& s) {
          // As above with one sounding voice: no other voice can leave values
          // behind, so a change here is a change of the matrix itself.
          useFullMatrix (s);
          s.play (60, { on (55, 90) });
      } },
    { "matrix-velocity-and-keyboard-per-voice",
      [] (Session& s) {
          // Sources that differ from voice to voice, into targets that voices read back.
          s.set (id::numvoices, 1.0f);
          s.useMatrix ({ { 164, 6 }, { 1, 14 }, { 63, 10 }, { 38, 6 }, { 3, 14 } }, 0.8f);
          // Six voices bring notes 43 to 58 and velocities 90 to 95, so the per-voice sources
          // differ.
          chord (s, 6);
      } },
    { "matrix-envelope-into-layer-tune",
      [] (Session& s) {
          s.useMatrix ({ { 71, 2 }, { 37, 3 } }, 0.9f);
          s.play (10, { on (48) });
          // The second note starts 10 blocks, 2560 samples, after the first, so the two voices are
          // at different points of their envelopes when both are released.
          s.play (10, { on (55) });
          s.play (30, { off (48), off (55) });
      } },
    { "matrix-envelope-into-layer-tune-one-note",
      [] (Session& s) {
          // The same routing as the entry before with a single note, which separates a change in
          // the routing from one in how voices affect each other.
          s.useMatrix ({ { 71, 2 }, { 37, 3 } }, 0.9f);
          s.play (10, { on (48) });
          s.play (30, { off (48) });
      } },
    { "mono-legato-glide",
      [] (Session& s) {
          s.set (id::polymode, 0.0f);
          s.set (id::portamentomode, 0.5f);
          s.set (id::portamentointensity, 0.6f);
          s.play (20, { on (48) });
          s.play (20, { on (55) });
          s.play (20, { on (60) });
          // The last note is released while 48 and 55 are still held, so the voice has held notes
          // to fall back on.
          s.play (20, { off (60) });
          s.play (20, { off (55), off (48) });
      } },
    { "mono-retrigger",
      [] (Session& s) {
          s.set (id::polymode, 0.0f);
          s.play (20, { on (50) });
          // The new note comes one sample before the old one's release, so the two overlap.
          s.play (20, { on (62), off (50) });
          s.play (20, { off (62) });
      } },
    { "pitch-bend-and-mod-wheel",
      [] (Session& s) {
          s.set (id::globalpitchbendrange, 0.5f);
          s.useMatrix ({ { 164, 8 } }, 0.9f);
          s.play (10, { on (57) });
          // A 14-bit wheel rests at 8192, so 12000 is about 0.46 of the way up.
          s.play (20, { juce::MidiMessage::pitchWheel (1, 12000), juce::MidiMessage::controllerEvent (1, 1, 100) });
          s.play (10, { off (57) });
      } },
    { "mpe-per-note-bend-and-pressure",
      [] (Session& s) {
          s.set (id::mpeEnabled, 1.0f);
          s.useMatrix ({ { 1, 21 }, { 164, 15 } }, 0.8f);
          s.play (2);
          // Each bend precedes the note-on of its own channel, so the notes start already bent:
          // 9000 lies above the centre and 7000 below.
          s.play (10, { juce::MidiMessage::pitchWheel (2, 9000), on (60, 100, 2),
                        juce::MidiMessage::pitchWheel (3, 7000), on (64, 80, 3) });
          s.play (20, { juce::MidiMessage::channelPressureChange (2, 90), juce::MidiMessage::controllerEvent (3, 74, 20),
                        juce::MidiMessage::pitchWheel (2, 12000) });
          s.play (20, { off (60, 2), off (64, 3) });
      } },
    { "zones-typical-chord",
      [] (Session& s) {
          // A looped stereo sample in layer A through the ladder with its
          // envelope, LFO 1 on the cutoff, LFO 2 on the tune, the effects on.
          const auto tone = makeStereoTone();
          s.useZone (0, tone, 0);
          s.set (id::numvoices, 1.0f);
          s.set (id::filterlayera, 1.0f);
          s.set (id::filtermode, 0.0f);
          s.set (id::filterenvelope, 0.8f);
          s.set (id::lforate1, 0.4f);
          s.set (id::lforate2, 0.6f);
          s.useMatrix ({ { cutoffTarget, lfo1Source }, { tuneTarget, lfo2Source } }, 0.65f);
          allEffectsOn (s);
          chord (s, 12, 40);
          // Three of the twelve notes are released, so releasing and held voices are mixed in the
          // last blocks.
          s.play (10, { off (43), off (46), off (49) });
      } },
    { "zones-four-stretch-modes",
      [] (Session& s) {
          // One layer per stretch mode, the "S 1000" converter, the six-pole
          // filter with its cutoff moved every sample, the effects on.
          const auto tone = makeStereoTone();
          for (int layer = 0; layer < 4; ++layer)
          {
              // The layer number doubles as the stretch mode, giving modes 0 to 3 on layers A to
              // D.
              auto& zone = s.useZone (layer, tone, layer);
              zone.graindensity = 0.5f;
          }
          for (const auto* enabled : { &id::sampleenabledb, &id::sampleenabledc, &id::sampleenabledd })
              s.set (*enabled, 1.0f);
          s.set (id::numvoices, 1.0f);
          s.set (id::sampleresamplermode, 1.0f);
          s.set (id::filterlayera, 1.0f);
          s.set (id::filterlayerc, 1.0f);
          s.set (id::filtermode, 1.0f);
          s.set (id::lforate1, 0.7f);
          s.useMatrix ({ { cutoffTarget, lfo1Source } }, 0.7f);
          allEffectsOn (s);
          s.set (id::effecteq1enabled, 1.0f);
          chord (s, 12, 30);
          s.play (10, { off (43), off (52) });
      } },
    { "zones-converter-models",
      [] (Session& s) {
          // Each converter model in turn, a note high enough for the octave
          // shift and one below the root.
          const auto tone = makeStereoTone();
          s.useZone (0, tone, 0);
          for (int model = 0; model < 6; ++model)
          {
              // Spreads the six models evenly over the normalised range: model 3 becomes 0.6 and
              // model 5 becomes 1.0. Without the cast the integer division would give 0 for the
              // first five.
              s.set (id::sampleresamplermode, (float) model / 5.0f);
              s.play (4, { on (50), on (96) });
              s.play (2, { off (50), off (96) });
          }
      } },
    { "sustain-pedal-and-aftertouch",
      [] (Session& s) {
          s.play (10, { on (60), juce::MidiMessage::controllerEvent (1, 64, 127) });
          // The note-off arrives while the pedal is down; the pedal is lifted only in the next
          // play call.
          s.play (10, { off (60), juce::MidiMessage::channelPressureChange (1, 70) });
          s.play (10, { juce::MidiMessage::controllerEvent (1, 64, 0) });
      } },
};

// Only the hash of the Fingerprint is used here; the line ends with the size of the state instead
// of energy and sample count.
void printState (const juce::String& name, KivCore& core)
{
    juce::MemoryBlock block;
    core.getStateInformation (block);
    Fingerprint f;
    f.addBytes (block.getData(), block.getSize());
    std::cout << name << " " << std::hex << f.hash << std::dec << " bytes " << block.getSize() << std::endl;
}
} // namespace

int main (int argc, char** argv)
{
    // The settings file and the state's paths must not depend on the user.
    auto home = juce::File ("/tmp/kiv-fingerprint-home");
    // A run that was stopped early leaves its folder behind, so old contents are removed before
    // the start as well as at the end.
    home.deleteRecursively();
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // Must outlive every processor below, so it stays in the outermost scope of main.
    juce::ScopedJuceInitialiser_GUI juce;
    // Denormals are flushed to zero on this thread for the rest of main; tiny decaying values
    // would otherwise reach the hashed bits.
    juce::ScopedNoDenormals noDenormals;
    const juce::String filter = argc > 1 ? argv[1] : "";

    for (const auto& [name, run] : scenarios)
    {
        // A case-sensitive substring match: "zones" selects three scenarios. The state lines
        // further down are printed whatever the filter says.
        if (filter.isNotEmpty() && ! juce::String (name).contains (filter))
            continue;
        Session session;
        run (session);
        session.fingerprint.print (name);
    }

    {
        // This processor is never prepared or played, so its state is the one straight after
        // construction.
        KivCore core;
        printState ("state-default", core);
    }
    {
        Session s;
        s.set (id::numvoices, 0.3f);
        s.set (id::portamentomode, 1.0f);
        s.set (id::adsrampattack, 0.25f);
        s.useMatrix (fullMatrix, 0.3f);
        printState ("state-edited", s.core);
    }
    {
        Session s;
        s.set (id::mpeEnabled, 1.0f);
        s.set (id::masterlock, 1.0f);
        s.set (id::midilearnlock, 1.0f);
        printState ("state-mpe-locks", s.core);
    }

    home.deleteRecursively();
    return 0;
}
