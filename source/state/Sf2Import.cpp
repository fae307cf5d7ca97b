#include "state/Sf2Import.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <map>
#include <vector>

#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "samples/RegularFileInputStream.h"
#include "samples/SafeFileWriter.h"
#include "state/IParameterModel.h"
#include "state/IPresetSelectorInterface.h"
#include "state/KivPropertiesBase.h"
#include "state/PresetXml.h"
#include "state/SampleLayerXml.h"
#include "state/XmlValues.h"
#include "state/ZoneTuning.h"

namespace
{
constexpr int numLayers = MappingLists::numLayers;
using LayerZones = std::array<std::vector<MappedSample>, numLayers>;

/** Which key and velocity cells the zones of each layer hold: the layers of
    one sub-sound start empty, so this answers for them at a cost per region
    that does not grow with the zones already placed. */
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
    std::array<std::array<std::bitset<128>, 128>, numLayers> cells {};
};

//==============================================================================
/** A file to be: its size known beforehand, its bytes made on demand and
    written front to back. */
struct FileContent
{
    juce::int64 size = 0;
    SafeFileWriter::Content write;
};

/** Compares what is written with a file's bytes, front to back; a
    difference fails the write at once. */
class ComparingStream : public juce::OutputStream
{
public:
    explicit ComparingStream (juce::InputStream& s) : file (s) {}

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override
    {
        while (numBytes > 0)
        {
            const auto n = std::min (numBytes, sizeof (buffer));
            if (file.read (buffer, (int) n) != (int) n || std::memcmp (buffer, data, n) != 0)
                return false;
            data = static_cast<const char*> (data) + n;
            numBytes -= n;
            position += (juce::int64) n;
        }
        return true;
    }

private:
    juce::InputStream& file;
    juce::int64 position = 0;
    char buffer[65536];
};

bool holdsContent (const juce::File& file, const FileContent& content)
{
    RegularFileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() != content.size)
        return false;
    auto compare = std::make_unique<ComparingStream> (in);
    return content.write (*compare) && compare->getPosition() == content.size;
}

/** Where a file went: written by this call, or found holding the content. */
struct Placement
{
    juce::Result result = juce::Result::ok();
    juce::File file;
    bool written = false;
};

/** The name, or "<name> (n).<ext>", kept within the legal length so that
    the number is never cut off. */
juce::String numberedName (const juce::String& name, int n)
{
    if (n == 1)
        return name;
    const auto extension = name.fromLastOccurrenceOf (".", true, false);
    const auto base = name.dropLastCharacters (extension.length());
    const auto suffix = " (" + juce::String (n) + ")";
    return juce::File::createLegalFileName (base.substring (0, juce::jmax (1, 120 - extension.length() - suffix.length()))
                                            + suffix + extension);
}

/** Writes the content under the name, or under the first of "<name>
    (2).<ext>", "<name> (3).<ext>" ... that is free or already holds the same
    bytes: a file of that name with other contents may be what a preset saved
    after an earlier import plays, or the user's own. */
Placement placeFile (const juce::File& folder, const juce::String& name, const FileContent& content)
{
    for (int n = 1; n <= 1000; ++n)
    {
        const auto candidate = folder.getChildFile (numberedName (name, n));
        // A link that leads nowhere is a name taken too: writing it would go wherever it leads.
        if (! candidate.exists() && ! candidate.isSymbolicLink())
        {
            const auto result = SafeFileWriter::write (candidate, content.write);
            return { result, candidate, result.wasOk() };
        }
        if (RegularFileInputStream::isRegularFile (candidate) && holdsContent (candidate, content))
            return { juce::Result::ok(), candidate, false };
    }
    const auto wanted = folder.getChildFile (name);
    return { juce::Result::fail ("Could not write " + wanted.getFullPathName() + ": the names up to \""
                                 + numberedName (name, 1000) + "\" are all taken"),
             wanted, false };
}

/** What a WAV's content tells while it is made. */
struct WavSource
{
    const std::atomic<bool>& stop;
    std::function<void (juce::int64 points)> onPoints;
    bool unreadable = false; // the bank's points could not be read
};

/** A 16-bit mono PCM WAV of count points of the bank from first on: the
    canonical 44-byte header, then the points as they are in the bank. */
