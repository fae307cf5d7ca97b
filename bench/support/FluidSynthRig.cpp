/*
 * Builds a small looped stereo SoundFont in memory, has FluidSynth load it from a file, and
 * renders a scenario's keys with it block by block. The constructor writes or reuses that file and
 * leaves the rig not ready when the synth or the font fails, so isReady() has to be checked before
 * notes are started. Notes are started once and sound on through successive renders, which feed
 * the counters behind meanVoices().
 */
#include "support/FluidSynthRig.h"

#include <fluidsynth.h>

#include <cstring>

namespace kivbench
{
namespace
{
void writeFourCC (juce::MemoryOutputStream& out, const char* id)
{
    out.write (id, 4);
}

/** A RIFF chunk: id, little-endian size, body, a pad byte to an even length. */
void writeChunk (juce::MemoryOutputStream& out, const char* id, const juce::MemoryBlock& body)
{
    // The size field covers the body alone, without the 8 header bytes or the pad: a 5-byte body
    // is written with size 5 and takes 14 bytes.
    writeFourCC (out, id);
    out.writeInt ((int) body.getSize());
    out.write (body.getData(), body.getSize());
    if (body.getSize() % 2 != 0)
        out.writeByte (0);
}

juce::MemoryBlock list (const char* type, const juce::MemoryBlock& chunks)
{
    juce::MemoryOutputStream out;
    writeFourCC (out, type);
    out.write (chunks.getData(), chunks.getSize());
    return out.getMemoryBlock();
}

void writeName (juce::MemoryOutputStream& out, const char* name)
{
    char field[20] = {};
    std::strncpy (field, name, 19);
    out.write (field, 20);
}

// A negative amount keeps its 16-bit two's complement form: -500 is stored as 0xFE0C.
void generator (juce::MemoryOutputStream& out, int oper, int amount)
{
    out.writeShort ((short) oper);
    out.writeShort ((short) amount);
}
} // namespace

juce::File FluidSynthRig::writeSoundFont (const juce::File& folder)
{
    // An existing file is returned without a look at its contents. After a change to the sample or
    // the layout below, a folder that already holds one would keep supplying the old font.
    auto file = folder.getChildFile ("scenario-tone.sf2");
    if (file.existsAsFile())
        return file;

    using kivscenario::SampleData;
    const auto& data = kivscenario::sample();
    constexpr int pad = 46; // zero points after each sample, as the format asks

    juce::MemoryOutputStream smpl;
    for (const auto* channel : { &data.left, &data.right })
    {
        // The clamp has to come before the cast: 1.2 scales to 39320, which would wrap to a
        // negative 16-bit value.
        for (float x : *channel)
            smpl.writeShort ((short) juce::jlimit (-32767, 32767, juce::roundToInt (x * 32767.0f)));
        for (int i = 0; i < pad; ++i)
            smpl.writeShort (0);
    }

    juce::MemoryOutputStream info, sdta, pdta;
    {
        juce::MemoryOutputStream ifil;
        ifil.writeShort (2);
        ifil.writeShort (1);
        writeChunk (info, "ifil", ifil.getMemoryBlock());
        writeChunk (info, "isng", juce::MemoryBlock ("EMU8000", 8));
        writeChunk (info, "INAM", juce::MemoryBlock ("Bench", 6));
    }
    writeChunk (sdta, "smpl", smpl.getMemoryBlock());

    {
        juce::MemoryOutputStream phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
        // The second record is the terminal one, and its first bag marks where the range of the
        // record before it stops: Tone owns the bags from 0 up to, but not including, 1.
        for (int i = 0; i < 2; ++i)
        {
            writeName (phdr, i == 0 ? "Tone" : "EOP");
            phdr.writeShort (0); // preset
            phdr.writeShort (0); // bank
            phdr.writeShort ((short) i); // first bag
            phdr.writeInt (0);
            phdr.writeInt (0);
            phdr.writeInt (0);
        }
        pbag.writeShort (0), pbag.writeShort (0);
        pbag.writeShort (1), pbag.writeShort (0);
        pmod.writeRepeatedByte (0, 10);
        generator (pgen, 41, 0); // instrument 0
        generator (pgen, 0, 0);

        writeName (inst, "Tone");
        inst.writeShort (0);
        writeName (inst, "EOI");
        inst.writeShort (2);
        // Each zone owns four generators, so the bags start at 0, 4 and 8, the last being the
        // terminal one. Adding a generator to the zones below means changing the 4 as well.
        for (int zone = 0; zone <= 2; ++zone)
            ibag.writeShort ((short) (4 * zone)), ibag.writeShort (0);
        imod.writeRepeatedByte (0, 10);
        for (int zone = 0; zone < 2; ++zone)
        {
            generator (igen, 17, zone == 0 ? -500 : 500); // pan
            generator (igen, 54, 1);                      // sampleModes: loop continuously
            generator (igen, 58, SampleData::rootKey);    // overridingRootKey
            generator (igen, 53, zone);                   // sampleID, last
        }
        generator (igen, 0, 0);

        for (int s = 0; s < 2; ++s)
        {
            // Header positions count from the start of the shared smpl data, so the right
            // channel's are shifted by one sample and its padding: with 1000 frames it would start
            // at 1046.
            const int start = s * (SampleData::frames + pad);
            writeName (shdr, s == 0 ? "ToneL" : "ToneR");
            shdr.writeInt (start);
            shdr.writeInt (start + SampleData::frames);
            shdr.writeInt (start + SampleData::loopStart);
            shdr.writeInt (start + SampleData::loopEnd);
            shdr.writeInt ((int) kivscenario::sampleRate);
            shdr.writeByte ((char) SampleData::rootKey);
            shdr.writeByte (0);
            shdr.writeShort ((short) (1 - s)); // the other channel
            shdr.writeShort ((short) (s == 0 ? 4 : 2)); // left, right
        }
        writeName (shdr, "EOS");
        // The 20 name bytes and these 26 zeros match the 46-byte length of the two headers above.
        shdr.writeRepeatedByte (0, 26);

        writeChunk (pdta, "phdr", phdr.getMemoryBlock());
        writeChunk (pdta, "pbag", pbag.getMemoryBlock());
        writeChunk (pdta, "pmod", pmod.getMemoryBlock());
        writeChunk (pdta, "pgen", pgen.getMemoryBlock());
        writeChunk (pdta, "inst", inst.getMemoryBlock());
        writeChunk (pdta, "ibag", ibag.getMemoryBlock());
        writeChunk (pdta, "imod", imod.getMemoryBlock());
        writeChunk (pdta, "igen", igen.getMemoryBlock());
        writeChunk (pdta, "shdr", shdr.getMemoryBlock());
    }

    juce::MemoryOutputStream body;
    writeFourCC (body, "sfbk");
    writeChunk (body, "LIST", list ("INFO", info.getMemoryBlock()));
    writeChunk (body, "LIST", list ("sdta", sdta.getMemoryBlock()));
    writeChunk (body, "LIST", list ("pdta", pdta.getMemoryBlock()));

    juce::MemoryOutputStream riff;
    writeChunk (riff, "RIFF", body.getMemoryBlock());
    file.replaceWithData (riff.getData(), riff.getDataSize());
    return file;
}

FluidSynthRig::FluidSynthRig (const juce::File& folder, const std::vector<int>& k, int l, double hostRate)
    : keys (k), layers (l)
{
    // Silences warnings and lesser messages for the whole process; panics and errors keep their
    // handlers.
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
        if (level > FLUID_ERR)
            fluid_set_log_function (level, nullptr, nullptr);

    settings = new_fluid_settings();
    fluid_settings_setnum (settings, "synth.sample-rate", hostRate);
    fluid_settings_setint (settings, "synth.reverb.active", 0);
    fluid_settings_setint (settings, "synth.chorus.active", 0);
    fluid_settings_setint (settings, "synth.polyphony", 256);
    // One core keeps the synthesis on the calling thread, the only one whose time
    // threadCpuSeconds() counts.
    fluid_settings_setint (settings, "synth.cpu-cores", 1);
    fluid_settings_setint (settings, "synth.threadsafe-api", 0);
    synth = new_fluid_synth (settings);
    if (synth != nullptr)
        fontId = fluid_synth_sfload (synth, writeSoundFont (folder).getFullPathName().toRawUTF8(), 1);
}

FluidSynthRig::~FluidSynthRig()
{
    // The synth goes first because it was built on the settings and may still use them.
    if (synth != nullptr)
        delete_fluid_synth (synth);
    if (settings != nullptr)
        delete_fluid_settings (settings);
}

void FluidSynthRig::startNotes()
{
    // The layer number serves as the MIDI channel. The same key on one shared channel would
    // release the note already sounding there, so the layers could not stack.
    for (int layer = 0; layer < layers; ++layer)
        for (const int key : keys)
            fluid_synth_noteon (synth, layer, key, kivscenario::velocity);
}

void FluidSynthRig::render (float* left, float* right, int numFrames)
{
    for (int done = 0; done < numFrames; done += kivscenario::blockSize)
    {
        const int n = std::min (kivscenario::blockSize, numFrames - done);
        fluid_synth_write_float (synth, n, left + done, 0, 1, right + done, 0, 1);
        // Every block weighs the same in the mean, a shorter last one included: counts of 40, 40
        // and 37 give 39.
        countedVoices += fluid_synth_get_active_voice_count (synth);
        ++countedBlocks;
    }
}

int FluidSynthRig::activeVoices() const
{
    return fluid_synth_get_active_voice_count (synth);
}
} // namespace kivbench
