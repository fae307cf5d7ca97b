#pragma once

// SoundFont 2 runs for the state tests: banks read from the test's own
// records, runs without and with an instrument, what each zone plays, and
// what a run must leave of an instrument.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/Sf2BankWriter.h"
#include "common/TestHelpers.h"
#include "state/Sf2Import.h"
#include "state/StateFixtures.h"

namespace sf2fixtures
{
using namespace statefixtures;
using namespace sf2writer;
using kivtest::namesIn;

inline Sf2Bank readBank (const Bank& bank)
{
    const auto bytes = write (bank);
    return Sf2Bank::read (bytes.data(), bytes.size());
}

/** One preset over one instrument with these zones, all on sample 0. */
inline Bank bankWithZones (std::vector<Zone> zones)
{
    auto bank = minimal();
    bank.instruments.front().zones = std::move (zones);
    return bank;
}

/** Imports (index 0 or more) or exports all (-1) into folder, and waits
    until the instrument has loaded what the run put into it. */
inline juce::Result import (KivCore& core, const Sf2Bank& bank, int index, const juce::File& folder, const juce::String& prefix)
{
    const auto result = Sf2Import::importSubsounds (core, bank, index, folder.getFullPathName(), prefix);
    EXPECT_TRUE (waitForJobs (core));
    return result;
}

inline std::vector<const MappedSample*> zonesOf (KivCore& core, int layer)
{
    std::vector<const MappedSample*> zones;
    auto& lists = core.getAudioDataLoader()->getMappingLists();
    for (int i = 0; i < lists.getNumZones (layer); ++i)
        zones.push_back (lists.getZone (layer, i));
    return zones;
}

/** Sub-sounds "Strings", "Brass" and "Flute", each on a sample of its own:
    10,000, 40,000 and 10,000 points, all on C3 (60). */
inline Bank threeOwnSamples()
{
    Bank bank;
    const int frames[] = { 10000, 40000, 10000 };
    const char* names[] = { "Strings", "Brass", "Flute" };
    for (int s = 0; s < 3; ++s)
    {
        const auto start = (uint32_t) bank.points.size();
        for (int i = 0; i < frames[s]; ++i)
            bank.points.push_back ((int16_t) ((i * (97 + s)) % 20000 - 10000));
        for (int i = 0; i < 46; ++i)
            bank.points.push_back (0);
        bank.samples.push_back ({ names[s], start, start + (uint32_t) frames[s], start + 100, start + 900, 44100, 60, 0, 1 });
        bank.instruments.push_back ({ names[s], { { value (54, 1), value (53, s) } } });
        bank.presets.push_back ({ names[s], { { value (41, s) } } });
    }
    return bank;
}


/** What the instrument plays, to tell whether a run changed it: its name,
    its preset path and, for each layer, how many zones play which files. */
inline juce::String instrumentOf (KivCore& core)
{
    juce::String text = core.getProgramName() + "|" + core.getCurrentPresetPath();
    for (int layer = 0; layer < 4; ++layer)
    {
        juce::String zones;
        for (const auto* zone : zonesOf (core, layer))
            zones << zone->url << ":" << zone->frameCount.load() << "|";
        text << "|" << layer << ": " << (int) zonesOf (core, layer).size() << " zones, "
             << juce::String::toHexString (zones.hashCode64());
    }
    return text;
}
/** An instrument that plays a file of its own in layer B, and an empty
    export folder beside it: what a run that fails must leave as it was. */
struct KeptInstrument
{
    KeptInstrument()
    {
        mapFiles (core, 1, { writeSine (temp, "keep.wav", 440.0, 1000) });
        before = instrumentOf (core);
        folder.createDirectory();
    }