FileContent wavContent (const Sf2Bank& bank, juce::int64 first, juce::int64 count, juce::uint32 rate, WavSource& source)
{
    FileContent content;
    content.size = 44 + count * 2;
    content.write = [&bank, first, count, rate, &source] (juce::OutputStream& out) {
        // Made whole first and written in one piece, so that one result
        // tells whether every byte went out (or, comparing, matched).
        const auto dataBytes = (juce::uint32) (count * 2);
        juce::MemoryOutputStream header (44);
        header.write ("RIFF", 4);
        header.writeInt ((int) (36 + dataBytes)); // little-endian, as the format wants
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);              // PCM
        header.writeShort (1);              // one channel
        header.writeInt ((int) rate);
        header.writeInt ((int) (rate * 2u)); // bytes per second
        header.writeShort (2);              // bytes per frame
        header.writeShort (16);
        header.write ("data", 4);
        header.writeInt ((int) dataBytes);
        jassert (header.getDataSize() == 44);
        if (! out.write (header.getData(), header.getDataSize()))
            return false;

        constexpr int blockPoints = 32768;
        std::vector<int16_t> points (blockPoints);
        for (juce::int64 done = 0; done < count;)
        {
            if (source.stop.load())
                return false;
            const int n = (int) std::min<juce::int64> (blockPoints, count - done);
            if (! bank.readPoints (first + done, n, points.data()))
            {
                source.unreadable = true;
                return false;
            }
#if JUCE_BIG_ENDIAN
            for (auto& point : points)
                point = (int16_t) juce::ByteOrder::swap ((uint16_t) point);
#endif
            if (! out.write (points.data(), (size_t) n * 2))
                return false;
            done += n;
            source.onPoints (n);
        }
        return true;
    };
    return content;
}

/** The preset text as the program's writer writes a preset ("\n" as "\r\n"). */
FileContent textContent (const juce::String& text)
{
    auto bytes = std::make_shared<juce::MemoryBlock>();
    {
        juce::MemoryOutputStream out (*bytes, false);
        out.writeText (text, false, false, "\r\n");
    }
    FileContent content;
    content.size = (juce::int64) bytes->getSize();
    content.write = [bytes] (juce::OutputStream& out) { return out.write (bytes->getData(), bytes->getSize()); };
    return content;
}

/** The layer elements of a sub-sound's zones; the urls relative to folder
    (empty: kept in full). */
std::array<std::unique_ptr<juce::XmlElement>, numLayers> layerElements (const LayerZones& zones, const juce::String& folder,
                                                                         const juce::String& presetsFolder)
{
    std::array<std::unique_ptr<juce::XmlElement>, numLayers> layers;
    for (int layer = 0; layer < numLayers; ++layer)
    {
        auto element = std::make_unique<juce::XmlElement> (SampleLayerXml::layerTag (layer));
        {
            XmlValues::ChildList multisamples (*element->createNewChildElement ("multisamples"));
            for (const auto& zone : zones[(size_t) layer])
                SampleLayerXml::writeZone (multisamples, zone, folder, presetsFolder, false);
        }
        layers[(size_t) layer] = std::move (element);
    }
    return layers;
}

/** Puts a sub-sound into a state document: its name, its layers and which
    of them play. */
void fillDocument (juce::XmlElement& document, const juce::String& programName,
                   std::array<std::unique_ptr<juce::XmlElement>, numLayers>& layers, const std::array<bool, numLayers>& used)
{
    auto* program = PresetXml::programOf (document);
    if (program == nullptr)
        return;
    program->setAttribute ("programname", programName);
    // The sub-sound comes from the bank, not from the preset the instrument
    // played when the run began; and a preset's bytes must not depend on
    // that, so that the same export again finds its own files as they are.
    program->setAttribute ("path", juce::String());
    for (int layer = 0; layer < numLayers; ++layer)
    {
        XmlValues::writeReal (*program, layerIdentifier ("sampleenabled", layer), used[(size_t) layer] ? 1.0f : 0.0f);
        auto* element = layers[(size_t) layer].release();
        if (auto* old = program->getChildByName (SampleLayerXml::layerTag (layer)))
            program->replaceChildElement (old, element);
        else
            program->addChildElement (element);
    }
}

//==============================================================================
/** One run of write(): plans the ranges, then writes sub-sound after sub-sound. */
class Run
{
public:
    Run (const Sf2Import::Request& r, Sf2Import::Progress& p) : request (r), progress (p), bank (*r.bank) {}

