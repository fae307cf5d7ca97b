#include "state/SfzExporter.h"

#include <cmath>

#include "samples/KivAudioDataLoader.h"
#include "samples/SafeFileWriter.h"

namespace SfzExporter
{
int tuneCents (float detune)
{
    const float cents = detune * 200.0f - 100.0f;
    if (! std::isfinite (cents))
        return 0;
    return (int) juce::jlimit (-1.0e6f, 1.0e6f, cents);
}

int transposeSemitones (float transpose)
{
    const float semitones = std::floor (48.0f * transpose - 23.5f);
    if (! std::isfinite (semitones))
        return 0;
    return (int) juce::jlimit (-24.0f, 24.0f, semitones);
}

juce::String volumeText (float gain)
{
    if (std::isnan (gain))
        return "0";
    double decibels = gain > 0.0f ? 20.0 * std::log10 ((double) gain) : volumeFloor;
    if (! std::isfinite (decibels))
        decibels = 0.0;
    decibels = juce::jmax (volumeFloor, decibels);

    auto text = juce::String (decibels, 4);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text == "-0" ? juce::String ("0") : text;
}

juce::String relativeSamplePath (const juce::String& samplePath, const juce::File& sfzFolder)
{
    if (samplePath.isEmpty())
        return {};
    // A built-in waveform's name resolves against the process's folder, as any relative name would.
    const auto file = juce::File::isAbsolutePath (samplePath) ? juce::File (samplePath)
                                                             : juce::File::getCurrentWorkingDirectory().getChildFile (samplePath);
    return file.getRelativePathFrom (sfzFolder).replaceCharacter ('\\', '/');
}

juce::String regionLine (const Region& r, const juce::File& sfzFolder)
{
    juce::String line ("<region>");
    line << " sample=" << relativeSamplePath (r.samplePath, sfzFolder)
         << " pitch_keycenter=" << r.rootkey
         << " tune=" << tuneCents (r.detune);
    if (const int semitones = transposeSemitones (r.transpose); semitones != 0)
        line << " transpose=" << semitones;
    line << " lokey=" << r.lowkey
         << " hikey=" << r.highkey
         << " lovel=" << r.velocityStart
         << " hivel=" << r.velocityEnd
         << " volume=" << volumeText (r.volume)
         << " offset=" << r.start
         << " end=" << r.end;
    // Without loop_mode a region plays through unless its sample file loops,
    // so other players would drop the loop.
    if (r.looped)
        line << " loop_mode=loop_continuous loop_start=" << r.loopStart << " loop_end=" << r.loopEnd;
    return line;
}

juce::String layerText (KivAudioDataLoader& loader, int layer, const juce::File& sfzFile)
{
    const juce::String lineEnd ("\r\n");
    juce::String text ("<group>");
    text << lineEnd;
    if (layer < 0 || layer >= KivAudioDataLoader::numLayers)
        return text;

    auto& lists = loader.getMappingLists();
    int count = 0;
    {
        const juce::ScopedLock sl (lists.getLock());
        count = lists.getNumZones (layer);
    }

    const auto folder = sfzFile.getParentDirectory();
    for (int i = 0; i < count; ++i)
    {
        Region region;
        {
            // The fields are copied while the store's lock keeps the zone from
            // being deleted; a zone removed since the count is simply not there.
            const juce::ScopedLock outer (loader.getMappingStore().getLock());
            const juce::ScopedLock inner (lists.getLock());
            const auto* zone = lists.getZone (layer, i);
            if (zone == nullptr)
                continue;
            region.samplePath = zone->url;
            region.rootkey = zone->rootkey;
            region.detune = zone->detune;
            region.transpose = zone->transpose;
            region.lowkey = zone->lowkey;
            region.highkey = zone->highkey;
            region.velocityStart = zone->velocitystart;
            region.velocityEnd = zone->velocityend;
            region.volume = zone->volume;
            region.start = zone->startsample;
            region.end = zone->endsample;
            region.looped = zone->loopenabled != 0;
            region.loopStart = zone->loopstartsample;
            region.loopEnd = zone->loopendsample;
        }
        text << regionLine (region, folder) << lineEnd;
    }
    return text;
}

juce::File withSfzExtension (const juce::File& chosen)
{
    if (chosen.getFileExtension().equalsIgnoreCase (".sfz"))
        return chosen;
    return juce::File (chosen.getFullPathName() + ".sfz");
}

juce::Result writeLayer (KivAudioDataLoader& loader, int layer, const juce::File& sfzFile)
{
    return SafeFileWriter::writeText (sfzFile, layerText (loader, layer, sfzFile), false, false, nullptr);
}
} // namespace SfzExporter