    KivCore core;
    samplefixtures::TempFolder temp;
    juce::File folder = temp.folder.getChildFile ("export");
    juce::String before;
};

/** What each zone in an element (a layer, a preset) plays: the points of
    its file from its start to its end, its url resolved from folder. */
inline std::vector<std::vector<int16_t>> playedPoints (const juce::XmlElement& element, const juce::File& folder)
{
    std::vector<std::vector<int16_t>> played;
    for (auto* child : element.getChildIterator())
    {
        if (child->hasTagName ("multisample"))
        {
            const auto points = wavPoints (folder.getChildFile (child->getStringAttribute ("url")));
            const auto start = (size_t) child->getIntAttribute ("startsample");
            const auto end = (size_t) child->getIntAttribute ("endsample");
            played.push_back (end < points.size() && start <= end
                                  ? std::vector<int16_t> (points.begin() + (long) start, points.begin() + (long) end + 1)
                                  : std::vector<int16_t>());
        }
        for (auto& points : playedPoints (*child, folder))
            played.push_back (std::move (points));
    }
    return played;
}

/** Two banks of the same shape, whose files take the same names: sub-sound
    "Piano" over three samples of 20,000 points; the points differ. */
inline Bank collidingBank (int which)
{
    Bank bank;
    for (int s = 0; s < 3; ++s)
    {
        const auto start = (uint32_t) bank.points.size();
        for (int i = 0; i < 20000; ++i)
            bank.points.push_back ((int16_t) ((i * (31 + 2 * s + 7 * which)) % 30000 - 15000));
        for (int i = 0; i < 46; ++i)
            bank.points.push_back (0);
        bank.samples.push_back ({ "s" + std::to_string (s), start, start + 20000, start + 100, start + 900, 44100, 60, 0, 1 });
    }
    bank.instruments.push_back ({ "inst", { { range (43, 0, 40), value (53, 0) }, { range (43, 41, 80), value (53, 1) },
                                            { range (43, 81, 127), value (53, 2) } } });
    bank.presets.push_back ({ "Piano", { { value (41, 0) } } });
    return bank;
}

/** The points each region of one of the bank's sub-sounds plays, in order. */
inline std::vector<std::vector<int16_t>> pointsOfRegions (const Sf2Bank& read, const Bank& bank, int subsound = 0)
{
    std::vector<std::vector<int16_t>> points;
    for (const auto& region : read.getRegions (subsound))
        points.emplace_back (bank.points.begin() + region.start, bank.points.begin() + region.end);
    return points;
}

/** Imports (or exports all of) the bank into folder without an instrument,
    and says what went wrong, if anything: a failed run, or a zone that
    plays other points than its region's. */
inline juce::String runAndCheck (const Bank& bank, bool exportAll, const juce::File& folder,
                          std::shared_ptr<const juce::XmlElement> settings)
{
    const auto read = std::make_shared<const Sf2Bank> (readBank (bank));
    Sf2Import::Request request;
    request.bank = read;
    request.subsound = exportAll ? -1 : 0;
    request.folder = folder.getFullPathName();
    request.prefix = "kit";
    request.settings = std::move (settings);
    Sf2Import::Progress progress;
    const auto outcome = Sf2Import::write (request, progress);
    if (! outcome.succeeded())
        return "the run failed: " + outcome.result.getErrorMessage();

    std::vector<std::vector<int16_t>> played;
    if (exportAll)
    {
        const auto preset = juce::parseXML (outcome.lastPreset);
        if (preset == nullptr)
            return "no preset";
        played = playedPoints (*preset, folder);
    }
    else
    {
        for (const auto& layer : outcome.layers)
            for (auto& points : playedPoints (*layer, folder))
                played.push_back (std::move (points));
    }
    if (played != pointsOfRegions (*read, bank))
        return (exportAll ? outcome.lastPreset.getFileName() : juce::String ("the layers")) + " play other points than the bank's";
    return {};
}

/** Makes waiting threads start together. */
class StartingGate
{
public:
    explicit StartingGate (int n) : expected (n) {}

    void arriveAndWait()
    {
        std::unique_lock<std::mutex> held (lock);
        ++arrived;
        changed.notify_all();
        changed.wait (held, [this] { return open; });
    }

    void openWhenAllWait()
    {
        std::unique_lock<std::mutex> held (lock);
        changed.wait (held, [this] { return arrived == expected; });
        open = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    int expected, arrived = 0;
    bool open = false;
};
} // namespace sf2fixtures