    Sf2Import::Outcome go()
    {
        if (auto refusal = plan(); refusal.failed())
        {
            outcome.result = refusal;
            return std::move (outcome);
        }
        for (size_t i = 0; i < subsounds.size(); ++i)
        {
            createdForCurrent.clear();
            const auto result = writeSubsound (subsounds[i]);
            if (stopped() || result.failed())
            {
                // The sub-sound in hand is undone: no file is left that nothing plays.
                for (const auto& file : createdForCurrent)
                    if (file.deleteFile())
                        outcome.bytesWritten -= createdSizes[file.getFullPathName()];
                outcome.cancelled = stopped();
                outcome.result = outcome.cancelled ? juce::Result::ok() : result;
                break;
            }
            outcome.subsoundsDone = (int) i + 1;
            progress.subsoundsDone = outcome.subsoundsDone;
        }
        progress.fraction = 1.0f;
        return std::move (outcome);
    }

private:
    /** A range of the bank's points written as one file, at one rate. */
    struct Range
    {
        double rate = 0.0;
        juce::int64 first = 0, end = 0;
        int firstUse = 0; // the place in uses of the first region that plays it
        juce::File file;
        bool placed = false;
    };
    /** A region that plays points, in run order: where its file's name comes from. */
    struct Use
    {
        int subsound = 0, region = 0, rootKey = 60;
    };

    bool stopped() const { return progress.stopRequested.load(); }

    juce::String prefixOf (int subsound) const
    {
        return request.isExportAll() ? request.prefix + "-" + juce::String (subsound) : request.prefix;
    }

    juce::Result plan()
    {
        const auto& text = request.folder;
        // The text as the user gave it: a relative or empty one would lead
        // to the host's working folder or the file system's root.
        if (! juce::File::isAbsolutePath (text) || ! juce::File (text).isDirectory())
            return juce::Result::fail ("The export folder \"" + text + "\" is not an existing folder named in full");
        folder = juce::File (text);

        if (request.isExportAll())
        {
            for (int i = 0; i < bank.getNumSubsounds(); ++i)
                subsounds.push_back (i);
            if ((int) subsounds.size() > Sf2Import::maxPresetsPerRun)
                return juce::Result::fail ("Refused: the bank holds " + juce::String (subsounds.size())
                                           + " sub-sounds; Export All writes at most "
                                           + juce::String (Sf2Import::maxPresetsPerRun) + " presets");
        }
        else if (request.subsound < bank.getNumSubsounds())
        {
            subsounds.push_back (request.subsound);
        }
        else
        {
            return juce::Result::fail ("The bank has no sub-sound " + juce::String (request.subsound + 1));
        }
        if (request.isExportAll() && request.settings == nullptr)
            return juce::Result::fail ("No settings to export with");

        juce::int64 zones = 0;
        for (const int s : subsounds)
            zones += bank.getNumRegions (s);
        if (zones > Sf2Import::maxZonesPerRun)
            return juce::Result::fail ("Refused: the sub-sounds hold " + juce::String (zones)
                                       + " regions together; one run writes at most "
                                       + juce::String (Sf2Import::maxZonesPerRun));

        // Every stretch that a region plays, merged by rate into disjoint ranges.
        struct Stretch
        {
            double rate;
            juce::int64 start, end;
            int use;
        };
        std::vector<Stretch> stretches;
        stretches.reserve ((size_t) zones);
        for (const int s : subsounds)
        {
            const auto regions = bank.getRegions (s);
            for (size_t i = 0; i < regions.size(); ++i)
            {
                // A stored zone's end (or loop end) of 0 means "to the end of
                // its file": a region of one point, or a loop of one, must not
                // begin its file. Its stretch takes the point before too (never
                // played), so its range starts there, or joins the range that
                // ends just there. At the bank's very first point it cannot.
                const auto& r = regions[i];
                const bool onePoint = r.end - r.start == 1 || (r.looped && r.loopEnd == r.start + 1);
                const auto start = onePoint && r.start > 0 ? r.start - 1 : r.start;
                stretches.push_back ({ r.sampleRate, start, r.end, (int) uses.size() });
                uses.push_back ({ s, (int) i, r.rootKey });
            }
        }
        std::sort (stretches.begin(), stretches.end(), [] (const Stretch& a, const Stretch& b) {
            return a.rate != b.rate ? a.rate < b.rate : a.start < b.start;
        });
        for (const auto& stretch : stretches)
        {
            if (! ranges.empty() && ranges.back().rate == stretch.rate && stretch.start < ranges.back().end)
            {
                auto& range = ranges.back();
                range.end = std::max (range.end, stretch.end);
                range.firstUse = std::min (range.firstUse, stretch.use);
                continue;
            }
            Range range;
            range.rate = stretch.rate;
            range.first = stretch.start;
            range.end = stretch.end;
            range.firstUse = stretch.use;
            ranges.push_back (range);
        }

        for (const auto& range : ranges)
            totalPoints += range.end - range.first;
        if (totalPoints > bank.getNumPoints())
            return juce::Result::fail ("Refused: the sub-sounds play the same sample points at several rates, "
                                       + juce::String (totalPoints) + " points to write where the bank holds "
                                       + juce::String (bank.getNumPoints()));

        // Work in points: a zone's part of a preset costs about what 500 points cost.
        totalUnits = (double) totalPoints + 500.0 * (double) zones + 1.0;
        progress.subsoundsInRun = (int) subsounds.size();
        return juce::Result::ok();
    }

