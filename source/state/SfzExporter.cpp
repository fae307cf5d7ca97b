/*
 * Turns the zones of one layer into SFZ text and writes it to a file. For each zone, exportLayer
 * copies the fields under the locks, finds a text for the sample path and appends one region line.
 * It then parses all those path texts together with the importer, so a path counts as written only
 * if it leads back to the zone's file. writeLayer saves the text only when no zone was refused, so
 * a caller of exportLayer must look at refused before using its text.
 */
#include "state/SfzExporter.h"

#include <cmath>

#include "samples/KivAudioDataLoader.h"
#include "samples/SafeFileWriter.h"
#include "samples/ZoneFiles.h"
#include "state/SfzImporter.h"

namespace SfzExporter
{
// The conversion to int drops the fraction: a detune of 0.75 gives 50, and 0.4975 gives -0.5, so
// 0.
int tuneCents (float detune)
{
    const float cents = detune * 200.0f - 100.0f;
    if (! std::isfinite (cents))
        return 0;
    // The limits keep the conversion to int defined for any finite value; they are far wider than
    // the -100 to 100 that a detune of 0 to 1 gives.
    return (int) juce::jlimit (-1.0e6f, 1.0e6f, cents);
}

// 48 x transpose - 24 is the shift in semitones, and the extra half makes floor round to the
// nearest one: 0.5 gives floor (0.5) = 0, 0.25 gives floor (-11.5) = -12 and 1 gives floor (24.5)
// = 24.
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
    // The logarithm is taken only of a gain above 0. An infinite gain passes this test and is
    // turned into 0 dB by the check that follows.
    double decibels = gain > 0.0f ? 20.0 * std::log10 ((double) gain) : volumeFloor;
    if (! std::isfinite (decibels))
        decibels = 0.0;
    decibels = juce::jmax (volumeFloor, decibels);

    auto text = juce::String (decibels, 4);
    // Zeros go before the point, and only where there is a point, so "-20.0000" becomes "-20" and
    // not "-2".
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    // A level just below 0 dB, such as -0.00001, is rounded to "-0.0000" and trimmed to "-0".
    return text == "-0" ? juce::String ("0") : text;
}

juce::String relativeSamplePath (const juce::String& samplePath, const juce::File& sfzFolder)
{
    // juce::File expects a full path, so anything else gives an empty text.
    if (! juce::File::isAbsolutePath (samplePath))
        return {};
    return juce::File (samplePath).getRelativePathFrom (sfzFolder).replaceCharacter ('\\', '/');
}

