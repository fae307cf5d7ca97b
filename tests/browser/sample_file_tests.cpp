// The sample operations of the preset menu and the mapping editor: "Copy
// Samples to Preset directory", "Convert wav Samples to kivwav" and "Save
// File". What they write, which zones they point where, what a preset saved
// afterwards plays when it is loaded again (with the original files gone),
// and what a cancel, a failure or another instance doing the same at the
// same moment leaves.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <thread>

#include "SampleFileFixtures.h"
#include "browser/QuestionDialog.h"
#include "browser/SampleRunDialog.h"
#include "common/CapturedLog.h"
#include "common/ChildTestRun.h"
#include "common/FileSizeLimit.h"
#include "mapping/SaveSampleUtility.h"
#include "samples/FolderLock.h"
#include "samples/KivWavFile.h"
#include "samples/SafeFileWriter.h"

#include <fcntl.h>
#include <iostream>
#include <unistd.h>

using namespace samplefiles;

namespace
{
/** An item of a run that copies the source into the folder under its own name. */
SampleFileRun::Item copyInto (const juce::File& source, const juce::File& folder)
{
    SampleFileRun::Item item;
    item.source = source;
    item.folder = folder;
    item.nameFor = SampleFileRun::numberedNames (source.getFileName());
    return item;
}
} // namespace

//==============================================================================
TEST_F (SampleFiles, CopyGivesEveryZonesAudioANameOfItsOwnAndEveryZoneOfAFileFollows)
{
    const auto kickA = writeSine (folder, "A/Kick.wav", 220.0, 8820);
    const auto kickB = writeSine (folder, "B/Kick.wav", 330.0, 8820);
    const auto snare = writeSine (folder, "C/Snare.wav", 440.0, 8820);
    const auto gone = writeSine (folder, "D/Gone.wav", 550.0, 8820);
    // Another preset's file of the same name, with other audio, beside the preset.
    const auto theirs = writeSine (folder, "kit/Kick.wav", 660.0, 8820);
    const auto theirBytes = kivtest::bytesOf (theirs);

    struct Zone
    {
        int layer;
        juce::File file;
        int key;
        double hz;
        const char* copy; // the file in the preset's folder it plays afterwards; null: left as it was
    };
    const Zone zones[] { { 0, kickA, 40, 220.0, "Kick (2).wav" },
                         { 0, kickB, 50, 330.0, "Kick (3).wav" },
                         { 0, snare, 60, 440.0, "Snare.wav" },
                         { 0, snare, 62, 440.0, "Snare.wav" },
                         { 0, snare, 64, 440.0, "Snare.wav" },
                         // Gone from the disk, its audio still in the instrument.
                         { 1, gone, 70, 550.0, "Gone.wav" },
                         // Never there: nothing to copy.
                         { 1, folder.file ("E/Lost.wav"), 80, 0.0, nullptr } };
    for (const auto& zone : zones)
        addZone (*core, zone.layer, zone.file, zone.key);
    ASSERT_TRUE (gone.deleteFile());
    const auto preset = savedPreset ("kit/Kit.kivsmpl");

    ASSERT_TRUE (runSamples (PresetBrowser::copySamples));
    const auto& report = browser->getLastSampleReport();
    EXPECT_EQ (report.repointed, 6);
    EXPECT_EQ (report.filesWritten, 4);
    EXPECT_EQ (report.notMoved, juce::StringArray ("Layer B, zone 2 (Lost.wav): the file is missing and its audio is not loaded"));
    ASSERT_EQ (told.size(), 1);
    EXPECT_TRUE (told[0].contains ("1 zone could not be copied")) << told[0];
    EXPECT_TRUE (told[0].contains ("Layer B, zone 2 (Lost.wav)")) << told[0];

    EXPECT_EQ (kivtest::bytesOf (theirs), theirBytes) << "another preset's file is never written over";
    EXPECT_EQ (kivtest::namesIn (folder.file ("kit")),
               juce::StringArray ({ "Gone.wav", "Kick (2).wav", "Kick (3).wav", "Kick.wav", "Kit.kivsmpl", "Snare.wav" }));
    int index[2] = {};
    for (const auto& zone : zones)
    {
        const auto url = urlOf (*core, zone.layer, index[zone.layer]++);
        EXPECT_EQ (url, zone.copy != nullptr ? folder.file ("kit").getChildFile (zone.copy).getFullPathName()
                                             : zone.file.getFullPathName())
            << zone.key;
        // In the instrument at once: no zone went silent for a new decode.
        EXPECT_NEAR (pitchAt (*core, zone.key), zone.hz, 2.0) << zone.key;
    }

    // The preset plays its own files: the originals go, and it is loaded again.
    for (const auto* name : { "A", "B", "C" })
        ASSERT_TRUE (folder.file (name).deleteRecursively());
    auto reloaded = reload (preset);
    ASSERT_NE (reloaded, nullptr);
    for (const auto& zone : zones)
        EXPECT_NEAR (pitchAt (*reloaded, zone.key), zone.hz, 2.0) << zone.key;

    // Everything is beside the preset now: a second run finds nothing to do.
    told.clear();
    ASSERT_TRUE (runSamples (PresetBrowser::copySamples));
    EXPECT_EQ (browser->getLastSampleReport().repointed, 0);
    EXPECT_EQ (kivtest::namesIn (folder.file ("kit")).size(), 6);
}

