#include "state/Sf2Import.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "samples/MappedSample.h"
#include "samples/MappingLists.h"
#include "samples/FolderLock.h"
#include "samples/RegularFileInputStream.h"
#include "samples/SafeFileWriter.h"
#include "state/IParameterModel.h"
#include "state/IPresetSelectorInterface.h"
#include "state/KivPropertiesBase.h"
#include "state/PresetXml.h"
#include "state/PreparedState.h"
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
/** A file to be: its bytes made on demand and written front to back, its
    size known beforehand (or -1). */
struct FileContent
{
    juce::int64 size = -1;
    SafeFileWriter::Content write;
};

constexpr int maxNumberedName = SafeFileWriter::maxNumberedName;

/** A legal file name of a head that may be cut and a tail that is kept
    whole (with " (n)" for n above 1, and the extension): the part that
    tells the files apart always survives the length limit. */
juce::String legalName (const juce::String& head, const juce::String& tail, const juce::String& extension, int n)
{
    // The characters juce::File::createLegalFileName removes.
    const auto legal = [] (const juce::String& text) { return text.removeCharacters ("\"#@,;:<>*^|?\\/"); };
    const auto rest = legal (tail + (n > 1 ? " (" + juce::String (n) + ")" : juce::String()) + extension);
    const auto fits = [&rest] (const juce::String& front) {
        return front.length() + rest.length() <= Sf2Import::maxFileNameLength
            && front.getNumBytesAsUTF8() + rest.getNumBytesAsUTF8() <= 255;
    };
    auto front = legal (head);
    if (! fits (front))
    {
        front = front.substring (0, juce::jmax (0, Sf2Import::maxFileNameLength - rest.length()));
        while (front.isNotEmpty() && ! fits (front))
            front = front.dropLastCharacters (1);
    }
    const auto name = front + rest;
    jassert (juce::File::createLegalFileName (name) == name);
    return name;
}

SafeFileWriter::Placement placeFile (const juce::File& folder, const std::function<juce::String (int n)>& nameFor,
                                     const FileContent& content, const std::atomic<bool>& stop, const FolderLock& turn)
{
    return SafeFileWriter::placeNew (folder, nameFor, content.size, content.write, stop, &turn);
}

/** A file this run made, and its size. */
struct Made
{
    SafeFileWriter::Placement placement;
    juce::int64 size = 0;
};

/** Removes files this run made, through the folder its turn opened and
    only where each name still leads to the file the run wrote; returns the
    bytes removed. A cancelled run waits for this: on a file system that
    discards the blocks it frees (mounted with "discard"), removing a file
    that was flushed waits for the journal, some milliseconds, and removals
    side by side share those waits, so a few threads remove many files in a
    small part of the time one would take. */
juce::int64 removeFiles (const FolderLock& turn, const std::vector<Made>& files)
{
    constexpr size_t filesPerThread = 8, maxThreads = 32;
    std::atomic<size_t> next { 0 };
    std::atomic<juce::int64> removed { 0 };
    const auto work = [&turn, &files, &next, &removed] {
        for (size_t i; (i = next++) < files.size();)
            if (SafeFileWriter::removePlaced (turn, files[i].placement))
                removed += files[i].size;
    };
    std::vector<std::thread> helpers;
    const auto threads = std::min (maxThreads, (files.size() + filesPerThread - 1) / filesPerThread);
    for (size_t t = 1; t < threads; ++t)
    {
        try
        {
            helpers.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            break; // no more threads to be had: the others do it
        }
    }
    work();
    for (auto& helper : helpers)
        helper.join();
    return removed.load();
}

/** What a WAV's content tells while it is made. */
struct WavSource
{
    const std::atomic<bool>& stop;
    std::function<void (juce::int64 points)> onPoints;
    bool unreadable = false; // the bank's points could not be read
};

/** The first point of a range's file, where it is not the bank's own: a
    point that no region plays before a region that must not begin its file. */
