// SoundFont 2 runs that share an export folder: they take turns, a waiting
// run says so and can be stopped, and no run ever removes a file that
// another run plays or anything it did not make itself, whatever the runs
// do to each other (cancels at random moments, failures, a renamed folder),
// in threads and in processes, with every way of claiming a name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "common/ChildTestRun.h"
#include "samples/FolderLock.h"
#include "samples/SafeFileWriter.h"
#include "Sf2Fixtures.h"

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

using namespace sf2fixtures;
using Step = Sf2Import::Request::Step;

namespace
{
/** A request of a run into folder without an instrument, with the settings given. */
Sf2Import::Request requestFor (std::shared_ptr<const Sf2Bank> bank, int subsound, const juce::File& folder,
                               std::shared_ptr<const juce::XmlElement> settings, const juce::String& prefix = "kit")
{
    Sf2Import::Request request;
    request.bank = std::move (bank);
    request.subsound = subsound;
    request.folder = folder.getFullPathName();
    request.prefix = prefix;
    request.settings = std::move (settings);
    return request;
}

/** A run on a thread of its own that can be held at a step and let go. */
class HeldRun
{
public:
    HeldRun (Sf2Import::Request r, std::function<bool (Step, juce::int64)> holdAt = {}) : request (std::move (r))
    {
        request.duringStep = [this, holdAt] (Step step, juce::int64 done) {
            if (holdAt && ! held && holdAt (step, done))
            {
                held = true;
                reached.signal();
                release.wait (60000);
            }
        };
        thread = std::thread ([this] {
            outcome = Sf2Import::write (request, progress);
            finished.signal();
        });
    }
    ~HeldRun()
    {
        release.signal();
        progress.stopRequested = true;
        if (thread.joinable())
            thread.join();
    }

    bool waitUntilHeld() { return reached.wait (30000); }
    void letGo() { release.signal(); }
    void cancel() { progress.stopRequested = true; }
    bool waitUntilDone (int ms = 60000) { return finished.wait (ms); }
    /** Waits until the run waits for the folder's turn, or has ended. */
    bool waitUntilWaitingOrDone()
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (! progress.waitingForFolder.load() && ! finished.wait (1))
            if (juce::Time::getMillisecondCounter() - start > 30000)
                return false;
        return true;
    }

    Sf2Import::Request request;
    Sf2Import::Progress progress;
    Sf2Import::Outcome outcome;

private:
    bool held = false;
    juce::WaitableEvent reached, release, finished { true };
    std::thread thread;
};

/** What a finished Import's layers play, against what its sub-sound's regions
    play in the bank; empty when they match. */
juce::String checkLayers (const std::array<std::unique_ptr<juce::XmlElement>, 4>& layers, const Sf2Bank& read, const Bank& bank,
                          int subsound, const juce::File& folder)
{
    std::vector<std::vector<int16_t>> played;
    for (const auto& layer : layers)
        if (layer != nullptr)
            for (auto& points : playedPoints (*layer, folder))
                played.push_back (std::move (points));
    return played == pointsOfRegions (read, bank, subsound) ? juce::String() : juce::String ("the layers play other points than the bank's");
}

/** The file each zone of the layers plays (its url), with what is at that
    name now: taken when a run reports success, compared once all are done.
    The same bank's later runs may write the same bytes under a name that a
    cancelled run freed, so the points alone would not show that the file
    the run was given went away in between. */
using PlayedFiles = std::map<juce::String, FileIdentity>;

void addPlayedFiles (const juce::XmlElement& element, const juce::File& folder, PlayedFiles& files)
{
    for (auto* child : element.getChildIterator())
    {
        if (child->hasTagName ("multisample"))
        {
            const auto url = child->getStringAttribute ("url");
            files.emplace (url, FileIdentity::of (folder.getChildFile (url)));
        }
        addPlayedFiles (*child, folder, files);
    }
}

PlayedFiles playedFiles (const std::array<std::unique_ptr<juce::XmlElement>, 4>& layers, const juce::File& folder)
{
    PlayedFiles files;
    for (const auto& layer : layers)
        if (layer != nullptr)
            addPlayedFiles (*layer, folder, files);
    return files;
}