//==============================================================================
namespace
{
constexpr const char* raceFolderVariable = "KIV_SAMPLE_RACE_FOLDER";
constexpr const char* raceChildVariable = "KIV_SAMPLE_RACE_CHILD";
constexpr int raceRounds = 8;
constexpr int raceFrames = 350000; // about 2 MB of 24-bit stereo WAV

double racePitch (int child, int round, bool converted)
{
    return 200.0 + 40.0 * child + 5.0 * round + (converted ? 400.0 : 0.0);
}

juce::File raceFolder (const juce::File& base, int round, bool converting)
{
    return base.getChildFile ((converting ? "converted " : "copied ") + juce::String (round));
}

juce::File racePreset (const juce::File& base, int round, bool converting, int child)
{
    return raceFolder (base, round, converting).getChildFile ("Kit " + juce::String (child) + ".kivsmpl");
}

/** A preset of one zone on key 60 playing the sample. */
void saveOneZonePreset (const juce::File& sample, juce::File preset)
{
    KivCore core;
    emptyInstrument (core);
    addZone (core, 0, sample, 60);
    ASSERT_TRUE (core.savePreset (preset));
}

} // namespace

// One instance of the two: each round it copies its own "Kick.wav" into a
// folder the other copies its own into at the same moment, then converts
// its own "Kick.wav" ("Kick.WAV" for the second) in a folder the two
// share, and checks that its presets, loaded again, play its own audio.
TEST (SampleRace, Child)
{
    if (! kivtest::isChildTestRun() || std::getenv (raceFolderVariable) == nullptr)
        GTEST_SKIP() << "run by TwoProcessesCopyingAndConvertingIntoOneFolderEachKeepTheirOwnAudio";
    const juce::File base (std::getenv (raceFolderVariable));
    const int child = juce::String (std::getenv (raceChildVariable)).getIntValue();

    for (int round = 0; round < raceRounds; ++round)
        for (const int mode : { (int) PresetBrowser::copySamples, (int) PresetBrowser::convertSamples })
        {
            const bool converting = mode == PresetBrowser::convertSamples;
            const auto shared = raceFolder (base, round, converting);
            // Either instance may make the folder: it is there either way.
            shared.createDirectory();
            ASSERT_TRUE (shared.isDirectory());
            // Copied from a folder of its own; converted beside the other's.
            const auto sample = converting ? shared.getChildFile (child == 0 ? "Kick.wav" : "Kick.WAV")
                                           : base.getChildFile ("own " + juce::String (child) + "-" + juce::String (round))
                                                 .getChildFile ("Kick.wav");
            ASSERT_TRUE (sample.getParentDirectory().createDirectory());
            samplefixtures::writeWav (sample, samplefixtures::sineBuffer (2, raceFrames, 44100.0, racePitch (child, round, converting)),
                                      44100.0, 24);
            const auto preset = racePreset (base, round, converting, child);
            ASSERT_NO_FATAL_FAILURE (saveOneZonePreset (sample, preset));

            KivCore core;
            ASSERT_TRUE (core.loadPreset (preset, true));
            ASSERT_TRUE (waitForJobs (core));
            PresetBrowser browser (core, nullptr);
            juce::StringArray told;
            browser.onFailure = [&told] (const juce::String& message) { told.add (message); };

            // Both start together.
            ASSERT_TRUE (shared.getChildFile ("ready " + juce::String (child)).create());
            ASSERT_TRUE (kivtest::waitForFile (shared.getChildFile ("ready " + juce::String (1 - child))));
            ASSERT_TRUE (browser.applySampleOperation (mode));
            ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return browser.getLastSampleReport().finished; }, 60000));
            ASSERT_TRUE (told.isEmpty()) << told.joinIntoString ("\n");
            ASSERT_EQ (browser.getLastSampleReport().repointed, 1) << round;
            ASSERT_TRUE (waitForJobs (core));

            auto reloaded = reload (preset);
            ASSERT_NE (reloaded, nullptr);
            EXPECT_EQ (juce::File (urlOf (*reloaded, 0, 0)).getParentDirectory(), shared) << round;
            EXPECT_EQ (urlOf (*reloaded, 0, 0).endsWith (".kivwav"), converting) << round;
            EXPECT_NEAR (pitchAt (*reloaded, 60), racePitch (child, round, converting), 1.0) << round;
        }
}

TEST (SampleRace, TwoProcessesCopyingAndConvertingIntoOneFolderEachKeepTheirOwnAudio)
{
    if (kivtest::isChildTestRun())
        GTEST_SKIP() << "the parent's test";
    TempFolder base;
    kivtest::ChildTestResult results[2];
    {
        std::thread children[2];
        for (int child = 0; child < 2; ++child)
            children[child] = std::thread ([&results, &base, child] {
                results[child] = kivtest::runChildTest ("SampleRace.Child", {},
                                                        { std::string (raceFolderVariable) + "=" + base.folder.getFullPathName().toStdString(),
                                                          std::string (raceChildVariable) + "=" + std::to_string (child) });
            });
        for (auto& thread : children)
            thread.join();
    }
    for (const auto& result : results)
        EXPECT_TRUE (result.passed()) << result.output;

    // Every preset of every round plays its own instance's audio, loaded here once more.
    for (int round = 0; round < raceRounds; ++round)
        for (const bool converting : { false, true })
            for (int child = 0; child < 2; ++child)
            {
                const auto preset = racePreset (base.folder, round, converting, child);
                auto reloaded = reload (preset);
                ASSERT_NE (reloaded, nullptr) << preset.getFullPathName();
                EXPECT_NEAR (pitchAt (*reloaded, 60), racePitch (child, round, converting), 1.0) << preset.getFullPathName();
            }
}