enum class Lead
{
    none,       ///< the bank's point
    silence,    ///< never played
    copyOfNext  ///< looped together with the point after it, which it copies
};

/** A 16-bit mono PCM WAV of count points of the bank from first on (the
    first one made instead, as lead says): the canonical 44-byte header, then
    the points as they are in the bank. */
FileContent wavContent (const Sf2Bank& bank, juce::int64 first, juce::int64 count, Lead lead, juce::uint32 rate,
                        WavSource& source)
{
    FileContent content;
    content.size = 44 + count * 2;
    content.write = [&bank, first, count, lead, rate, &source] (juce::OutputStream& out) {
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
        const auto put = [&out, &points] (int n) {
#if JUCE_BIG_ENDIAN
            for (int i = 0; i < n; ++i)
                points[(size_t) i] = (int16_t) juce::ByteOrder::swap ((uint16_t) points[(size_t) i]);
#endif
            return out.write (points.data(), (size_t) n * 2);
        };

        juce::int64 done = 0;
        if (lead != Lead::none && count > 0)
        {
            points[0] = 0;
            if (lead == Lead::copyOfNext && ! bank.readPoints (first + 1, 1, points.data()))
            {
                source.unreadable = true;
                return false;
            }
            if (! put (1))
                return false;
            done = 1;
        }
        while (done < count)
        {
            if (source.stop.load())
                return false;
            const int n = (int) std::min<juce::int64> (blockPoints, count - done);
            if (! bank.readPoints (first + done, n, points.data()))
            {
                source.unreadable = true;
                return false;
            }
            if (! put (n))
                return false;
            done += n;
            source.onPoints (n);
        }
        return true;
    };
    return content;
}

/** Thrown through the framework's XML writer to abandon a preset's text:
    it would go on through the whole document after a failed write. */
struct AbandonedText
{
};

/** Passes a preset's text on as the program's writer writes a preset (a
    lone "\n" as "\r\n") in blocks, and abandons it (AbandonedText) at the
    first write that fails or once the run is asked to stop. */
class PresetTextStream : public juce::OutputStream
{
public:
    PresetTextStream (juce::OutputStream& o, const std::atomic<bool>& s, const std::function<void (juce::int64)>& r)
        : out (o), stop (s), onBytes (r)
    {
        pending.reserve (blockBytes + 2);
    }

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    // The text's own count: the XML writer measures its lines with it.
    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        const auto* bytes = static_cast<const char*> (data);
        for (size_t i = 0; i < numBytes; ++i)
        {
            if (bytes[i] == '\n' && last != '\r')
                pending.push_back ('\r');
            pending.push_back (bytes[i]);
            last = bytes[i];
            if (pending.size() >= blockBytes)
                pass();
        }
        position += (juce::int64) numBytes;
        return true;
    }

    /** Writes out what is held; throws like write. */
    void pass()
    {
        if (stop.load() || ! out.write (pending.data(), pending.size()))
            throw AbandonedText();
        passed += (juce::int64) pending.size();
        pending.clear();
        if (onBytes)
            onBytes (passed);
    }

private:
    static constexpr size_t blockBytes = 65536;
    juce::OutputStream& out;
    const std::atomic<bool>& stop;
    std::function<void (juce::int64)> onBytes;
    std::vector<char> pending;
    juce::int64 position = 0, passed = 0;
    char last = 0;
};

/** A preset: the document in the framework's default text form, made
    block by block as it is written, never held whole. */
