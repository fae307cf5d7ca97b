#include "state/Sf2Import.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <bitset>

#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "samples/KivAudioDataLoader.h"
#include "samples/RegularFileInputStream.h"
#include "samples/SafeFileWriter.h"
#include "state/IParameterModel.h"
#include "state/IPresetSelectorInterface.h"
#include "state/KivPropertiesBase.h"
#include "state/ZoneTuning.h"

namespace
{
void setLayerEnabled (IParameterModel& params, int layer, float value)
{
    if (auto* parameter = params.getParameter (layerIdentifier ("sampleenabled", layer)))
        parameter->setValueNotifyingHost (value);
}

/** Which key and velocity cells the zones of each layer hold. The import
    empties the layers first and is the only one to add zones until it ends,
    so this answers for the layers themselves, at a cost per region that does
    not grow with the zones already placed. */
class Occupancy
{
public:
    bool holds (int layer, int key, int velocity) const
    {
        return cells[(size_t) layer][(size_t) juce::jlimit (0, 127, velocity)][(size_t) juce::jlimit (0, 127, key)];
    }

    void add (int layer, const MappedSample& zone)
    {
        std::bitset<128> keys;
        for (int key = juce::jmax (0, zone.lowkey); key <= juce::jmin (127, zone.highkey); ++key)
            keys.set ((size_t) key);
        for (int velocity = juce::jmax (0, zone.velocitystart); velocity <= juce::jmin (127, zone.velocityend); ++velocity)
            cells[(size_t) layer][(size_t) velocity] |= keys;
    }

    /** The first layer from the region's group on whose zones leave the
        region's centre free; D when none does. */
    int chooseLayer (const Sf2Bank::Region& region) const
    {
        const int centreKey = (region.keyLow + region.keyHigh) / 2;
        const int centreVelocity = (region.velocityLow + region.velocityHigh) / 2;
        for (int layer = juce::jmin (region.group, 3);; ++layer)
            if (! holds (layer, centreKey, centreVelocity) || layer == 3)
                return layer;
    }

private:
    std::array<std::array<std::bitset<128>, 128>, MappingLists::numLayers> cells {};
};

bool sameContents (const juce::File& a, const juce::File& b)
{
    RegularFileInputStream left (a), right (b);
    if (! left.openedOk() || ! right.openedOk() || left.getTotalLength() != right.getTotalLength())
        return false;
    juce::HeapBlock<char> one (65536), two (65536);
    for (;;)
    {
        const int n = left.read (one.get(), 65536);
        const int m = right.read (two.get(), 65536);
        if (n != m || n < 0)
            return false;
        if (n == 0)
            return left.isExhausted() && right.isExhausted();
        if (std::memcmp (one.get(), two.get(), (size_t) n) != 0)
            return false;
    }
}

/** Writes the content under the name, or under the first of "<name> (2).wav",
    "<name> (3).wav" ... that is free or already holds the same bytes: a file
    of that name with other contents may be what a preset saved after an
    earlier import plays. Returns where the file is, or would have been when
    it could not be written. */
juce::File placeFile (const juce::File& folder, const juce::String& name, const SafeFileWriter::Content& content)
{
    const auto wanted = folder.getChildFile (name);
    if (! wanted.exists())
    {
        SafeFileWriter::write (wanted, content);
        return wanted;
    }

    // Written beside the names first, so that it can be compared with them.
    juce::TemporaryFile temporary (wanted, juce::TemporaryFile::useHiddenFile);
    if (SafeFileWriter::write (temporary.getFile(), content).failed())
        return wanted;
    const auto base = wanted.getFileNameWithoutExtension();
    const auto extension = wanted.getFileExtension();
    for (int n = 1; n <= 1000; ++n)
    {
        const auto candidate = n == 1 ? wanted
                                      : folder.getChildFile (juce::File::createLegalFileName (
                                          base + " (" + juce::String (n) + ")" + extension));
        if (! candidate.exists())
            return temporary.getFile().moveFileTo (candidate) ? candidate : wanted;
        if (RegularFileInputStream::isRegularFile (candidate) && sameContents (temporary.getFile(), candidate))
            return candidate;
    }
    return wanted;
}

/** A 16-bit mono WAV of count points of the bank from first on. */
SafeFileWriter::Content wavContent (const Sf2Bank& bank, int64_t first, int count, double sampleRate, int loopStart, int loopEnd)
{
    return [&bank, first, count, sampleRate, loopStart, loopEnd] (juce::OutputStream& out) {
        juce::StringPairArray metadata;
        metadata.set ("Loop0Start", juce::String (loopStart));
        metadata.set ("Loop0End", juce::String (loopEnd));
        juce::WavAudioFormat wav;
        // The writer deletes the stream it is given, and completes the header
        // when it is deleted itself: both happen inside this function.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new SafeFileWriter::BorrowedStream (out), sampleRate, 1, 16, metadata, 0));
        if (writer == nullptr)
            return false;

        // The integer path: points shifted into the writer's 32-bit frame are
        // written back exactly, where floats scaled by 1/32768 would not be.
        constexpr int blockFrames = 8192;
        std::vector<int16_t> points (blockFrames);
        std::vector<int> block (blockFrames);
        const int* channels[] = { block.data(), nullptr };
        for (int done = 0; done < count;)
        {
            const int n = juce::jmin (blockFrames, count - done);
            if (! bank.readPoints (first + done, n, points.data()))
                return false;
            for (int i = 0; i < n; ++i)
                block[(size_t) i] = (int) points[(size_t) i] * 65536;
            if (! writer->write (channels, n))
                return false;
            done += n;
        }
        writer.reset();
        return true;
    };
}
} // namespace