//==============================================================================
TEST_F (SampleFiles, ACancelAFailureOrAClosedEditorLeaveTheZonesThePresetAndTheFoldersAsTheyWere)
{
    const auto a = writeSine (folder, "samples/a.wav", 220.0, 44100);
    const auto b = writeSine (folder, "samples/b.wav", 330.0, 44100);
    const auto c = writeSine (folder, "samples/c.wav", 440.0, 44100);
    addZone (*core, 0, a, 40);
    addZone (*core, 0, b, 50);
    addZone (*core, 0, c, 60);
    const auto preset = savedPreset ("kit/Kit.kivsmpl");
    const auto presetBytes = kivtest::bytesOf (preset);
    const auto kit = folder.file ("kit");

    const auto unchanged = [&] (const char* how) {
        EXPECT_EQ (kivtest::namesIn (kit), juce::StringArray ("Kit.kivsmpl")) << how;
        EXPECT_EQ (kivtest::bytesOf (preset), presetBytes) << how;
        EXPECT_EQ (urlOf (*core, 0, 0), a.getFullPathName()) << how;
        EXPECT_EQ (urlOf (*core, 0, 2), c.getFullPathName()) << how;
    };

    // Cancelled while the second file is written: the first, written whole, goes again.
    for (const int mode : { (int) PresetBrowser::copySamples, (int) PresetBrowser::convertSamples })
    {
        browser->beforeSampleFile = [this] (int file) {
            if (file == 1)
                juce::MessageManager::callAsync ([this] { browser->getSampleRunDialog().cancel(); });
            // The cancel lands while this file is being written.
            if (file == 1)
                while (! browser->getSampleRunDialog().getStatusText().startsWith ("Cancel"))
                    juce::Thread::sleep (1);
        };
        ASSERT_TRUE (runSamples (mode));
        EXPECT_TRUE (browser->getLastSampleReport().cancelled);
        unchanged (mode == 0 ? "copy cancelled" : "conversion cancelled");
        EXPECT_EQ (kivtest::namesIn (folder.file ("samples")), juce::StringArray ({ "a.wav", "b.wav", "c.wav" }));
        EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("\n");
    }

    // The editor closes (the browser goes) while the run writes: nothing of it stays.
    {
        juce::WaitableEvent reached, release;
        browser->beforeSampleFile = [&] (int file) {
            if (file == 1)
            {
                reached.signal();
                release.wait (60000);
            }
        };
        ASSERT_TRUE (browser->applySampleOperation (PresetBrowser::copySamples));
        ASSERT_TRUE (reached.wait (60000));
        release.signal();
        browser.reset();
        unchanged ("browser deleted");
        browser = std::make_unique<PresetBrowser> (*core, nullptr);
        browser->onFailure = [this] (const juce::String& message) { told.add (message); };
    }

#if ! JUCE_WINDOWS
    // The preset's folder is renamed while the run writes, and the user
    // makes another of its name holding a file named as the run's first
    // copy; then Cancel. The run removes its own copy in the renamed folder
    // and leaves the user's file whole. (A held folder cannot be renamed on
    // Windows.)
    {
        const auto moved = folder.file ("kit moved");
        const auto usersFile = kit.getChildFile ("a.wav");
        browser->beforeSampleFile = [&] (int file) {
            if (file != 1)
                return;
            ASSERT_TRUE (kit.moveFileTo (moved));
            ASSERT_TRUE (kit.createDirectory());
            ASSERT_TRUE (usersFile.replaceWithText ("the user's own"));
            juce::MessageManager::callAsync ([this] { browser->getSampleRunDialog().cancel(); });
            while (! browser->getSampleRunDialog().getStatusText().startsWith ("Cancel"))
                juce::Thread::sleep (1);
        };
        ASSERT_TRUE (runSamples (PresetBrowser::copySamples));
        browser->beforeSampleFile = nullptr;
        EXPECT_TRUE (browser->getLastSampleReport().cancelled);
        EXPECT_EQ (usersFile.loadFileAsString(), "the user's own") << "a file of the folder that took the name";
        EXPECT_EQ (kivtest::namesIn (moved), juce::StringArray ("Kit.kivsmpl")) << "the run's copy in the renamed folder";
        EXPECT_EQ (urlOf (*core, 0, 0), a.getFullPathName());
        ASSERT_TRUE (kit.deleteRecursively());
        ASSERT_TRUE (moved.moveFileTo (kit));
        unchanged ("folder renamed during the run");
    }

    // The disk fills at the second file: the first and the last are copied,
    // the second's zone stays on its file and is named with the reason.
    {
        const auto small = writeSine (folder, "samples/small.wav", 550.0, 2205);
        const auto last = writeSine (folder, "samples/last.wav", 660.0, 2205);
        emptyInstrument (*core);
        addZone (*core, 0, small, 40);
        addZone (*core, 0, b, 50);
        addZone (*core, 0, last, 60);
        {
            kivtest::ScopedFileSizeLimit fullDisk (100000); // a second of 24-bit stereo does not fit
            ASSERT_TRUE (fullDisk.isActive());
            ASSERT_TRUE (runSamples (PresetBrowser::copySamples));
        }
        const auto& report = browser->getLastSampleReport();
        EXPECT_EQ (report.repointed, 2);
        EXPECT_EQ (report.notMoved, juce::StringArray ("Layer A, zone 2 (b.wav): Could not write " + kit.getChildFile ("b.wav").getFullPathName()
                                                       + ": File too large"));
        EXPECT_EQ (kivtest::namesIn (kit), juce::StringArray ({ "Kit.kivsmpl", "last.wav", "small.wav" }));
        EXPECT_EQ (urlOf (*core, 0, 0), kit.getChildFile ("small.wav").getFullPathName());
        EXPECT_EQ (urlOf (*core, 0, 1), b.getFullPathName());
        EXPECT_EQ (urlOf (*core, 0, 2), kit.getChildFile ("last.wav").getFullPathName());
        EXPECT_TRUE (preset.loadFileAsString().contains ("last.wav")) << "the preset records what moved";
    }

    // The disk fills at the preset itself, which the run writes after the
    // copies: the zone plays its copy, the old preset stays whole, the user
    // is told, and the next run may start.
    {
        const auto tiny = writeSine (folder, "samples/tiny.wav", 770.0, 100);
        emptyInstrument (*core);
        addZone (*core, 0, tiny, 40);
        const auto before = kivtest::bytesOf (preset);
        ASSERT_GT (preset.getSize(), 3000);
        told.clear();
        {
            kivtest::ScopedFileSizeLimit fullDisk (2000); // the copy fits, the preset does not
            ASSERT_TRUE (fullDisk.isActive());
            ASSERT_TRUE (runSamples (PresetBrowser::copySamples));
        }
        EXPECT_EQ (browser->getLastSampleReport().repointed, 1);
        EXPECT_EQ (urlOf (*core, 0, 0), kit.getChildFile ("tiny.wav").getFullPathName());
        EXPECT_EQ (kivtest::bytesOf (preset), before);
        ASSERT_EQ (told.size(), 1);
        EXPECT_TRUE (told[0].startsWith ("Could not write " + preset.getFullPathName())) << told[0];
        EXPECT_FALSE (browser->isSampleRunGoing());
    }
#endif
}