FileContent presetContent (std::shared_ptr<const juce::XmlElement> document, const std::atomic<bool>& stop,
                           std::function<void (juce::int64)> onBytes)
{
    FileContent content;
    content.write = [document = std::move (document), &stop, onBytes = std::move (onBytes)] (juce::OutputStream& out) {
        PresetTextStream text (out, stop, onBytes);
        try
        {
            document->writeTo (text, {});
            text.pass();
        }
        catch (const AbandonedText&)
        {
            return false;
        }
        return true;
    };
    return content;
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
        if (layers[(size_t) layer] == nullptr)
            continue; // the document's own (empty) layer stays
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

        // Runs into one folder take turns, in this process and across
        // processes: a run may remove what it wrote (when it is cancelled
        // or fails) until its turn is over, so no other run may meanwhile
        // find those files and play them.
        FolderLock turn (
            folder, FolderLock::Target::folder, [this] { return stopped(); }, [this] { progress.waitingForFolder = true; });
        progress.waitingForFolder = false;
        if (! turn.isHeld())
        {
            outcome.cancelled = stopped();
            if (! outcome.cancelled)
                outcome.result = turn.getResult();
            return std::move (outcome);
        }
        held = &turn;
        if (auto moved = checkFolder(); moved.failed())
        {
            outcome.result = moved;
            return std::move (outcome);
        }

        for (size_t i = 0; i < subsounds.size(); ++i)
        {
            createdForCurrent.clear();
            auto result = writeSubsound (subsounds[i]);
            // A folder renamed meanwhile: the files went into it (through the
            // turn's own opening of it), but the zones would name whatever now
            // bears its old path.
            if (result.wasOk() && ! stopped())
                result = checkFolder();
            if (stopped() || result.failed())
            {
                // The sub-sound in hand is undone: no file is left that nothing plays.
                outcome.bytesWritten -= removeFiles (turn, createdForCurrent);
                outcome.cancelled = stopped();
                outcome.result = outcome.cancelled ? juce::Result::ok() : result;
                break;
            }
            outcome.subsoundsDone = (int) i + 1;
            progress.subsoundsDone = outcome.subsoundsDone;
        }
        outcome.folder = turn.getIdentity();
        progress.fraction = 1.0f;
        return std::move (outcome);
    }