namespace
{
/** Whether the importer reads the text of a sample opcode as exactly this
    file: asked of the importer itself. */
bool readsBackAs (const juce::String& text, const juce::File& file, const juce::File& sfzFolder, const SfzImporter& importer)
{
    // The opcode after the path ends it as in a real region line. Asking for exactly one region
    // catches a path that opens a header of its own, and keeps front() off an empty list.
    const auto program = importer.parseText ("<region> sample=" + text + " lokey=0", sfzFolder, 0, false);
    return program.regions.size() == 1 && juce::File (program.regions.front().samplePath) == file;
}

/** A text with nothing the format reads as syntax or as a separator: no
    need to ask the importer. */
bool isPlain (const juce::String& text)
{
    // A false here costs only a parse by the importer, never a refusal, so a doubtful character
    // belongs in this list. The empty test comes first because the last two tests look at the
    // first and last characters.
    return text.isNotEmpty() && ! text.containsAnyOf ("=<#$\\\t\r\n") && ! text.contains ("//") && ! text.contains ("/*")
        && ! juce::CharacterFunctions::isWhitespace (text[0])
        && ! juce::CharacterFunctions::isWhitespace (text.getLastCharacter());
}

/** Why no text names the file: the first thing in its path the format reads otherwise. */
juce::String whyUnnamable (const juce::String& path)
{
    struct Rule
    {
        const char* found;
        const char* why;
    };
    const Rule rules[] { { "=", "\"=\" in its path ends the name" },
                         { "\t", "a tab in its path reads as a blank" },
                         { "\n", "a line break in its path ends the name" },
                         { "\r", "a line break in its path ends the name" },
                         { "<", "\"<\" in its path starts a header" },
                         { "\\", "a backslash in its path reads as a folder separator" },
                         { "/*", "\"/*\" in its path starts a comment" },
                         { "//", "\"//\" in its path starts a comment" } };
    // The order of the table decides, not the order in the path: "a<b=c.wav" is reported for its
    // "=".
    for (const auto& rule : rules)
        if (path.contains (rule.found))
            return rule.why;
    return "the format reads its path as another file";
}

void readZone (const MappedSample& zone, Region& region)
{
    region.samplePath = zone.url;
    region.builtIn = zone.isromsample != 0;
    region.rootkey = zone.rootkey;
    region.detune = zone.detune;
    region.transpose = zone.transpose;
    region.lowkey = zone.lowkey;
    region.highkey = zone.highkey;
    region.velocityStart = zone.velocitystart;
    region.velocityEnd = zone.velocityend;
    region.volume = zone.volume;
    region.start = zone.startsample;
    region.end = zone.endsample;
    region.looped = zone.loopenabled != 0;
    region.loopStart = zone.loopstartsample;
    region.loopEnd = zone.loopendsample;
}

// sampleText goes in unchecked and runs to the next opcode, so pitch_keycenter, which is written
// for every zone, must stay behind it.
juce::String regionLineWith (const Region& r, const juce::String& sampleText)
{
    juce::String line ("<region>");
    line << " sample=" << sampleText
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

juce::String samplePathText (const juce::String& samplePath, const juce::File& sfzFolder, juce::String& refusal,
                             const SfzImporter& importer)
{
    refusal = {};
    if (! juce::File::isAbsolutePath (samplePath))
    {
        refusal = "it names no file";
        return {};
    }
    const juce::File file (samplePath);
    const auto relative = relativeSamplePath (samplePath, sfzFolder);
    if (isPlain (relative))
        return relative;
    // The shortest form comes first, and the full path is the last resort because it ties the SFZ
    // file to this machine's folders.
    for (const auto& candidate : { relative, "./" + relative, file.getFullPathName() })
        if (readsBackAs (candidate, file, sfzFolder, importer))
            return candidate;
    refusal = whyUnnamable (file.getFullPathName());
    return {};
}
} // namespace

juce::String samplePathText (const juce::String& samplePath, const juce::File& sfzFolder, juce::String& refusal)
{
    const SfzImporter importer;
    return samplePathText (samplePath, sfzFolder, refusal, importer);
}

// Drops the reason when no form names the file; exportLayer therefore calls samplePathText itself
// and builds the line only from a text that was found.
juce::String regionLine (const Region& r, const juce::File& sfzFolder)
{
    juce::String refusal;
    return regionLineWith (r, samplePathText (r.samplePath, sfzFolder, refusal));
}

LayerExport exportLayer (KivAudioDataLoader& loader, int layer, const juce::File& sfzFile)
{
    const juce::String lineEnd ("\r\n");
    LayerExport result;
    result.text << "<group>" << lineEnd;
    if (layer < 0 || layer >= KivAudioDataLoader::numLayers)
        return result;

    auto& lists = loader.getMappingLists();
    const int count = lists.getNumZones (layer);
    const auto folder = sfzFile.getParentDirectory();
    const SfzImporter importer;

    // What each region's sample text must read back as, to check the whole text at the end.
    juce::String samplesOnly ("<group>\n");
    // expected and names grow together, one entry per region line, so their index is that of the
    // parsed region and not of the zone: if zone 1 of 0 to 2 is skipped, entry 1 is zone 2.
    juce::Array<juce::File> expected;
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
    {
        Region region;
        {
            // The fields are copied while the store's lock keeps the zone from
            // being deleted; a zone removed since the count is simply not there.
            const juce::ScopedLock outer (loader.getMappingStore().getLock());
            // The store's lock is taken before the lists' lock; code that holds both must keep one
            // order, or two threads can block each other. Both are released before the path is
            // tried on the importer.
            const juce::ScopedLock inner (lists.getLock());
            const auto* zone = lists.getZone (layer, i);
            if (zone == nullptr)
                continue;
            readZone (*zone, region);
        }
        const auto name = ZoneFiles::describe (layer, i, region.samplePath);
        if (region.samplePath.isEmpty())
            continue; // no sample: no region
        // Must come before the path check, which would refuse the whole export over a waveform's
        // name that is not a full path.
        if (region.builtIn)
        {
            result.notes.add (name + ": a built-in waveform, which an SFZ file cannot name, was left out");
            continue;
        }
        juce::String refusal;
        const auto text = samplePathText (region.samplePath, folder, refusal, importer);
        if (text.isEmpty())
        {
            // The loop goes on after a refusal, so that one attempt names all the zones whose
            // files need renaming.
            result.refused.add (name + ": " + refusal);
            continue;
        }
        result.text << regionLineWith (region, text) << lineEnd;
        samplesOnly << "<region> sample=" << text << " lokey=0\n";
        expected.add (juce::File (region.samplePath));
        names.add (name);
        ++result.regions;
    }

    // Each text reads back alone; read together too (nothing one line holds
    // reaches into the next).
    if (result.refused.isEmpty())
    {
        const auto program = importer.parseText (samplesOnly, folder, 0, false);
        for (int i = 0; i < expected.size(); ++i)
            if (i >= (int) program.regions.size() || juce::File (program.regions[(size_t) i].samplePath) != expected[i])
            {
                // Stops at the first difference, since a lost or extra region shifts those behind
                // it and would put the blame on zones that are in order.
                result.refused.add (names[i] + ": the format reads its path as another file");
                break;
            }
    }
    return result;
}

juce::File withSfzExtension (const juce::File& chosen)
{
    if (chosen.getFileExtension().equalsIgnoreCase (".sfz"))
        return chosen;
    // Appends instead of replacing what follows the last point, so "kit.v2" becomes "kit.v2.sfz"
    // and not "kit.sfz".
    return juce::File (chosen.getFullPathName() + ".sfz");
}

juce::Result writeLayer (KivAudioDataLoader& loader, int layer, const juce::File& sfzFile, juce::StringArray* notes)
{
    const auto exported = exportLayer (loader, layer, sfzFile);
    if (! exported.refused.isEmpty())
        return juce::Result::fail ("Could not export " + sfzFile.getFullPathName()
                                   + ": an SFZ file cannot name the samples of these zones (rename their files):\n"
                                   + exported.refused.joinIntoString ("\n"));
    // Reached only when nothing was refused, but before the write, so the notes are added even if
    // writing fails. They go behind what the array already holds.
    if (notes != nullptr)
        notes->addArray (exported.notes);
    return SafeFileWriter::writeText (sfzFile, exported.text, false, false, nullptr);
}
} // namespace SfzExporter