#if JUCE_LINUX
// A Convert writes beside each source: over more folders than the process
// may hold files open, every sample converts, the run holds a few
// descriptors whatever the count (one folder's turn at a time), and the
// host's own opens go on succeeding meanwhile. A cancel late in such a run
// takes back what it wrote in the folders it has left already, and a file
// another run took meanwhile (found holding its bytes) stays that run's.
TEST_F (SampleFiles, AConvertOverMoreFoldersThanTheProcessMayOpenConvertsThemAllAndLeavesOpensFree)
{
    int descriptors = 0, highest = 0;
    ASSERT_TRUE (kivtest::openDescriptors (descriptors, highest));
    // Room for the test's own opens, and fewer than the folders.
    const int limit = highest + 1 + 64;
    const int count = limit + 16;
    juce::Array<juce::File> samples;
    for (int i = 0; i < count; ++i)
    {
        samples.add (writeSine (folder, "s/" + juce::String (i) + "/s.wav", 220.0 + i, 441));
        addZone (*core, 0, samples.getLast(), 36 + i % 60);
    }
    savedPreset ("kit/Kit.kivsmpl");
    const auto probe = folder.file ("probe");
    ASSERT_TRUE (probe.replaceWithText ("the host's own file"));

    int items = 0, failedOpens = 0, most = 0;
    std::function<void (int)> during;
    browser->beforeSampleFile = [&] (int item) {
        ++items;
        // What the run holds right before each write, and an open of the host's.
        int now = 0, top = 0, held = 0;
        if (kivtest::openDescriptors (now, top, &held, folder.file ("s")))
            most = juce::jmax (most, held);
        else
            ++failedOpens;
        const int opened = ::open (probe.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (opened < 0)
            ++failedOpens;
        else
            ::close (opened);
        if (during)
            during (item);
    };
    const auto convert = [&] {
        items = failedOpens = most = 0;
        const kivtest::ScopedOpenFileLimit few (limit);
        EXPECT_TRUE (few.isActive());
        return runSamples (PresetBrowser::convertSamples);
    };
    const auto kivwavsIn = [&] (const juce::File& sample) {
        return sample.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.kivwav").size();
    };

    // Cancelled at the last file: every folder left behind is as it was,
    // but the one whose converted file another run took meanwhile.
    const auto key = core->getAudioDataLoader()->getMappingStore().getCipherKey();
    juce::File taken;
    juce::MemoryBlock takenBytes;
    during = [&] (int) {
        if (items == 2)
        {
            // The first file written: another run finds it holding its bytes and takes it.
            for (const auto& sample : samples)
                if (kivwavsIn (sample) == 1)
                    taken = sample.getSiblingFile ("s.kivwav");
            takenBytes = kivtest::bytesOf (taken);
            // The run has left that folder, and no one else asks for it:
            // its turn is free at the first look. Had the run kept it,
            // waiting here, on the run's own thread, would never end, so
            // the take gives up the moment it would wait.
            bool wouldWait = false;
            const FolderLock turn (
                taken.getParentDirectory(), FolderLock::Target::folder, [&wouldWait] { return wouldWait; },
                [&wouldWait] { wouldWait = true; });
            ASSERT_TRUE (turn.isHeld()) << "another run must wait for the turn of a folder this run has left: the run still holds it ("
                                        << turn.getResult().getErrorMessage() << ")";
            const std::atomic<bool> stop { false };
            const auto placed = SafeFileWriter::placeNew (
                taken.getParentDirectory(), [] (int n) { return n == 1 ? juce::String ("s.kivwav") : "s (" + juce::String (n) + ").kivwav"; },
                (juce::int64) takenBytes.getSize(), [&] (juce::OutputStream& out) { return out.write (takenBytes.getData(), takenBytes.getSize()); },
                stop, &turn);
            EXPECT_TRUE (placed.result.wasOk() && ! placed.written && placed.file == taken) << placed.result.getErrorMessage();
        }
        if (items == count)
        {
            juce::MessageManager::callAsync ([this] { browser->getSampleRunDialog().cancel(); });
            while (! browser->getSampleRunDialog().getStatusText().startsWith ("Cancel"))
                juce::Thread::sleep (1);
        }
    };
    ASSERT_TRUE (convert());
    EXPECT_TRUE (browser->getLastSampleReport().cancelled);
    EXPECT_EQ (items, count);
    int left = 0;
    for (const auto& sample : samples)
        left += kivwavsIn (sample);
    EXPECT_EQ (left, 1) << "the run took back what it wrote, and only that";
    EXPECT_EQ (kivtest::bytesOf (taken), takenBytes) << "the file the other run took stays";
    EXPECT_EQ (urlOf (*core, 0, 0), samples[0].getFullPathName());
    ASSERT_TRUE (taken.deleteFile());

    during = nullptr;
    ASSERT_TRUE (convert());
    const auto& report = browser->getLastSampleReport();
    EXPECT_EQ (report.repointed, count);
    EXPECT_TRUE (report.notMoved.isEmpty()) << report.notMoved.size() << " not converted, the first: " << report.notMoved[0];
    EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("\n").substring (0, 300);
    EXPECT_EQ (items, count);
    EXPECT_EQ (failedOpens, 0) << "the host's opens failed while the run held its turns";
    EXPECT_GE (most, 1) << "the folder's turn is held while its file is written";
    EXPECT_LE (most, 2) << "descriptors the run held in its folders, over " << count << " folders";
    std::cout << "[  NOTE    ] " << count << " folders: at most " << most << " descriptors held by the run\n";
    int converted = 0;
    for (int i = 0; i < count; ++i)
        converted += urlOf (*core, 0, i) == samples[i].getSiblingFile ("s.kivwav").getFullPathName() ? 1 : 0;
    EXPECT_EQ (converted, count) << "zones that play their converted file";
}
#endif

// A folder renamed once the run has written into it and left it for the
// next: the run fails and no zone moves. What it wrote there goes wherever
// the folder went, as long as it can be found (renamed beside its name);
// where it cannot, the failure names the file, and nothing stays unnamed.
TEST_F (SampleFiles, AConvertFailedByAFolderRenamedAfterItsTurnRemovesWhatItWroteThereOrNamesIt)
{
    const auto f0 = writeSine (folder, "s/f0/s.wav", 220.0, 4410);
    const auto f1 = writeSine (folder, "s/f1/s.wav", 330.0, 4410);
    addZone (*core, 0, f0, 40);
    addZone (*core, 0, f1, 50);
    savedPreset ("kit/Kit.kivsmpl");

    struct Case
    {
        const char* what;
        const char* movedTo;
        bool found; // where the run can reach it to remove its file
    };
    const Case cases[] { { "renamed beside its name", "s/f.moved", true }, { "moved into another folder", "elsewhere/f.moved", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        told.clear();
        const auto moved = folder.file (c.movedTo);
        juce::File left; // the folder written first, then moved
        int items = 0;
        browser->beforeSampleFile = [&] (int) {
            // The first folder's file is there and its turn given up: the folder goes.
            if (++items != 2)
                return;
            for (const auto& sample : { f0, f1 })
                if (sample.getSiblingFile ("s.kivwav").existsAsFile())
                    left = sample.getParentDirectory();
            ASSERT_NE (left, juce::File());
            ASSERT_TRUE (moved.getParentDirectory().createDirectory());
            ASSERT_TRUE (left.moveFileTo (moved));
        };
        ASSERT_TRUE (runSamples (PresetBrowser::convertSamples));
        browser->beforeSampleFile = nullptr;
        ASSERT_NE (left, juce::File());

        const auto& report = browser->getLastSampleReport();
        EXPECT_EQ (report.repointed, 0);
        EXPECT_EQ (urlOf (*core, 0, 0), f0.getFullPathName()) << "no zone plays a new file";
        EXPECT_EQ (urlOf (*core, 0, 1), f1.getFullPathName()) << "no zone plays a new file";
        const auto why = "The folder " + left.getFullPathName() + " was moved or renamed during the run";
        ASSERT_EQ (report.notMoved.size(), 2);
        EXPECT_TRUE (report.notMoved[0].endsWith (why)) << report.notMoved[0];
        ASSERT_EQ (told.size(), 1);
        const auto leftFile = left.getChildFile ("s.kivwav").getFullPathName();
        const auto other = (left == f0.getParentDirectory() ? f1 : f0).getParentDirectory();
        EXPECT_EQ (kivtest::namesIn (other), juce::StringArray ("s.wav"));
        if (c.found)
        {
            EXPECT_EQ (kivtest::namesIn (moved), juce::StringArray ("s.wav"))
                << "the converted file left in the renamed folder: " << moved.getChildFile ("s.kivwav").getSize() << " bytes";
            EXPECT_FALSE (told[0].contains ("s.kivwav")) << told[0];
        }
        else
        {
            // Out of reach: named where it was written, with the reason.
            EXPECT_EQ (kivtest::namesIn (moved), juce::StringArray ({ "s.kivwav", "s.wav" }));
            EXPECT_TRUE (told[0].contains ("1 file the run wrote could not be removed:\n" + leftFile
                                           + ": its folder was moved or renamed during the run, and was not found again"))
                << told[0];
        }
        ASSERT_TRUE (moved.getChildFile ("s.kivwav").deleteFile() || c.found);
        ASSERT_TRUE (moved.moveFileTo (left));
    }
}

// Renamed after the run's own last look at its folders, before the look on
// the message thread where the files would be put to use: the run is told
// it failed only once what it made is removed, or named where it cannot be.
// A folder above it renamed (the user renames the library the samples are
// in) leaves it as reachable as a folder renamed itself.
TEST_F (SampleFiles, AFolderRenamedAsTheRunHandsOverIsToldOnceWhatItMadeThereIsRemovedOrNamed)
{
    const auto source = writeSine (folder, "samples/a.wav", 220.0, 4410);
    struct Case
    {
        const char* what;
        const char* writtenTo;                                 // the run's folder
        std::vector<std::pair<const char*, const char*>> renames; // in this order
        const char* now;                                       // where the run's folder is then
        bool found;
    };
    const Case cases[] {
        { "renamed beside its name", "f", { { "f", "f.moved" } }, "f.moved", true },
        { "moved into another folder", "f", { { "f", "elsewhere/f.moved" } }, "elsewhere/f.moved", false },
        { "its parent renamed", "lib/f", { { "lib", "lib.moved" } }, "lib.moved/f", true },
        { "a folder further up renamed", "top/lib/f", { { "top", "top.moved" } }, "top.moved/lib/f", true },
        { "renamed, and its parent too", "lib/f", { { "lib/f", "lib/f.moved" }, { "lib", "lib.moved" } }, "lib.moved/f.moved", true },
        { "its parent moved into another folder", "lib/f", { { "lib", "elsewhere/lib.moved" } }, "elsewhere/lib.moved/f", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto target = folder.file (c.writtenTo);
        const auto now = folder.file (c.now);
        ASSERT_TRUE (target.createDirectory());
        SampleFileRun::Request request;
        request.items.push_back (copyInto (source, target));
        request.beforeHandOver = [&] {
            for (const auto& [from, to] : c.renames)
            {
                ASSERT_TRUE (folder.file (to).getParentDirectory().createDirectory());
                ASSERT_TRUE (folder.file (from).moveFileTo (folder.file (to)));
            }
        };
        std::optional<SampleFileRun::Outcome> outcome;
        juce::StringArray namesWhenTold;
        SampleFileRun run (std::move (request), [&] (const SampleFileRun::Outcome& o) {
            outcome = o;
            namesWhenTold = kivtest::namesIn (now);
            return std::vector<bool>();
        });
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return run.hasEnded(); }, 60000));
        ASSERT_TRUE (outcome.has_value());
        EXPECT_EQ (outcome->result.getErrorMessage(), "The folder " + target.getFullPathName() + " was moved or renamed during the run");
        if (c.found)
        {
            EXPECT_TRUE (namesWhenTold.isEmpty()) << "removed before the failure is told";
            EXPECT_TRUE (outcome->leftBehind.isEmpty()) << outcome->leftBehind.joinIntoString ("\n");
        }
        else
        {
            EXPECT_EQ (namesWhenTold, juce::StringArray ("a.wav"));
            EXPECT_EQ (outcome->leftBehind, juce::StringArray (target.getChildFile ("a.wav").getFullPathName()
                                                              + ": its folder was moved or renamed during the run, and was not found again"));
        }
        EXPECT_EQ (kivtest::namesIn (now), namesWhenTold);
        for (const auto& [from, to] : c.renames)
            folder.file (to).deleteRecursively();
        folder.file ("elsewhere").deleteRecursively();
    }
}