private:
    using Step = Sf2Import::Request::Step;

    /** A range of the bank's points written as one file, at one rate. */
    struct Range
    {
        double rate = 0.0;
        juce::int64 first = 0, end = 0; // first may be -1: a lead point before the bank's first
        Lead lead = Lead::none;          // whether the file's first point is the bank's point first
        int firstUse = 0;                // the place in uses of the first region that plays it
        juce::File file;
        bool placed = false;
    };
    /** A region that plays points, in run order: where its file's name comes from. */
    struct Use
    {
        int subsound = 0, region = 0, rootKey = 60;
    };

    bool stopped() const { return progress.stopRequested.load(); }

    /** Whether the export folder's path still leads to the folder whose turn
        the run holds. */
    juce::Result checkFolder() const
    {
        if (held->isReachedBy (folder))
            return juce::Result::ok();
        return juce::Result::fail ("The export folder " + folder.getFullPathName() + " was moved or renamed during the run");
    }

    void step (Step s, juce::int64 done) const
    {
        if (request.duringStep)
            request.duringStep (s, done);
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

        // A sub-sound whose samples are all left out (damaged headers,
        // rates no recording has) would import as nothing: the run says
        // which sample and why instead. One with some playable samples
        // imports those, and the outcome names the others.
        std::vector<Sf2Bank::LeftOut> leftOut;
        for (const int s : subsounds)
        {
            auto ofSubsound = bank.getLeftOut (s);
            if (bank.getNumRegions (s) == 0 && ! ofSubsound.empty())
                return juce::Result::fail ("Nothing of \"" + bank.getSubsoundName (s) + "\" can be imported. "
                                           + Sf2Bank::describe (ofSubsound));
            leftOut.insert (leftOut.end(), ofSubsound.begin(), ofSubsound.end());
        }
        outcome.leftOut = Sf2Bank::describe (std::move (leftOut));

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
            Lead lead;
        };
        std::vector<Stretch> stretches;
        stretches.reserve ((size_t) zones);
        std::vector<std::tuple<double, juce::int64, juce::int64>> headers; // rate and points of each region's sample header
        headers.reserve ((size_t) zones);
        for (const int s : subsounds)
        {
            const auto regions = bank.getRegions (s);
            for (size_t i = 0; i < regions.size(); ++i)
            {
                // A stored zone's end (or loop end) of 0 means "to the end of
                // its file": a region of one point, or with a loop of one
                // point at its start, must not begin its file. Its stretch
                // takes the point before too: the bank's own where another
                // region plays it, else a lead point of the file's own.
                const auto& r = regions[i];
                const bool loopOfOneAtStart = r.looped && r.loopStart == r.start && r.loopEnd == r.start + 1;
                const auto lead = loopOfOneAtStart ? Lead::copyOfNext : r.end - r.start == 1 ? Lead::silence : Lead::none;
                stretches.push_back ({ r.sampleRate, lead == Lead::none ? r.start : r.start - 1, r.end, (int) uses.size(), lead });
                uses.push_back ({ s, (int) i, r.rootKey });
                headers.emplace_back (r.sampleRate, r.sampleStart, r.sampleEnd);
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
                // The range's first point is the file's own only while no region plays it.
                if (stretch.start == range.first)
                    range.lead = stretch.lead == Lead::none || range.lead == Lead::none ? Lead::none
                                                                                       : std::max (range.lead, stretch.lead);
                continue;
            }
            Range range;
            range.rate = stretch.rate;
            range.first = stretch.start;
            range.end = stretch.end;
            range.lead = stretch.lead;
            range.firstUse = stretch.use;
            ranges.push_back (range);
        }
        for (const auto& range : ranges)
            totalPoints += range.end - range.first;

        if (auto bounded = boundedBySampleHeaders (headers); bounded.failed())
            return bounded;

        // Work in points: a zone's part of a preset costs about what 500 points cost.
        totalUnits = (double) totalPoints + 500.0 * (double) zones + 1.0;
        progress.subsoundsInRun = (int) subsounds.size();
        return juce::Result::ok();
    }

    /** A WAV has one rate: points that sample headers give several rates
        are written once per rate. Each of the bank's points may be written
        as often as the sample headers of the run's regions give it rates
        (several headers of one rate over it count once), and once in any
        case; a run that writes more, in sum, would only amplify the bank
        (regions whose offsets play the whole sample data at the rates of
        headers of a few points each) and is refused. */
    juce::Result boundedBySampleHeaders (std::vector<std::tuple<double, juce::int64, juce::int64>>& headers) const
    {
        struct Edge
        {
            juce::int64 at;
            int rates, copies; // changes in the rates the headers give and in the copies written
        };
        std::vector<Edge> edges;
        std::sort (headers.begin(), headers.end());
        for (size_t i = 0; i < headers.size();)
        {
            // The headers of one rate, overlapping ones joined.
            const auto [rate, start, end] = headers[i];
            auto joinedEnd = end;
            for (++i; i < headers.size() && std::get<0> (headers[i]) == rate && std::get<1> (headers[i]) <= joinedEnd; ++i)
                joinedEnd = std::max (joinedEnd, std::get<2> (headers[i]));
            if (start < joinedEnd)
            {
                edges.push_back ({ start, 1, 0 });
                edges.push_back ({ joinedEnd, -1, 0 });
            }
        }
        for (const auto& range : ranges)
        {
            edges.push_back ({ range.first + (range.lead != Lead::none ? 1 : 0), 0, 1 });
            edges.push_back ({ range.end, 0, -1 });
        }
        std::sort (edges.begin(), edges.end(), [] (const Edge& a, const Edge& b) { return a.at < b.at; });

        juce::int64 written = 0, allowed = 0, at = edges.empty() ? 0 : edges.front().at;
        int rates = 0, copies = 0;
        for (const auto& edge : edges)
        {
            const auto length = edge.at - at;
            written += length * copies;
            allowed += length * std::max (rates, copies > 0 ? 1 : 0);
            rates += edge.rates;
            copies += edge.copies;
            at = edge.at;
        }
        if (written > allowed)
            return juce::Result::fail ("Refused: the sub-sounds play the same sample points at several rates, "
                                       + juce::String (written) + " points to write where their sample headers give "
                                       + juce::String (allowed));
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
        const int subsound = request.isExportAll() ? use.subsound : -1;
        const auto nameFor = [this, &use, subsound] (int n) {
            return Sf2Import::wavFileName (request.prefix, subsound, use.region, use.rootKey, request.middleCOctave, n);
        };
        // Comparing with a file of the same name makes the points once more:
        // the progress counts them once.
        const auto before = pointsDone;
        WavSource source { progress.stopRequested, [this] (juce::int64 n) {
                              pointsDone += n;
                              pointsOfSubsound += n;
                              reportProgress();
                              step (Step::points, pointsOfSubsound);
                          } };
        const auto placed = placeFile (folder, nameFor,
                                       wavContent (bank, range.first, range.end - range.first, range.lead,
                                                   (juce::uint32) range.rate, source),
                                       progress.stopRequested, *held);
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
            noteCreated (placed, range.end - range.first);
        range.file = placed.file;
        range.placed = true;
        return juce::Result::ok();
    }

    /** A file the run wrote: points, or -1 for a preset of unknown size. */
    void noteCreated (const SafeFileWriter::Placement& placed, juce::int64 points)
    {
        const auto size = points >= 0 ? 44 + points * 2 : placed.file.getSize();
        createdForCurrent.push_back ({ placed, size });
        outcome.bytesWritten += size;
    }

    void reportProgress()
    {
        progress.fraction = (float) juce::jlimit (0.0, 1.0, ((double) pointsDone + 500.0 * (double) zonesDone) / totalUnits);
    }

    /** The layer elements of a sub-sound's zones, the urls relative to
        folder (empty: kept in full); unfinished when the run is asked to stop. */
    std::array<std::unique_ptr<juce::XmlElement>, numLayers> layerElements (const LayerZones& zones, const juce::String& relativeTo)
    {
        std::array<std::unique_ptr<juce::XmlElement>, numLayers> layers;
        juce::int64 made = 0;
        for (int layer = 0; layer < numLayers; ++layer)
        {
            auto element = std::make_unique<juce::XmlElement> (SampleLayerXml::layerTag (layer));
            {
                XmlValues::ChildList multisamples (*element->createNewChildElement ("multisamples"));
                for (const auto& zone : zones[(size_t) layer])
                {
                    if (stopped())
                        break;
                    SampleLayerXml::writeZone (multisamples, zone, relativeTo, request.presetsFolder, false);
                    step (Step::zones, ++made);
                }
            }
            layers[(size_t) layer] = std::move (element);
        }
        return layers;
    }

    juce::Result writeSubsound (int subsound)
    {
        if (request.beforeSubsound)
            request.beforeSubsound (subsound);
        pointsOfSubsound = 0;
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
            auto layers = layerElements (zones, {});
            if (stopped())
                return juce::Result::ok();
            outcome.programName = name;
            outcome.layers = std::move (layers);
            outcome.layerUsed = used;
            zonesDone += (juce::int64) regions.size();
            reportProgress();
            return juce::Result::ok();
        }

        // The preset plays the files beside it, by relative path, as a saved preset does.
        auto layers = layerElements (zones, folder.getFullPathName());
        if (stopped())
            return juce::Result::ok();
        auto document = std::make_shared<juce::XmlElement> (*request.settings);
        const auto programName = Sf2Import::presetFileName (name, subsound).upToLastOccurrenceOf (".", false, false);
        fillDocument (*document, programName, layers, used);
        const auto placed = placeFile (
            folder, [&name, subsound] (int n) { return Sf2Import::presetFileName (name, subsound, n); },
            presetContent (std::move (document), progress.stopRequested, [this] (juce::int64 bytes) { step (Step::preset, bytes); }),
            progress.stopRequested, *held);
        zonesDone += (juce::int64) regions.size();
        reportProgress();
        // A stop that comes once the preset is whole still undoes the
        // sub-sound: the preset goes with the WAVs it plays.
        if (placed.written)
            noteCreated (placed, -1);
        if (stopped())
            return juce::Result::ok();
        if (placed.result.failed())
            return placed.result;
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
    juce::int64 totalPoints = 0, zonesDone = 0, pointsDone = 0, pointsOfSubsound = 0;
    double totalUnits = 1.0;
    std::vector<Made> createdForCurrent;
    const FolderLock* held = nullptr; // the folder's turn, while the run writes
};
} // namespace