/** The names of files that are no longer the very files they were, of the
    same size. (Their time of writing may have moved on: a later run that
    found one holding its bytes renewed it when it took it.) */
juce::StringArray filesReplaced (const PlayedFiles& files, const juce::File& folder)
{
    juce::StringArray replaced;
    for (const auto& [url, identity] : files)
        if (const auto now = FileIdentity::of (folder.getChildFile (url)); ! now.isSameFileAs (identity) || now.size != identity.size)
            replaced.add (url);
    return replaced;
}

/** The played files as an XML element, and back: for runs in other processes. */
void storePlayedFiles (const PlayedFiles& files, juce::XmlElement& document)
{
    for (const auto& [url, identity] : files)
    {
        auto* file = document.createNewChildElement ("file");
        file->setAttribute ("url", url);
        file->setAttribute ("known", identity.exists);
        file->setAttribute ("device", juce::String ((juce::int64) identity.device));
        file->setAttribute ("file", juce::String ((juce::int64) identity.file));
        file->setAttribute ("size", juce::String (identity.size));
        file->setAttribute ("written", juce::String (identity.modified));
    }
}

PlayedFiles readPlayedFiles (const juce::XmlElement& document)
{
    PlayedFiles files;
    for (auto* file : document.getChildWithTagNameIterator ("file"))
    {
        FileIdentity identity;
        identity.exists = file->getBoolAttribute ("known");
        identity.device = (juce::uint64) file->getStringAttribute ("device").getLargeIntValue();
        identity.file = (juce::uint64) file->getStringAttribute ("file").getLargeIntValue();
        identity.size = file->getStringAttribute ("size").getLargeIntValue();
        identity.modified = file->getStringAttribute ("written").getLargeIntValue();
        files.emplace (file->getStringAttribute ("url"), identity);
    }
    return files;
}

/** Every preset in the folder, against the sub-sound its name gives
    ("Brass-1 (2).kivsmpl" is sub-sound 1): what is wrong, or nothing. */
juce::StringArray checkPresets (const juce::File& folder, const Sf2Bank& read, const Bank& bank, int& presetsChecked, int& zonesChecked)
{
    juce::StringArray problems;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.kivsmpl"))
    {
        const auto name = file.getFileNameWithoutExtension().upToFirstOccurrenceOf (" (", false, false);
        const int subsound = name.fromLastOccurrenceOf ("-", false, false).getIntValue();
        const auto preset = juce::parseXML (file);
        if (preset == nullptr)
        {
            problems.add (file.getFileName() + ": unreadable");
            continue;
        }
        const auto played = playedPoints (*preset, folder);
        if (played != pointsOfRegions (read, bank, subsound))
            problems.add (file.getFileName() + " plays other points than the bank's (or files that are gone)");
        ++presetsChecked;
        zonesChecked += (int) played.size();
    }
    return problems;
}

/** Three sub-sounds, each over two samples of its own and one that all
    share (150,000 points each), so that runs of different sub-sounds meet
    in files too, and a run takes long enough for others to overlap it. */
Bank sharedSamples()
{
    Bank bank;
    for (int s = 0; s < 7; ++s)
    {
        const auto start = (uint32_t) bank.points.size();
        for (int i = 0; i < 150000; ++i)
            bank.points.push_back ((int16_t) ((i * (89 + 2 * s)) % 30000 - 15000));
        bank.points.resize (bank.points.size() + 46, 0);
        bank.samples.push_back ({ "s" + std::to_string (s), start, start + 150000, start + 100, start + 900, 44100, 60, 0, 1 });
    }
    const char* names[] = { "Strings", "Brass", "Flute" };
    for (int p = 0; p < 3; ++p)
    {
        bank.instruments.push_back ({ names[p], { { range (43, 0, 40), value (53, 2 * p) }, { range (43, 41, 80), value (53, 2 * p + 1) },
                                                  { range (43, 81, 127), value (53, 6) } } });
        bank.presets.push_back ({ names[p], { { value (41, p) } } });
    }
    return bank;
}

constexpr const char* sharedFolderVariable = "KIV_SF2_SHARED_FOLDER";
constexpr const char* resultsFolderVariable = "KIV_SF2_RESULTS_FOLDER";
constexpr const char* seedVariable = "KIV_SF2_SEED";
constexpr const char* methodVariable = "KIV_SF2_CLAIM_METHOD";