// Runs over many folders, with folders and the folders above them renamed
// or moved elsewhere at random points, and Cancel pressed at random points:
// whatever happens, every file a run made and left is named: where it is
// when its folder can be found (beside its name, or beneath a folder
// renamed above it), or where it was written when it was moved elsewhere.
TEST_F (SampleFiles, RunsCancelledOrFailedByRandomRenamesLeaveNoFileUnnamed)
{
    const auto source = writeSine (folder, "samples/a.wav", 220.0, 441);
    constexpr int groups = 4, perGroup = 8;
    std::mt19937 random (80);
    int removedAll = 0, named = 0, runs = 0;
    for (int seed = 0; seed < 40; ++seed)
    {
        SCOPED_TRACE ("run " + juce::String (seed));
        const auto root = folder.file ("runs/" + juce::String (seed));
        SampleFileRun::Request request;
        for (int g = 0; g < groups; ++g)
            for (int f = 0; f < perGroup; ++f)
            {
                const auto target = root.getChildFile ("g" + juce::String (g)).getChildFile ("f" + juce::String (f));
                ASSERT_TRUE (target.createDirectory());
                request.items.push_back (copyInto (source, target));
            }
        // At random items: a folder written already renamed, a group renamed,
        // a group moved elsewhere, or Cancel.
        std::vector<std::function<void()>> events;
        SampleFileRun* running = nullptr;
        const int at1 = 1 + (int) (random() % (groups * perGroup - 1)), at2 = 1 + (int) (random() % (groups * perGroup - 1));
        const auto kind1 = random() % 4, kind2 = random() % 4;
        const auto eventOf = [&root, &running] (unsigned kind, int seedValue) -> std::function<void()> {
            const int g = seedValue % groups, f = seedValue % perGroup;
            const auto group = root.getChildFile ("g" + juce::String (g));
            switch (kind)
            {
                case 0: return [group, f] { group.getChildFile ("f" + juce::String (f)).moveFileTo (group.getChildFile ("f" + juce::String (f) + ".moved")); };
                case 1: return [group] { group.moveFileTo (group.getSiblingFile (group.getFileName() + ".moved")); };
                case 2: return [group, root] { root.getChildFile ("elsewhere").createDirectory(); group.moveFileTo (root.getChildFile ("elsewhere").getChildFile (group.getFileName())); };
                default: return [&running] { running->cancel(); };
            }
        };
        const auto first = eventOf (kind1, (int) random()), second = eventOf (kind2, (int) random());
        request.beforeItem = [&] (int item) {
            if (item == at1)
                first();
            if (item == at2)
                second();
        };
        std::optional<SampleFileRun::Outcome> outcome;
        SampleFileRun run (std::move (request), [&] (const SampleFileRun::Outcome& o) {
            outcome = o;
            return std::vector<bool>();
        });
        running = &run;
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return run.hasEnded(); }, 60000));
        ASSERT_TRUE (outcome.has_value());
        ++runs;

        // Every file the run made that stays, found where it is now.
        juce::StringArray leftNames;
        for (const auto& entry : outcome->leftBehind)
            leftNames.add (entry.upToFirstOccurrenceOf (": ", false, false));
        int stayed = 0;
        for (const auto& file : root.findChildFiles (juce::File::findFiles, true))
        {
            ++stayed;
            // Where it was written: its folder's names as the run began.
            const auto folderNow = file.getParentDirectory();
            const auto written = root.getChildFile (folderNow.getParentDirectory().getFileName().upToFirstOccurrenceOf (".", false, false))
                                     .getChildFile (folderNow.getFileName().upToFirstOccurrenceOf (".", false, false))
                                     .getChildFile (file.getFileName());
            const bool outOfReach = file.isAChildOf (root.getChildFile ("elsewhere"));
            EXPECT_TRUE (leftNames.contains (file.getFullPathName()) || (outOfReach && leftNames.contains (written.getFullPathName())))
                << file.getFullPathName() << " stays unnamed; named: " << outcome->leftBehind.joinIntoString ("\n").toStdString()
                << "; result " << outcome->result.getErrorMessage() << (outcome->cancelled ? " (cancelled)" : "");
        }
        EXPECT_EQ (stayed, outcome->leftBehind.size());
        if (! outcome->succeeded())
            (stayed == 0 ? removedAll : named) += 1;
        root.deleteRecursively();
    }
    std::printf ("%d runs: %d failed or cancelled with nothing left, %d with what stayed named\n", runs, removedAll, named);
}