namespace Sf2Import
{
juce::String wavFileName (const juce::String& prefix, int subsound, int regionIndex, int rootKey, int middleCOctave, int n)
{
    const auto note = noteNameForKey (juce::jlimit (0, 127, rootKey), juce::jlimit (0, 6, middleCOctave));
    const auto tail = (subsound >= 0 ? "-" + juce::String (subsound) : juce::String()) + "-" + juce::String (regionIndex) + "-" + note;
    return legalName (prefix, tail, ".wav", n);
}

juce::String presetFileName (const juce::String& subsoundName, int index, int n)
{
    return legalName (subsoundName, "-" + juce::String (index), ".kivsmpl", n);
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

void prepare (const Request& request, Outcome& outcome)
{
    if (! outcome.succeeded() || outcome.prepared != nullptr)
        return;
    if (request.beforePrepare)
        request.beforePrepare();
    std::unique_ptr<PreparedState> prepared;
    if (request.isExportAll())
    {
        if (outcome.lastPreset != juce::File())
            outcome.preparedResult = PreparedState::readPreset (outcome.lastPreset, outcome.lastPreset.getParentDirectory().getFullPathName(),
                                                                request.presetsFolder, prepared);
    }
    else
    {
        // The zones are read from the layers as a restore reads them; the
        // settings they go with are the instrument's when apply() runs.
        auto document = std::make_unique<juce::XmlElement> ("kiv");
        document->setAttribute ("version", PresetXml::currentVersion);
        auto* program = document->createNewChildElement ("programs")->createNewChildElement ("program");
        for (auto& layer : outcome.layers)
            if (layer != nullptr)
                program->addChildElement (layer.release());
        prepared = PreparedState::prepare (std::move (document), {}, request.presetsFolder);
    }
    outcome.prepared = std::move (prepared);
}

juce::Result apply (IPresetSelectorInterface& core, const Request& request, Outcome& outcome)
{
    if (! outcome.succeeded())
        return juce::Result::ok();

    // The zones name the files by the folder's path: it must still be the
    // folder they went into.
    if (outcome.folder.exists && ! FileIdentity::of (juce::File (request.folder)).isSameFileAs (outcome.folder))
        return juce::Result::fail ("The export folder " + request.folder + " was moved or renamed after the run");

    prepare (request, outcome);
    if (outcome.preparedResult.failed())
        return outcome.preparedResult;
    if (outcome.prepared == nullptr)
        return juce::Result::ok(); // an Export All of no sub-sound

    if (request.isExportAll())
    {
        core.loadPreparedPreset (outcome.lastPreset, true, *outcome.prepared);
        return juce::Result::ok();
    }

    // The instrument's settings as they are now, with the sub-sound's zones.
    auto& prepared = *outcome.prepared;
    prepared.document = std::make_unique<juce::XmlElement> (core.createSettingsXml());
    std::array<std::unique_ptr<juce::XmlElement>, numLayers> none;
    fillDocument (*prepared.document, outcome.programName, none, outcome.layerUsed);
    core.restorePrepared (prepared, outcome.programName, {});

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
