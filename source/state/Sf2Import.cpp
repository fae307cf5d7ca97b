#include "state/Sf2Import.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "params/ParameterIds.h"
#include "samples/KivAudioDataLoader.h"
#include "state/IParameterModel.h"
#include "state/IPresetSelectorInterface.h"
#include "state/KivPropertiesBase.h"

namespace
{
void setLayerEnabled (IParameterModel& params, int layer, float value)
{
    if (auto* parameter = params.getParameter (layerIdentifier ("sampleenabled", layer)))
        parameter->setValueNotifyingHost (value);
}

/** The first layer from the region's group on whose zones leave the
    region's centre free; D when none does. */
int chooseLayer (MappingLists& lists, const Sf2Bank::Region& region)
{
    const int centreKey = (region.keyLow + region.keyHigh) / 2;
    const int centreVelocity = (region.velocityLow + region.velocityHigh) / 2;
    for (int layer = juce::jmin (region.group, 3);; ++layer)
    {
        bool taken = false;
        for (int i = 0; ! taken; ++i)
        {
            const juce::ScopedLock sl (lists.getLock());
            const auto* zone = lists.getZone (layer, i);
            if (zone == nullptr)
                break;
            taken = centreKey >= zone->lowkey && centreKey <= zone->highkey && centreVelocity >= zone->velocitystart
                    && centreVelocity <= zone->velocityend;
        }
        if (! taken || layer == 3)
            return layer;
    }
}

int clampedFrame (int64_t frame) { return (int) juce::jlimit<int64_t> (0, std::numeric_limits<int>::max(), frame); }
} // namespace

namespace Sf2Import
{
juce::String wavFileName (const juce::String& prefix, int regionIndex, int rootKey, int middleCOctave)
{
    const auto note = noteNameForKey (juce::jlimit (0, 127, rootKey), juce::jlimit (0, 6, middleCOctave));
    return juce::File::createLegalFileName (prefix + "-" + juce::String (regionIndex) + "-" + note + ".wav");
}

bool writeWav (const juce::File& target, const Sf2Bank::Sample& sample, int loopStart, int loopEnd)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), 32768);
        if (! stream->openedOk())
            return false;

        juce::StringPairArray metadata;
        metadata.set ("Loop0Start", juce::String (loopStart));
        metadata.set ("Loop0End", juce::String (loopEnd));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sample.sampleRate, 1, 16, metadata, 0));
        if (writer == nullptr)
            return false;
        stream.release(); // the writer owns it now

        // The integer path: points shifted into the writer's 32-bit frame are
        // written back exactly, where floats scaled by 1/32768 would not be.
        constexpr int blockFrames = 8192;
        std::vector<int> block (blockFrames);
        const int* channels[] = { block.data(), nullptr };
        const auto& points = *sample.points;
        for (size_t done = 0; done < points.size();)
        {
            const size_t count = std::min<size_t> (blockFrames, points.size() - done);
            for (size_t i = 0; i < count; ++i)
                block[i] = (int) points[done + i] * 65536;
            if (! writer->write (channels, (int) count))
                return false;
            done += count;
        }
        if (! writer->flush())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

void importSubsound (IPresetSelectorInterface& core, const Sf2Bank& bank, int subsoundIndex, WrittenFiles& written,
                     const juce::File& exportFolder, const juce::String& prefix)
{
    auto* loader = core.getAudioDataLoader();
    auto* params = core.getParameterModel();
    if (loader == nullptr || params == nullptr)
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
    const auto& regions = bank.getRegions (subsoundIndex);
    for (size_t i = 0; i < regions.size(); ++i)
    {
        const auto& region = regions[i];
        const int layer = chooseLayer (loader->getMappingLists(), region);
        setLayerEnabled (*params, layer, 1.0f);

        auto* zone = loader->addMappedSample (layer);
        if (zone == nullptr)
            continue;
        const auto& sample = bank.getSamples()[(size_t) region.sampleIndex];

        // The bank's end and loop end name the point after the last one played;
        // the zone's name the last one itself, so a loop keeps its period.
        zone->loopstartsample = clampedFrame (region.loopStart);
        zone->loopendsample = clampedFrame (region.looped ? region.loopEnd - 1 : region.loopEnd);
        zone->lowkey = region.keyLow;
        zone->highkey = region.keyHigh;
        zone->rootkey = region.rootKey;
        zone->velocitystart = juce::jlimit (0, 127, juce::jmin (region.velocityLow, zone->velocityend - 10));
        zone->velocityend = juce::jmin (127, juce::jmax (zone->velocitystart + 10, region.velocityHigh));
        zone->loopenabled = region.looped ? 1 : 0;
        zone->startsample = clampedFrame (region.start);
        zone->endsample = clampedFrame (juce::jmax (region.start, region.end - 1));
        zone->viewStart = zone->startsample;
        zone->viewEnd = zone->endsample;
        zone->sampleRate = (float) sample.sampleRate;
        zone->track = region.keyTracking > 0 ? 1 : 0;

        auto found = written.find (region.sampleIndex);
        if (found == written.end())
        {
            const auto place = exportFolder.getChildFile (wavFileName (prefix, (int) i, region.rootKey, octave));
            writeWav (place, sample, zone->loopstartsample, zone->loopendsample);
            found = written.emplace (region.sampleIndex, place.getFullPathName()).first;
        }

        zone->url = found->second;
        zone->transpose = (float) region.transpose * 0.020833334f + 0.5f;
        zone->detune = (float) region.tune * 0.005f + 0.5f;
        // Not a new sample: the decode keeps the region's points, clamped to the file.
        loader->loadSampleNow (found->second, zone, false, false);
    }
}

void importSubsounds (IPresetSelectorInterface& core, const Sf2Bank& bank, int subsoundIndex,
                      const juce::File& exportFolder, const juce::String& prefix)
{
    WrittenFiles written;
    if (subsoundIndex >= 0)
    {
        if (subsoundIndex < bank.getNumSubsounds())
            importSubsound (core, bank, subsoundIndex, written, exportFolder, prefix);
        return;
    }

    for (int i = 0; i < bank.getNumSubsounds(); ++i)
    {
        importSubsound (core, bank, i, written, exportFolder, prefix);
        auto file = exportFolder.getChildFile (
            juce::File::createLegalFileName (core.getProgramName() + "-" + juce::String (i) + ".kivsmpl"));
        core.savePreset (file);
    }
}
} // namespace Sf2Import