// A failed run takes the turn of a folder renamed meanwhile again to remove
// what it wrote there, and another run holds it; the editor closes while it
// waits. The wait ends with the editor, and what stays is named in the log,
// as no one is left to tell.
TEST_F (SampleFiles, FilesARunCouldNotRemoveBeforeItsEditorClosedAreNamedInTheLog)
{
    const auto source = writeSine (folder, "samples/a.wav", 220.0, 4410);
    const auto target = folder.file ("f"), moved = folder.file ("f.moved");
    ASSERT_TRUE (target.createDirectory());
    std::unique_ptr<FolderLock> anotherRun;
    SampleFileRun::Request request;
    request.items.push_back (copyInto (source, target));
    request.beforeHandOver = [&] {
        ASSERT_TRUE (target.moveFileTo (moved));
        // The run has left the folder, and no one else asks for it: its turn
        // is free at the first look. Had the run kept it, waiting here, on
        // the run's own thread, would never end, so the take gives up the
        // moment it would wait.
        bool wouldWait = false;
        anotherRun = std::make_unique<FolderLock> (
            moved, FolderLock::Target::folder, [&wouldWait] { return wouldWait; }, [&wouldWait] { wouldWait = true; });
        ASSERT_TRUE (anotherRun->isHeld()) << "another run must wait for the turn of a folder this run has left: the run still holds it ("
                                           << anotherRun->getResult().getErrorMessage() << ")";
    };
    kivtest::CapturedLog log;
    bool toldOwner = false;
    auto run = std::make_unique<SampleFileRun> (std::move (request), [&toldOwner] (const SampleFileRun::Outcome&) {
        toldOwner = true;
        return std::vector<bool>();
    });
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return run->getProgress().waiting.load(); }, 60000));
    run.reset(); // the editor closes
    EXPECT_FALSE (toldOwner);
    EXPECT_EQ (kivtest::namesIn (moved), juce::StringArray ("a.wav")) << "left to the other run's turn";
    const auto lines = log.taken();
    EXPECT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[0], "Kiv-Sampler: a sample run could not remove a file it wrote: " + moved.getChildFile ("a.wav").getFullPathName()
                             + ": the run was closed while another run held its folder");
    anotherRun.reset();
}