    /** The range that holds a region's points. */
    Range& rangeOf (const Sf2Bank::Region& region)
    {
        auto after = std::upper_bound (ranges.begin(), ranges.end(), std::make_pair (region.sampleRate, region.start),
                                       [] (const std::pair<double, juce::int64>& key, const Range& r) {
                                           return key.first != r.rate ? key.first < r.rate : key.second < r.first;
                                       });
        jassert (after != ranges.begin());
        auto& range = *(after - 1);
        jassert (range.rate == region.sampleRate && range.first <= region.start && region.end <= range.end);
        return range;
    }

    juce::Result placeRange (Range& range)
    {
        const auto& use = uses[(size_t) range.firstUse];
        const auto name = Sf2Import::wavFileName (prefixOf (use.subsound), use.region, use.rootKey, request.middleCOctave);
        // Comparing with a file of the same name makes the points once more:
        // the progress counts them once.
        const auto before = pointsDone;
        WavSource source { progress.stopRequested, [this] (juce::int64 n) {
                              pointsDone += n;
                              reportProgress();
                          } };
        const auto placed = placeFile (folder, name,
                                       wavContent (bank, range.first, range.end - range.first, (juce::uint32) range.rate, source));
        pointsDone = before + (range.end - range.first);
        reportProgress();
        if (placed.result.failed())
        {
            // A write abandoned for want of points says why in the user's terms.
            if (source.unreadable && ! stopped())
                return juce::Result::fail ("Could not write " + placed.file.getFullPathName()
                                           + ": the bank's sample data cannot be read");
            return placed.result;
        }
        if (placed.written)
            noteCreated (placed.file);
        range.file = placed.file;
        range.placed = true;
        return juce::Result::ok();
    }

    void noteCreated (const juce::File& file)
    {
        createdForCurrent.push_back (file);
        const auto size = file.getSize();
        createdSizes[file.getFullPathName()] = size;
        outcome.bytesWritten += size;
    }

    void reportProgress()
    {
        progress.fraction = (float) juce::jlimit (0.0, 1.0, ((double) pointsDone + 500.0 * (double) zonesDone) / totalUnits);
    }

    juce::Result writeSubsound (int subsound)
    {
        if (request.beforeSubsound)
            request.beforeSubsound (subsound);
        const auto regions = bank.getRegions (subsound);
        Occupancy occupancy;
        LayerZones zones;
        std::array<bool, numLayers> used {};

        for (const auto& region : regions)
        {
            if (stopped())
                return juce::Result::ok();
            auto& range = rangeOf (region);
            if (! range.placed)
                if (auto result = placeRange (range); result.failed() || stopped())
                    return result;

            // The zone plays its stretch of the range's file. The bank's end
            // and loop end name the point after the last one played; the
            // zone's name the last one itself, so a loop keeps its period.
            MappedSample zone;
            zone.url = range.file.getFullPathName();
            zone.startsample = (int) (region.start - range.first);
            zone.endsample = (int) (region.end - range.first) - 1;
            zone.loopenabled = region.looped ? 1 : 0;
            zone.loopstartsample = region.looped ? (int) (region.loopStart - range.first) : 0;
            zone.loopendsample = region.looped ? (int) (region.loopEnd - range.first) - 1 : 0;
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

            const int layer = occupancy.chooseLayer (region);
            occupancy.add (layer, zone);
            used[(size_t) layer] = true;
            zones[(size_t) layer].push_back (std::move (zone));
        }

        const auto name = juce::File::createLegalFileName (bank.getSubsoundName (subsound));
        if (! request.isExportAll())
        {
            outcome.programName = name;
            outcome.layers = layerElements (zones, {}, request.presetsFolder);
            outcome.layerUsed = used;
            zonesDone += (juce::int64) regions.size();
            reportProgress();
            return juce::Result::ok();
        }

        // The preset plays the files beside it, by relative path, as a saved preset does.
        const auto presetName = Sf2Import::presetFileName (name, subsound);
        juce::XmlElement document (*request.settings);
        auto layers = layerElements (zones, folder.getFullPathName(), request.presetsFolder);
        fillDocument (document, presetName.upToLastOccurrenceOf (".", false, false), layers, used);
        const auto placed = placeFile (folder, presetName, textContent (document.toString()));
        zonesDone += (juce::int64) regions.size();
        reportProgress();
        if (placed.result.failed())
            return placed.result;
        if (placed.written)
            noteCreated (placed.file);
        outcome.lastPreset = placed.file;
        return juce::Result::ok();
    }