/** Figures of a series of runs with random cancels. */
struct Tally
{
    std::atomic<int> runs { 0 }, cancelled { 0 }, succeeded { 0 }, failed { 0 };
};

/** Runs of the bank into folder, one after another on this thread, each
    stopped at a random step or not at all; hands each successful Import's
    layers to keep. */
void runWithRandomCancels (std::shared_ptr<const Sf2Bank> read, std::shared_ptr<const juce::XmlElement> settings,
                           const juce::File& folder, int runs, unsigned seed, Tally& tally,
                           const std::function<void (int subsound, Sf2Import::Outcome&)>& keep)
{
    // The steps of whole runs: a stop drawn from twice as many falls
    // anywhere in a run, or after its end.
    const auto stepsOf = [&] (int subsound) {
        const auto counting = folder.getSiblingFile ("counting " + juce::String (seed));
        counting.createDirectory();
        auto request = requestFor (read, subsound, counting, settings);
        int steps = 0;
        request.duringStep = [&steps] (Step, juce::int64) { ++steps; };
        Sf2Import::Progress progress;
        Sf2Import::write (request, progress);
        counting.deleteRecursively();
        return steps;
    };
    const int importSteps = stepsOf (1), exportAllSteps = stepsOf (-1);
    std::mt19937 random (seed);
    for (int r = 0; r < runs; ++r)
    {
        const bool exportAll = random() % 2 == 0;
        const int subsound = exportAll ? -1 : (int) (random() % 3);
        auto request = requestFor (read, subsound, folder, settings);
        const int stopAt = 1 + (int) (random() % (unsigned) (2 * (exportAll ? exportAllSteps : importSteps)));
        Sf2Import::Progress progress;
        int steps = 0;
        request.duringStep = [&] (Step, juce::int64) {
            if (++steps == stopAt)
                progress.stopRequested = true;
            // Runs of a real bank take far longer: each step is drawn out a
            // little, so that runs overlap as they would.
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 2000));
        };
        auto outcome = Sf2Import::write (request, progress);
        ++tally.runs;
        if (outcome.cancelled)
            ++tally.cancelled;
        else if (outcome.succeeded())
            ++tally.succeeded;
        else
            ++tally.failed;
        if (outcome.succeeded() && ! exportAll)
            keep (subsound, outcome);
    }
}

#if ! JUCE_WINDOWS
const SafeFileWriter::ClaimMethod claimMethods[] = { SafeFileWriter::ClaimMethod::automatic, SafeFileWriter::ClaimMethod::hardLink,
                                                     SafeFileWriter::ClaimMethod::exclusiveCreate };
#else
const SafeFileWriter::ClaimMethod claimMethods[] = { SafeFileWriter::ClaimMethod::automatic };
#endif
} // namespace