TEST_F (SampleFiles, WhileAnotherRunHoldsTheFolderTheDialogSaysSoAndCancelEndsTheWait)
{
    const auto a = writeSine (folder, "samples/a.wav", 220.0, 4410);
    addZone (*core, 0, a, 40);
    const auto preset = savedPreset ("kit/Kit.kivsmpl");

    auto other = std::make_unique<FolderLock> (folder.file ("kit"), FolderLock::Target::folder);
    ASSERT_TRUE (other->isHeld());
    ASSERT_TRUE (browser->applySampleOperation (PresetBrowser::copySamples));
    auto& dialog = browser->getSampleRunDialog();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return dialog.getStatusText() == SampleRunDialog::waitingText; }, 60000))
        << dialog.getStatusText();
    dialog.cancel();
    ASSERT_TRUE (waitForRunEnd());
    EXPECT_TRUE (browser->getLastSampleReport().cancelled);
    EXPECT_EQ (kivtest::namesIn (folder.file ("kit")), juce::StringArray ("Kit.kivsmpl"));

    // Waiting again, the run goes on once the other's turn is over.
    ASSERT_TRUE (browser->applySampleOperation (PresetBrowser::copySamples));
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return dialog.getStatusText() == SampleRunDialog::waitingText; }, 60000));
    other.reset();
    ASSERT_TRUE (waitForRunEnd());
    EXPECT_EQ (browser->getLastSampleReport().repointed, 1);
    EXPECT_EQ (urlOf (*core, 0, 0), folder.file ("kit/a.wav").getFullPathName());
}