    const Sf2Import::Request& request;
    Sf2Import::Progress& progress;
    const Sf2Bank& bank;
    Sf2Import::Outcome outcome;
    juce::File folder;
    std::vector<int> subsounds;
    std::vector<Range> ranges;
    std::vector<Use> uses;
    juce::int64 totalPoints = 0, zonesDone = 0, pointsDone = 0;
    double totalUnits = 1.0;
    std::vector<juce::File> createdForCurrent;
    std::map<juce::String, juce::int64> createdSizes;
};
} // namespace

namespace Sf2Import
{
juce::String wavFileName (const juce::String& prefix, int regionIndex, int rootKey, int middleCOctave)
{
    const auto note = noteNameForKey (juce::jlimit (0, 127, rootKey), juce::jlimit (0, 6, middleCOctave));
    return juce::File::createLegalFileName (prefix + "-" + juce::String (regionIndex) + "-" + note + ".wav");
}

juce::String presetFileName (const juce::String& subsoundName, int index)
{
    return juce::File::createLegalFileName (juce::File::createLegalFileName (subsoundName) + "-" + juce::String (index)
                                            + ".kivsmpl");
}

Request makeRequest (IPresetSelectorInterface& core, std::shared_ptr<const Sf2Bank> bank, int subsound,
                     const juce::String& folder, const juce::String& prefix)
{
    Request request;
    request.bank = std::move (bank);
    request.subsound = subsound;
    request.folder = folder;
    request.prefix = prefix;
    if (auto* properties = core.getProperties())
    {
        request.middleCOctave = (int) properties->getMiddleCOctave();
        request.presetsFolder = properties->getPresetDirectory().getFullPathName();
    }
    if (request.isExportAll())
        request.settings = std::make_shared<const juce::XmlElement> (core.createSettingsXml());
    return request;
}

Outcome write (const Request& request, Progress& progress)
{
    if (request.bank == nullptr)
    {
        Outcome outcome;
        outcome.result = juce::Result::fail ("No bank");
        return outcome;
    }
    return Run (request, progress).go();
}

juce::Result apply (IPresetSelectorInterface& core, const Request& request, Outcome& outcome)
{
    if (! outcome.succeeded())
        return juce::Result::ok();

    if (request.isExportAll())
        return outcome.lastPreset != juce::File() ? core.loadPreset (outcome.lastPreset, true) : juce::Result::ok();

    // The instrument's settings as they are now, with the sub-sound's zones.
    auto document = core.createSettingsXml();
    fillDocument (document, outcome.programName, outcome.layers, outcome.layerUsed);
    core.restoreFromXml (&document, outcome.programName, {});

    // The instrument now plays the bank, not the preset loaded before:
    // "Save" must not write over that preset without asking.
    const auto bankPath = request.bank->getFile().getFullPathName();
    if (auto* params = core.getParameterModel())
        params->getCurrentPresetPath() = bankPath;
    if (auto* helper = core.getParamHelper())
        helper->presetPath = bankPath;
    return juce::Result::ok();
}

juce::Result importSubsounds (IPresetSelectorInterface& core, const Sf2Bank& bank, int subsoundIndex,
                              const juce::String& folder, const juce::String& prefix)
{
    // The bank is the caller's; the request only borrows it.
    const auto request = makeRequest (core, std::shared_ptr<const Sf2Bank> (std::shared_ptr<void>(), &bank),
                                      subsoundIndex, folder, prefix);
    Progress progress;
    auto outcome = write (request, progress);
    const auto applied = apply (core, request, outcome);
    return outcome.result.failed() ? outcome.result : applied;
}
} // namespace Sf2Import