TEST (Sf2SharedFolder, RunsCancelledAtRandomNeverTakeFilesFromRunsThatSucceeded)
{
    // Threads run Import and Export All of one bank into one folder, each
    // run stopped at a random step or not at all. Every run that reports
    // success, and every preset that any run kept, still plays every zone
    // from the bank's own points once all are done.
    const auto bank = sharedSamples();
    const auto read = std::make_shared<const Sf2Bank> (readBank (bank));
    KivCore core;
    const auto settings = std::make_shared<const juce::XmlElement> (core.createSettingsXml());
    int allRuns = 0, allCancels = 0, allZones = 0;
    for (const auto method : claimMethods)
        for (const int threads : { 2, 4 })
        {
            SCOPED_TRACE ("claim method " + std::to_string ((int) method) + ", " + std::to_string (threads) + " threads");
            SafeFileWriter::setClaimMethod (method);
            samplefixtures::TempFolder temp;
            Tally tally;
            std::mutex keptLock;
            std::vector<std::pair<int, Sf2Import::Outcome>> imports;
            std::vector<PlayedFiles> importFiles;
            std::vector<std::thread> runners;
            StartingGate gate (threads);
            for (int t = 0; t < threads; ++t)
                runners.emplace_back ([&, t] {
                    gate.arriveAndWait();
                    runWithRandomCancels (read, settings, temp.folder, 120 / threads, 1000u * (unsigned) method + (unsigned) t, tally,
                                          [&] (int subsound, Sf2Import::Outcome& outcome) {
                                              auto files = playedFiles (outcome.layers, temp.folder);
                                              const std::lock_guard<std::mutex> held (keptLock);
                                              importFiles.push_back (std::move (files));
                                              imports.emplace_back (subsound, std::move (outcome));
                                          });
                });
            gate.openWhenAllWait();
            for (auto& runner : runners)
                runner.join();

            int presets = 0, zones = 0;
            const auto problems = checkPresets (temp.folder, *read, bank, presets, zones);
            EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");
            for (size_t i = 0; i < imports.size(); ++i)
            {
                const auto& [subsound, outcome] = imports[i];
                EXPECT_EQ (checkLayers (outcome.layers, *read, bank, subsound, temp.folder), "") << "an Import of sub-sound " << subsound;
                EXPECT_EQ (filesReplaced (importFiles[i], temp.folder).joinIntoString (", "), "")
                    << "files of a successful Import of sub-sound " << subsound << " went away after it ended";
                zones += (int) pointsOfRegions (*read, bank, subsound).size();
            }
            EXPECT_GT (tally.cancelled.load(), 0);
            EXPECT_GT (tally.succeeded.load(), 0);
            EXPECT_EQ (tally.failed.load(), 0);
            std::cout << threads << " threads, claim method " << (int) method << ": " << tally.runs.load() << " runs, "
                      << tally.cancelled.load() << " cancelled, " << tally.succeeded.load() << " succeeded; " << presets
                      << " presets and " << imports.size() << " imports checked, " << zones << " zones\n";
            allRuns += tally.runs.load();
            allCancels += tally.cancelled.load();
            allZones += zones;
            EXPECT_TRUE (namesIn (temp.folder).joinIntoString (" ").contains (".tmp") == false) << "a temporary was left";
        }
    SafeFileWriter::setClaimMethod (SafeFileWriter::ClaimMethod::automatic);
    RecordProperty ("runs", allRuns);
    RecordProperty ("cancels", allCancels);
    RecordProperty ("zones checked", allZones);
}

#if ! JUCE_WINDOWS
TEST (Sf2SharedFolder, RunsCancelledAtRandomInSeveralProcessesNeverTakeFilesFromRunsThatSucceeded)
{
    // The same between programs: two, then four copies of this one run into
    // one folder at once; each keeps the layers of its successful Imports
    // in a folder beside, and all are checked once every process is done.
    const auto bank = sharedSamples();
    const auto read = std::make_shared<const Sf2Bank> (readBank (bank));
    for (const auto method : claimMethods)
        for (const int processes : { 2, 4 })
        {
            SCOPED_TRACE ("claim method " + std::to_string ((int) method) + ", " + std::to_string (processes) + " processes");
            samplefixtures::TempFolder temp;
            const auto shared = temp.folder.getChildFile ("export");
            const auto results = temp.folder.getChildFile ("results");
            ASSERT_TRUE (shared.createDirectory() && results.createDirectory());
            std::vector<kivtest::ChildTestResult> children ((size_t) processes);
            std::vector<std::thread> runs;
            for (int p = 0; p < processes; ++p)
                runs.emplace_back ([&, p] {
                    children[(size_t) p] = kivtest::runChildTest (
                        "Sf2SharedFolderChild.RunsWithRandomCancels", {},
                        { std::string (sharedFolderVariable) + "=" + shared.getFullPathName().toStdString(),
                          std::string (resultsFolderVariable) + "=" + results.getFullPathName().toStdString(),
                          std::string (seedVariable) + "=" + std::to_string (100 * (int) method + p),
                          std::string (methodVariable) + "=" + std::to_string ((int) method) });
                });
            for (auto& run : runs)
                run.join();
            for (int p = 0; p < processes; ++p)
                EXPECT_TRUE (children[(size_t) p].passed()) << "process " << p << "\n" << children[(size_t) p].output;

            int presets = 0, zones = 0, imports = 0;
            const auto problems = checkPresets (shared, *read, bank, presets, zones);
            EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");
            for (const auto& file : results.findChildFiles (juce::File::findFiles, false, "*.xml"))
            {
                const auto document = juce::parseXML (file);
                ASSERT_NE (document, nullptr);
                std::array<std::unique_ptr<juce::XmlElement>, 4> layers;
                int l = 0;
                for (auto* layer : document->getChildIterator())
                    if (! layer->hasTagName ("file"))
                        layers[(size_t) l++] = std::make_unique<juce::XmlElement> (*layer);
                const int subsound = document->getIntAttribute ("subsound");
                EXPECT_EQ (checkLayers (layers, *read, bank, subsound, shared), "") << file.getFileName();
                EXPECT_EQ (filesReplaced (readPlayedFiles (*document), shared).joinIntoString (", "), "")
                    << file.getFileName() << ": files of a successful Import went away after it ended";
                zones += (int) pointsOfRegions (*read, bank, subsound).size();
                ++imports;
            }
            std::cout << processes << " processes, claim method " << (int) method << ": " << presets << " presets and " << imports
                      << " imports checked, " << zones << " zones\n";
        }
}