//==============================================================================
TEST_F (SampleFiles, SaveFileWritesWhatTheNameAsksForAndEveryZoneOfThatFilePlaysIt)
{
    const auto key = core->getAudioDataLoader()->getMappingStore().getCipherKey();
    SaveSampleUtility utility (core.get(), 0);
    juce::File answer;
    utility.getFileChooser().setScript ([&answer] (const FileChooserSeam::Request&, FileChooserSeam::Answer done) { done (answer); });
    juce::StringArray failures;
    utility.onFailure = [&failures] (const juce::String& message) { failures.add (message); };

    struct Case
    {
        const char* name;
        const char* source;   // the zone's sample ("h.kivwav": a container of a WAV file)
        const char* saveAs;
        bool embedded;        // the preset carries its samples; the files go before it is loaded again
        bool overOtherZone;   // saveAs is the file a second zone plays
    };
    const Case cases[] { { "embedded samples", "x.wav", "z.wav", true, false },
                         { "over another zone's sample", "x.wav", "y.wav", false, true },
                         { "over another zone's sample, embedded", "x.wav", "y.wav", true, true },
                         { "a container saved as WAV", "h.kivwav", "Hcopy.wav", false, false },
                         { "a WAV saved as a container", "x.wav", "Hcopy.kivwav", false, false },
                         { "a container saved as WAV, embedded", "h.kivwav", "Hcopy.wav", true, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder here;
        const auto x = writeSine (here, "x.wav", 220.0, 22050);
        const auto y = writeSine (here, "y.wav", 330.0, 22050);
        const auto h = here.file ("h.kivwav");
        ASSERT_TRUE (KivWavFile::writeContainer (writeSine (here, "plain/h.wav", 220.0, 22050), h, key));
        const auto source = here.file (c.source);
        emptyInstrument (*core);
        auto* zone = addZone (*core, 0, source, 60);
        addZone (*core, 1, y, 70);
        set (*core, ParameterIds::includewaveinpreset, c.embedded ? 1.0f : 0.0f);

        answer = here.file (c.saveAs);
        utility.save (*zone);
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! utility.isRunning(); }, 60000));
        ASSERT_TRUE (waitForJobs (*core));
        ASSERT_TRUE (failures.isEmpty()) << failures.joinIntoString ("\n");
        EXPECT_EQ (urlOf (*core, 0, 0), answer.getFullPathName());

        // What the name asks for: a container deciphers to a WAV file, a WAV file is a RIFF file.
        const auto written = kivtest::bytesOf (answer);
        auto plain = written;
        if (answer.hasFileExtension ("kivwav"))
            KivWavFile::decipher (plain.getData(), plain.getSize(), key);
        EXPECT_EQ (juce::String::fromUTF8 ((const char*) plain.getData(), 4), "RIFF");

        // At once, every zone of the file plays what it holds now.
        EXPECT_NEAR (pitchAt (*core, 60), 220.0, 1.0);
        EXPECT_NEAR (pitchAt (*core, 70), c.overOtherZone ? 220.0 : 330.0, 1.0);

        auto preset = here.file ("Kit.kivsmpl");
        ASSERT_TRUE (core->savePreset (preset));
        if (c.embedded)
            for (const auto& name : { c.source, c.saveAs, "y.wav" })
                here.file (name).deleteFile();
        auto reloaded = reload (preset);
        ASSERT_NE (reloaded, nullptr);
        EXPECT_EQ (urlOf (*reloaded, 0, 0), answer.getFullPathName());
        EXPECT_NEAR (pitchAt (*reloaded, 60), 220.0, 1.0);
        EXPECT_NEAR (pitchAt (*reloaded, 70), c.overOtherZone ? 220.0 : 330.0, 1.0);
    }

    // A name no format of the program is written under is refused with the reason.
    TempFolder here;
    const auto x = writeSine (here, "x.wav", 220.0, 4410);
    auto* zone = addZone (*core, 0, x, 60);
    answer = here.file ("x.aif");
    utility.save (*zone);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return failures.size() == 1; }, 60000));
    EXPECT_EQ (failures[0], "Could not save " + answer.getFullPathName()
                                + ": a .wav sample is saved as .wav, as a WAV file (.wav) or as a container (.kivwav), not as .aif");
    EXPECT_FALSE (answer.exists());
    EXPECT_EQ (urlOf (*core, 0, zone == nullptr ? 0 : core->getAudioDataLoader()->getMappingStore().indexOfMapping (0, zone)),
               x.getFullPathName());
}

//==============================================================================
TEST_F (SampleFiles, ASaveOverAPresetAnotherInstanceSavedSinceAsksFirst)
{
    const auto a = writeSine (folder, "samples/a.wav", 220.0, 4410);
    addZone (*core, 0, a, 40);
    auto preset = savedPreset ("kit/Kit.kivsmpl");

    // A second instance with the same preset saves it.
    KivCore other;
    ASSERT_TRUE (other.loadPreset (preset, true));
    ASSERT_TRUE (waitForJobs (other));
    set (other, ParameterIds::volume, 0.2f);
    ASSERT_TRUE (core->currentPresetChangedOnDisk() == false);
    auto same = preset;
    ASSERT_TRUE (other.savePreset (same));
    const auto theirs = kivtest::bytesOf (preset);
    EXPECT_TRUE (core->currentPresetChangedOnDisk());
    EXPECT_FALSE (other.currentPresetChangedOnDisk());

    auto& question = browser->getQuestionDialog();
    struct Step
    {
        const char* what;
        std::function<void()> ask;
    };
    const Step steps[] { { "Save", [this] { browser->saveCurrent(); } },
                         { "Copy Samples", [this] { browser->copyOrConvertSamples (PresetBrowser::copySamples); } },
                         { "Convert", [this] { browser->copyOrConvertSamples (PresetBrowser::convertSamples); } } };
    for (const auto& step : steps)
    {
        step.ask();
        ASSERT_TRUE (question.isAsking()) << step.what;
        EXPECT_TRUE (question.getQuestion().startsWith ("\"Kit.kivsmpl\" has changed on disk")) << step.what;
        EXPECT_EQ (question.getAnswers(), juce::StringArray ({ "Replace", "Save as...", "Cancel" }));
        question.answer (2);
        EXPECT_FALSE (browser->isSampleRunGoing()) << step.what;
        EXPECT_EQ (kivtest::bytesOf (preset), theirs) << step.what << ": the other's save stays";
    }

    // Replaced only when the user says so; then this instance's version is the one it knows.
    browser->saveCurrent();
    question.answer (0);
    EXPECT_NE (kivtest::bytesOf (preset), theirs);
    EXPECT_FALSE (core->currentPresetChangedOnDisk());
    browser->saveCurrent();
    EXPECT_FALSE (question.isAsking());

    // Saved by the other while this one copies its samples: the copy is
    // done, and the save at its end asks instead of replacing.
    browser->beforeSampleFile = [&] (int) {
        juce::MessageManager::callAsync ([&] {
            auto path = preset;
            (void) other.savePreset (path);
        });
        juce::Thread::sleep (50);
    };
    const auto before = kivtest::bytesOf (preset);
    ASSERT_TRUE (runSamples (PresetBrowser::copySamples));
    EXPECT_EQ (urlOf (*core, 0, 0), folder.file ("kit/a.wav").getFullPathName());
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return question.isAsking(); }, 60000));
    EXPECT_NE (kivtest::bytesOf (preset), before);
    EXPECT_FALSE (kivtest::bytesOf (preset).toString().contains ("kit/a.wav")) << "the other's save stays until answered";
    question.answer (0);
    EXPECT_TRUE (preset.loadFileAsString().contains ("a.wav"));
}