namespace Sf2Import
{
juce::String wavFileName (const juce::String& prefix, int regionIndex, int rootKey, int middleCOctave)
{
    const auto note = noteNameForKey (juce::jlimit (0, 127, rootKey), juce::jlimit (0, 6, middleCOctave));
    return juce::File::createLegalFileName (prefix + "-" + juce::String (regionIndex) + "-" + note + ".wav");
}

void importSubsound (IPresetSelectorInterface& core, const Sf2Bank& bank, int subsoundIndex, WrittenFiles& written,
                     const juce::File& exportFolder, const juce::String& prefix)
{
    auto* loader = core.getAudioDataLoader();
    auto* params = core.getParameterModel();
    // A restore's mapping job may still be filling zones: it stops first.
    if (loader == nullptr || params == nullptr || ! loader->removePendingJobs (-1))
        return;

    loader->setLoading (true, true);
    {
        const juce::ScopedLock sl (loader->getMappingStore().getLock());
        loader->getMappingLists().clearAllLayers();
    }
    loader->setLoading (false, false);

    params->getProgramName() = juce::File::createLegalFileName (bank.getSubsoundName (subsoundIndex));
    for (int layer = 0; layer < MappingLists::numLayers; ++layer)
        setLayerEnabled (*params, layer, 0.0f);

    const int octave = core.getProperties() != nullptr ? (int) core.getProperties()->getMiddleCOctave() : 3;
    const auto regions = bank.getRegions (subsoundIndex);
    Occupancy occupancy;
    std::array<std::vector<MappedSample>, MappingLists::numLayers> zones;

    for (size_t i = 0; i < regions.size(); ++i)
    {
        const auto& region = regions[i];
        const int layer = occupancy.chooseLayer (region);
        MappedSample zone;

        // The zone plays its own file from the first frame to the last. The
        // bank's end and loop end name the point after the last one played;
        // the zone's name the last one itself, so a loop keeps its period.
        const auto frames = (int) (region.end - region.start);
        zone.startsample = 0;
        zone.endsample = frames - 1;
        zone.loopenabled = region.looped ? 1 : 0;
        zone.loopstartsample = region.looped ? (int) (region.loopStart - region.start) : 0;
        zone.loopendsample = region.looped ? (int) (region.loopEnd - region.start) - 1 : 0;
        zone.lowkey = region.keyLow;
        zone.highkey = region.keyHigh;
        zone.velocitystart = juce::jlimit (0, 127, juce::jmin (region.velocityLow, zone.velocityend - 10));
        zone.velocityend = juce::jmin (127, juce::jmax (zone.velocitystart + 10, region.velocityHigh));
        zone.viewStart = zone.startsample;
        zone.viewEnd = zone.endsample;
        zone.sampleRate = (float) region.sampleRate;
        zone.track = region.keyTracking > 0 ? 1 : 0;

        const auto tuning = ZoneTuning::fold (region.rootKey, region.transpose, region.tune, zone.track != 0);
        zone.rootkey = tuning.rootKey;
        zone.transpose = tuning.transposeValue();
        zone.detune = tuning.detuneValue();

        const auto key = std::make_tuple (region.start, region.end, region.sampleRate);
        auto found = written.files.find (key);
        if (found == written.files.end())
        {
            const auto place = placeFile (exportFolder, wavFileName (prefix, (int) i, region.rootKey, octave),
                                          wavContent (bank, region.start, frames, region.sampleRate,
                                                      zone.loopstartsample, zone.loopendsample));
            found = written.files.emplace (key, place.getFullPathName()).first;
        }
        zone.url = found->second;

        occupancy.add (layer, zone);
        zones[(size_t) layer].push_back (std::move (zone));
    }

    // Each layer's zones go in, and are loaded, in one pass of the gate: the
    // files are read now, on this thread, with the zones marked loading.
    for (int layer = 0; layer < MappingLists::numLayers; ++layer)
    {
        auto& layerZones = zones[(size_t) layer];
        if (layerZones.empty())
            continue;
        setLayerEnabled (*params, layer, 1.0f);
        std::vector<KivAudioDataLoader::ZoneToAdd> run;
        run.reserve (layerZones.size());
        for (const auto& zone : layerZones)
            run.push_back ({ &zone, nullptr });
        loader->addAndLoadZones (layer, run);
    }
}

void importSubsounds (IPresetSelectorInterface& core, const Sf2Bank& bank, int subsoundIndex,
                      const juce::File& exportFolder, const juce::String& prefix)
{
    // Files go only into an existing folder named in full.
    if (! juce::File::isAbsolutePath (exportFolder.getFullPathName()) || ! exportFolder.isDirectory())
        return;

    WrittenFiles written;
    if (subsoundIndex >= 0)
    {
        if (subsoundIndex >= bank.getNumSubsounds())
            return;
        importSubsound (core, bank, subsoundIndex, written, exportFolder, prefix);

        // The instrument now plays the bank, not the preset loaded before:
        // "Save" must not write over that preset without asking.
        const auto bankPath = bank.getFile().getFullPathName();
        if (auto* params = core.getParameterModel())
            params->getCurrentPresetPath() = bankPath;
        if (auto* helper = core.getParamHelper())
            helper->presetPath = bankPath;
        return;
    }

    for (int i = 0; i < bank.getNumSubsounds(); ++i)
    {
        importSubsound (core, bank, i, written, exportFolder, prefix + "-" + juce::String (i));
        auto file = exportFolder.getChildFile (
            juce::File::createLegalFileName (core.getProgramName() + "-" + juce::String (i) + ".kivsmpl"));
        core.savePreset (file);
    }
}
} // namespace Sf2Import