/** One process of the test above. */
TEST (Sf2SharedFolderChild, RunsWithRandomCancels)
{
    const char* folderText = std::getenv (sharedFolderVariable);
    const char* resultsText = std::getenv (resultsFolderVariable);
    const char* seedText = std::getenv (seedVariable);
    const char* methodText = std::getenv (methodVariable);
    if (! kivtest::isChildTestRun() || folderText == nullptr || resultsText == nullptr || seedText == nullptr || methodText == nullptr)
        GTEST_SKIP() << "runs in a child process of RunsCancelledAtRandomInSeveralProcessesNeverTakeFilesFromRunsThatSucceeded";
    SafeFileWriter::setClaimMethod ((SafeFileWriter::ClaimMethod) std::atoi (methodText));
    const auto bank = sharedSamples();
    const auto read = std::make_shared<const Sf2Bank> (readBank (bank));
    const auto settings = std::make_shared<const juce::XmlElement> (KivCore().createSettingsXml());
    const juce::File results (resultsText);
    const auto seed = (unsigned) std::atoi (seedText);
    Tally tally;
    int kept = 0;
    runWithRandomCancels (read, settings, juce::File (folderText), 40, seed, tally, [&] (int subsound, Sf2Import::Outcome& outcome) {
        juce::XmlElement document ("import");
        document.setAttribute ("subsound", subsound);
        storePlayedFiles (playedFiles (outcome.layers, juce::File (folderText)), document);
        for (auto& layer : outcome.layers)
            if (layer != nullptr)
                document.addChildElement (layer.release());
        EXPECT_TRUE (document.writeTo (results.getChildFile (juce::String (seed) + "-" + juce::String (kept++) + ".xml")));
    });
    EXPECT_EQ (tally.failed.load(), 0);
    std::cout << tally.runs.load() << " runs, " << tally.cancelled.load() << " cancelled\n";
}
#endif

TEST (Sf2SharedFolder, ARunWaitsForTheFoldersTurnSaysSoAndCanBeStoppedThere)
{
    const auto bank = std::make_shared<const Sf2Bank> (readBank (threeOwnSamples()));
    samplefixtures::TempFolder temp;
    // Another program's run holds the folder's turn.
    auto other = std::make_unique<FolderLock> (temp.folder, FolderLock::Target::folder);
    ASSERT_TRUE (other->isHeld());
    for (const bool stopped : { true, false })
    {
        SCOPED_TRACE (stopped ? "stopped while waiting" : "given the turn");
        if (! stopped)
        {
            other.reset();
            other = std::make_unique<FolderLock> (temp.folder, FolderLock::Target::folder);
        }
        HeldRun run (requestFor (bank, 1, temp.folder, {}));
        ASSERT_TRUE (run.waitUntilWaitingOrDone());
        EXPECT_TRUE (run.progress.waitingForFolder.load()) << "the run did not wait for the turn";
        EXPECT_TRUE (namesIn (temp.folder).isEmpty()) << "a file written while another run had the turn";
        if (stopped)
            run.cancel();
        else
            other.reset();
        ASSERT_TRUE (run.waitUntilDone());
        EXPECT_FALSE (run.progress.waitingForFolder.load());
        EXPECT_EQ (run.outcome.cancelled, stopped);
        EXPECT_EQ (run.outcome.succeeded(), ! stopped) << run.outcome.result.getErrorMessage();
        EXPECT_EQ (namesIn (temp.folder), stopped ? juce::StringArray() : juce::StringArray ({ "kit-0-C3.wav" }));
    }
}

TEST (Sf2SharedFolder, FilesFreedByACancelledRunNeverLetAnotherBankIntoAnImport)
{
    // Run 1 imports "Piano" and is held after its WAVs; run 2 imports
    // "Piano" of the same bank; run 1 is cancelled; then another bank whose
    // files take the same names is imported. Run 2 plays its own bank's
    // points, every zone.
    const auto first = collidingBank (0), other = collidingBank (1);
    const auto read = std::make_shared<const Sf2Bank> (readBank (first));
    const auto otherRead = std::make_shared<const Sf2Bank> (readBank (other));
    samplefixtures::TempFolder temp;

    HeldRun one (requestFor (read, 0, temp.folder, {}), [] (Step step, juce::int64) { return step == Step::zones; });
    ASSERT_TRUE (one.waitUntilHeld());
    HeldRun two (requestFor (read, 0, temp.folder, {}));
    ASSERT_TRUE (two.waitUntilWaitingOrDone());
    one.cancel();
    one.letGo();
    ASSERT_TRUE (one.waitUntilDone());
    ASSERT_TRUE (two.waitUntilDone());
    EXPECT_TRUE (one.outcome.cancelled);
    ASSERT_TRUE (two.outcome.succeeded()) << two.outcome.result.getErrorMessage();

    HeldRun three (requestFor (otherRead, 0, temp.folder, {}));
    ASSERT_TRUE (three.waitUntilDone());
    ASSERT_TRUE (three.outcome.succeeded());
    EXPECT_EQ (checkLayers (two.outcome.layers, *read, first, 0, temp.folder), "") << "run 2 plays the other bank";
    EXPECT_EQ (checkLayers (three.outcome.layers, *otherRead, other, 0, temp.folder), "");
}

TEST (Sf2SharedFolder, AFailedExportAllNeverTakesTheFilesOfAnImportThatFoundThem)
{
    // Export All writes "Piano"'s WAVs, then cannot name its preset (the
    // names up to "(1000)" hold the user's files) and undoes the sub-sound;
    // an Import of "Piano" came meanwhile and would find those WAVs. The
    // Import, when it says it succeeded, plays every zone.
    const auto bank = collidingBank (0);
    const auto read = std::make_shared<const Sf2Bank> (readBank (bank));
    samplefixtures::TempFolder temp;
    for (int n = 1; n <= SafeFileWriter::maxNumberedName; ++n)
        ASSERT_TRUE (temp.folder.getChildFile (Sf2Import::presetFileName ("Piano", 0, n)).replaceWithText ("the user's"));
    KivCore core;
    const auto settings = std::make_shared<const juce::XmlElement> (core.createSettingsXml());

    HeldRun exportAll (requestFor (read, -1, temp.folder, settings), [] (Step step, juce::int64) { return step == Step::zones; });
    ASSERT_TRUE (exportAll.waitUntilHeld());
    // Its files take Export All's names: "kit-0" + "-0-C3.wav" is "kit" + "-0-0-C3.wav".
    HeldRun import (requestFor (read, 0, temp.folder, {}, "kit-0"));
    ASSERT_TRUE (import.waitUntilWaitingOrDone());
    exportAll.letGo();
    ASSERT_TRUE (exportAll.waitUntilDone());
    EXPECT_TRUE (exportAll.outcome.result.getErrorMessage().contains ("are all taken")) << exportAll.outcome.result.getErrorMessage();
    ASSERT_TRUE (import.waitUntilDone());
    ASSERT_TRUE (import.outcome.succeeded()) << import.outcome.result.getErrorMessage();
    EXPECT_EQ (checkLayers (import.outcome.layers, *read, bank, 0, temp.folder), "");
}

TEST (Sf2SharedFolder, AFolderRenamedDuringARunCostsTheFolderThatTookItsNameNothing)
{
    // The export folder is renamed in the middle of a run (held after its
    // WAVs) and the user puts a folder of their own under its name,
    // holding 20 files of the names the run writes. Then Cancel, or the run
    // goes on. The user's folder keeps every file as it was; the run leaves
    // none of its own files behind in the renamed folder; a run that goes
    // on fails and says why.
    const auto bank = collidingBank (0);
    const auto read = std::make_shared<const Sf2Bank> (readBank (bank));
    for (const bool cancel : { true, false })
    {
        SCOPED_TRACE (cancel ? "cancelled" : "going on");
        samplefixtures::TempFolder temp;
        const auto exports = temp.folder.getChildFile ("exports");
        const auto moved = temp.folder.getChildFile ("exports, renamed");
        ASSERT_TRUE (exports.createDirectory());
        HeldRun run (requestFor (read, 0, exports, {}), [] (Step step, juce::int64) { return step == Step::zones; });
        ASSERT_TRUE (run.waitUntilHeld());
#if JUCE_WINDOWS
        EXPECT_FALSE (exports.moveFileTo (moved)) << "the folder of a run was renamed";
        run.letGo();
        ASSERT_TRUE (run.waitUntilDone());
#else
        ASSERT_TRUE (exports.moveFileTo (moved));
        ASSERT_TRUE (exports.createDirectory());
        juce::StringArray users;
        for (int region = 0; region < 3; ++region)
            for (int n = 1; n <= 7 && users.size() < 20; ++n)
                users.add (Sf2Import::wavFileName ("kit", -1, region, 60, 3, n));
        for (const auto& name : users)
            ASSERT_TRUE (exports.getChildFile (name).replaceWithText ("the user's " + name));
        if (cancel)
            run.cancel();
        run.letGo();
        ASSERT_TRUE (run.waitUntilDone());
        EXPECT_EQ (run.outcome.cancelled, cancel);
        if (! cancel)
        {
            EXPECT_EQ (run.outcome.result.getErrorMessage(),
                       "The export folder " + exports.getFullPathName() + " was moved or renamed during the run");
        }
        users.sort (false);
        EXPECT_EQ (namesIn (exports), users);
        for (const auto& name : users)
            EXPECT_EQ (exports.getChildFile (name).loadFileAsString(), "the user's " + name);
        EXPECT_TRUE (namesIn (moved).isEmpty()) << "left behind: " << namesIn (moved).joinIntoString (", ");
#endif
    }
}

TEST (Sf2SharedFolder, ALinkAtANameIsNeverTakenForTheRunsFile)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "links are a POSIX test";
#else
    // A link named as the run's first WAV leads to a file outside the
    // export folder that holds exactly the run's bytes: the zone must play
    // a file of the folder's own.
    const auto bank = collidingBank (0);
    const auto read = std::make_shared<const Sf2Bank> (readBank (bank));
    samplefixtures::TempFolder temp;
    const auto exports = temp.folder.getChildFile ("exports");
    const auto elsewhere = temp.folder.getChildFile ("elsewhere");
    ASSERT_TRUE (exports.createDirectory() && elsewhere.createDirectory());
    {
        HeldRun first (requestFor (read, 0, elsewhere, {}));
        ASSERT_TRUE (first.waitUntilDone());
        ASSERT_TRUE (first.outcome.succeeded());
    }
    const auto name = Sf2Import::wavFileName ("kit", -1, 0, 60, 3);
    ASSERT_EQ (::symlink (elsewhere.getChildFile (name).getFullPathName().toRawUTF8(), exports.getChildFile (name).getFullPathName().toRawUTF8()), 0);

    HeldRun run (requestFor (read, 0, exports, {}));
    ASSERT_TRUE (run.waitUntilDone());
    ASSERT_TRUE (run.outcome.succeeded());
    juce::StringArray urls;
    for (const auto& layer : run.outcome.layers)
        for (auto* zone : layer->getChildByName ("multisamples")->getChildIterator())
            urls.add (zone->getStringAttribute ("url"));
    EXPECT_FALSE (urls.contains (exports.getChildFile (name).getFullPathName())) << "a zone plays the link";
    EXPECT_TRUE (urls.contains (exports.getChildFile (Sf2Import::wavFileName ("kit", -1, 0, 60, 3, 2)).getFullPathName()))
        << urls.joinIntoString ("\n");
    EXPECT_EQ (checkLayers (run.outcome.layers, *read, bank, 0, exports), "");
#endif
}
