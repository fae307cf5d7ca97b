// The preset field's main menu and the file work behind it, through a real
// editor: menu contents from the live state, every result, and the choosers
// answered by the browser's seam.

#include <gtest/gtest.h>

#include <juce_cryptography/juce_cryptography.h>

#include <optional>

#include "EditorSession.h"
#include "browser/Sf2ImportDialog.h"
#include "common/Sf2BankWriter.h"
#include "EditorTestSupport.h"
#include "browser/PresetBrowser.h"
#include "browser/PresetChooser.h"
#include "browser/PresetComponent.h"
#include "common/FileSizeLimit.h"
#include "common/TestHelpers.h"
#include "params/ParamHelper.h"
#include "processor/Params.h"
#include "samples/KivWavFile.h"
#include "state/KivPropertiesBase.h"
#include "state/StateFixtures.h"
#include "widgets/ColourDialog.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivScalableComponent.h"

using namespace statefixtures;

namespace
{
// Checks the preset menu without opening it: menus are built and flattened into entries, and
// choices are made by passing result numbers to handleMenuResult. The fixture opens an editor
// session and scripts the browser's file chooser, which records each request and replies with the
// file held in answer. A test therefore sets answer before the menu result and afterwards looks at
// the requests, the core, the zones and the files on disk. Copies and conversions go on after the
// menu call returns, so waitForSamples has to come before their results are read.
struct Entry
{
    int id;
    juce::String text;
    bool enabled;
    bool ticked;
    bool isSubMenu;
};

// Copies the items of one menu level, without separators and without the contents of sub-menus. As
// the entries are copies, the menu may be a temporary that is gone when they are read.
std::vector<Entry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<Entry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (! item.isSeparator)
            entries.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked, item.subMenu != nullptr });
    }
    return entries;
}

// Finds the sub-menu by its text. If it is missing the result is empty, which callers notice
// through the expected number of entries.
std::vector<Entry> tuningEntries (const juce::PopupMenu& menu)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().subMenu != nullptr && it.getItem().text == "Microtuning")
            return entriesOf (*it.getItem().subMenu);
    return {};
}

// Returns a pointer into the given vector, or null when no entry has the ID. On a temporary vector
// the result is valid only to the end of the full expression.
const Entry* find (const std::vector<Entry>& entries, int id)
{
    for (const auto& e : entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

// Holds plain pointers into the open editor. They go stale when the editor is closed, so a test
// that closes it and replaces the core calls SetUp again, which fetches them anew and installs the
// script in the new browser.
struct PresetMenuFixture : public ::testing::Test, public editortest::EditorSession
{
    void SetUp() override
    {
        auto& e = open();
        chooser = &e.getPresetBar().getChooser();
        browser = &chooser->getPresetBrowser();
        // Reads answer when a request arrives, not when the script is installed, so a test can
        // change it between two menu results.
        browser->getFileChooser().setScript ([this] (const FileChooserSeam::Request& request, FileChooserSeam::Answer done) {
            requests.push_back (request);
            if (answerAtOnce)
                done (answer);
            else
                pending = std::move (done);
        });
    }

    void TearDown() override
    {
        // The settings file is shared by the whole test program.
        auto* settings = core->getProperties();
        // Both the switch and the remembered folders would otherwise reach later tests: a stored
        // folder changes where the next chooser starts.
        settings->setMidiProgramChangeEnabled (false);
        for (auto* key : { "sfzDirectory", "tuningDirectory", "savePresetDirectory" })
            settings->removeValue (key);
    }

    /** Until a copy or conversion the menu started has ended and the loads it queued have landed. */
    void waitForSamples()
    {
        // The order matters: the run queues loads, so waiting for the jobs first could end before
        // there were any.
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! browser->isSampleRunGoing(); }, 60000));
        EXPECT_TRUE (waitForJobs (*core));
    }

    PresetChooser* chooser = nullptr;
    PresetBrowser* browser = nullptr;
    std::vector<FileChooserSeam::Request> requests;
    // Left empty it stands for a chooser the user dismissed.
    juce::File answer;
    bool answerAtOnce = true;
    // The callback of a request that has not been answered, kept while answerAtOnce is false.
    FileChooserSeam::Answer pending;
    TempFolder folder;
};
} // namespace

TEST_F (PresetMenuFixture, TheFieldShowsDefaultUntilTheFirstTickThenTheProgramName)
{
    // A chooser made now, as the editor makes it: "Default" until its first tick.
    const auto made = juce::Time::getMillisecondCounterHiRes();
    // A second chooser beside the editor's own, because the latter may already have had its first
    // tick. The time above is read before it is built, so the measured delay can come out too long
    // but not too short.
    PresetChooser fresh (*core, &editor->getContent(), editor.get(), editor.get());
    EXPECT_EQ (fresh.getShownName(), "Default");
    // Zero means that no change has been seen; the predicate notes the time the first time it sees
    // another name.
    double changedAt = 0.0;
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([&] {
        if (fresh.getShownName() != "Default")
            changedAt = juce::Time::getMillisecondCounterHiRes();
        return changedAt > 0.0;
    }, 60000));
    EXPECT_EQ (fresh.getShownName(), "Startup");
    EXPECT_GE (changedAt - made, 300.0);

    // A change of letter case alone is not shown.
    core->setProgramName ("STARTUP");
    chooser->refreshName();
    EXPECT_EQ (chooser->getShownName(), "Startup");
    // Differs by more than letter case, so this time the shown name must follow.
    core->setProgramName ("Bells");
    chooser->refreshName();
    EXPECT_EQ (chooser->getShownName(), "Bells");
}

TEST_F (PresetMenuFixture, TheMenuFollowsTheLiveState)
{
    // No current preset file: "Save as..." first, no "Save", no sample items.
    auto entries = entriesOf (chooser->buildMenu());
    ASSERT_FALSE (entries.empty());
    EXPECT_EQ (entries.front().id, PresetChooser::saveAsResult);
    EXPECT_EQ (entries.front().text, "Save as...");
    for (int absent : { 9, 3, 4 })
        EXPECT_EQ (find (entries, absent), nullptr) << absent;
    // The IDs from top to bottom, written as numbers so that a change to an ID or to the order
    // fails here. The 0 at index 6 belongs to a sub-menu, which has no result of its own.
    const std::vector<int> order { 1, 2, 24, 22, 11, 6, 0, 10, 12 };
    // Stops the test on a difference, as the loop below indexes the entries by the length of the
    // expected list.
    ASSERT_EQ (entries.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ (entries[i].id, order[i]) << entries[i].text;
    EXPECT_TRUE (entries[6].isSubMenu);

    auto tuning = tuningEntries (chooser->buildMenu());
    ASSERT_EQ (tuning.size(), 5u);
    // The last entry is a status line. It shares its result number with the lock item, so choosing
    // it flips the lock.
    EXPECT_EQ (tuning.back().text, "Active: Microtuning Disabled");
    EXPECT_EQ (tuning.back().id, PresetChooser::lockTuningResult);
    EXPECT_TRUE (tuning[0].enabled && tuning[1].enabled);
    EXPECT_FALSE (tuning[2].ticked || tuning[3].ticked);

    // A preset file on disk: "Save" leads, the two sample items appear.
    auto preset = folder.file ("Kit.kivsmpl");
    // Gives the core a current path at which a file exists; the menu, built anew for each check,
    // has to pick that up.
    ASSERT_TRUE (core->savePreset (preset));
    entries = entriesOf (chooser->buildMenu());
    EXPECT_EQ (entries.front().id, PresetChooser::saveResult);
    EXPECT_EQ (entries.front().text, "Save");
    EXPECT_NE (find (entries, 3), nullptr);
    EXPECT_NE (find (entries, 4), nullptr);

    // MTS on: the file items are disabled and "MTS" is ticked; the lock is ticked when set.
    auto& tuningState = core->getParams()->microTuning;
    // Written straight into the tuning state, not through the host parameter, as only the look of
    // the menu is tested here.
    tuningState.mtsEnabled = true;
    tuningState.tuningLock = true;
    tuning = tuningEntries (chooser->buildMenu());
    EXPECT_FALSE (tuning[0].enabled);
    EXPECT_FALSE (tuning[1].enabled);
    EXPECT_TRUE (tuning[2].ticked);
    EXPECT_TRUE (tuning[3].ticked);
    // Expects that no MTS server is running on the machine that runs the test.
    EXPECT_EQ (tuning.back().text, "Active: MTS server not connected!");
    tuningState.mtsEnabled = false;
    tuningState.tuningLock = false;
}

TEST_F (PresetMenuFixture, TuningProgramChangeAndColourResults)
{
    auto& tuning = core->getParams()->microTuning;
    auto* settings = core->getProperties();

    // Program change chosen twice: the setting and the file are as before.
    const bool first = settings->midiProgramChangeEnabled.load();
    const auto before = settings->getSettingsFile().loadFileAsString();
    chooser->handleMenuResult (PresetChooser::programChangeResult);
    EXPECT_NE (settings->midiProgramChangeEnabled.load(), first);
    // The pointer from find refers into a temporary vector, which lives until the end of this
    // statement.
    EXPECT_TRUE (find (entriesOf (chooser->buildMenu()), 10)->ticked != first);
    chooser->handleMenuResult (PresetChooser::programChangeResult);
    EXPECT_EQ (settings->midiProgramChangeEnabled.load(), first);
    // Brings the file up to date, since the check below reads from disk and not from the settings
    // in memory.
    ASSERT_TRUE (settings->saveSettings());
    // Has to agree with the way the settings are stored, or the second reader could not find the
    // key.
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.ignoreCaseOfKeyNames = true;
    juce::PropertiesFile disk (settings->getSettingsFile(), options);
    EXPECT_EQ (disk.getBoolValue ("midiProgramChangeEnabled"), first);

    // The status line flips the lock just as "Lock tuning" does.
    chooser->handleMenuResult (PresetChooser::lockTuningResult);
    EXPECT_TRUE (tuning.tuningLock.load());
    chooser->handleMenuResult (PresetChooser::lockTuningResult);
    EXPECT_FALSE (tuning.tuningLock.load());

    // "Reset tuning" resets even while locked.
    tuning.tuningLock = true;
    // By default an entry of the table equals its own note number. Note 60 is moved to 61, so the
    // reset has something to put back.
    tuning.tuningTable[60] = 61.0f;
    tuning.tuningFileName = "x.tun";
    chooser->handleMenuResult (PresetChooser::resetTuningResult);
    EXPECT_EQ (tuning.tuningTable[60].load(), 60.0f);
    EXPECT_TRUE (tuning.tuningFileName.isEmpty());
    tuning.tuningLock = false;

    // "MTS" flips the host parameter, which the engine mirrors.
    chooser->handleMenuResult (PresetChooser::mtsResult);
    // The parameter is read in its normalised form, 0 or 1 for a switch, hence the comparison with
    // 0.5.
    EXPECT_GT (core->getParams()->getParameter ("mtsenabled")->getValue(), 0.5f);
    EXPECT_TRUE (tuning.mtsEnabled.load());
    chooser->handleMenuResult (PresetChooser::mtsResult);
    EXPECT_LT (core->getParams()->getParameter ("mtsenabled")->getValue(), 0.5f);

    // "Change colour..." shows the dialog over the content.
    chooser->handleMenuResult (PresetChooser::changeColourResult);
    // The cast gives both sides the same pointer type for the comparison.
    EXPECT_EQ (chooser->getColourDialog().getParentComponent(), (juce::Component*) &editor->getContent());
    EXPECT_TRUE (core->getParamHelper()->overlayOpen.load());

    // A dismissed menu does nothing.
    chooser->handleMenuResult (0);
    // Covers the whole test: none of the results used above may have opened a file chooser.
    EXPECT_TRUE (requests.empty());
}

TEST_F (PresetMenuFixture, DefaultPresetAndReloadSamples)
{
    // A name other than "Startup", so the return to the default preset can be seen. The saved file
    // likewise gives the core a path that must be empty afterwards.
    core->setProgramName ("Something");
    auto preset = folder.file ("Kit.kivsmpl");
    ASSERT_TRUE (core->savePreset (preset));
    chooser->handleMenuResult (PresetChooser::defaultPresetResult);
    EXPECT_EQ (core->getProgramName(), "Startup");
    EXPECT_TRUE (core->getCurrentPresetPath().isEmpty());

    // Raised by hand, so that the reload is what clears it.
    core->getParams()->missingSampleDialogFlag = true;
    chooser->handleMenuResult (PresetChooser::reloadSamplesResult);
    EXPECT_FALSE (core->getParams()->missingSampleDialogFlag.load());
    EXPECT_TRUE (waitForJobs (*core));
    // A frame count above 0 is the sign that the zone's sample has been loaded, which can be asked
    // only after the jobs have ended.
    EXPECT_GT (core->getAudioDataLoader()->getMappingLists().getZone (0, 0)->frameCount.load(), 0);
}

TEST_F (PresetMenuFixture, SaveAsSuggestsALegalNameInsideTheStartFolder)
{
    // The requests stay unanswered, so nothing is written; only the suggested location counts.
    answerAtOnce = false;
    struct Case { const char* programName; const char* suggested; };
    // Separators and parent steps must not survive into the file name: "a/b\c" gives "abc". Where
    // nothing usable is left, as with ".." or an empty name, "Preset" takes its place.
    const Case cases[] { { "Startup", "Startup.kivsmpl" }, { "../../outside", "outside.kivsmpl" },
                         { "a/b\\c", "abc.kivsmpl" }, { "..", "Preset.kivsmpl" }, { "", "Preset.kivsmpl" } };
    for (const auto& c : cases)
    {
        core->setProgramName (c.programName);
        chooser->handleMenuResult (PresetChooser::saveAsResult);
        const auto suggested = requests.back().initialLocation;
        // The folder is checked apart from the name: with "../../outside" as the program name the
        // suggestion must still lie in the preset folder itself.
        EXPECT_EQ (suggested.getParentDirectory(), core->getPresetDirectory()) << c.programName;
        EXPECT_EQ (suggested.getFileName(), juce::String (c.suggested)) << c.programName;
    }

    // Extensions: none or another gets ".kivsmpl" appended; capitals count as the extension.
    EXPECT_EQ (PresetBrowser::withPresetExtension (juce::File ("/p/Kit")), juce::File ("/p/Kit.kivsmpl"));
    EXPECT_EQ (PresetBrowser::withPresetExtension (juce::File ("/p/Kit.txt")), juce::File ("/p/Kit.txt.kivsmpl"));
    EXPECT_EQ (PresetBrowser::withPresetExtension (juce::File ("/p/Kit.KIVSMPL")), juce::File ("/p/Kit.KIVSMPL"));
}

TEST_F (PresetMenuFixture, SaveWritesWithoutAskingOnlyOverAFileThisInstanceChose)
{
    // A document saved by another instance names its file as "path".
    auto stored = folder.file ("Stored.kivsmpl");
    juce::MemoryBlock hostState;
    {
        // Exists only in this block. That it saved the file gives no other instance the right to
        // overwrite it without asking.
        KivCore other;
        ASSERT_TRUE (other.savePreset (stored));
        other.getStateInformation (hostState);
    }
    // Any existing file, named by a host state, is written only where the user says.
    const auto victim = folder.file ("notes.txt");
    ASSERT_TRUE (victim.replaceWithText ("keep me"));
    for (const auto& named : { stored, victim })
    {
        // The editor works on the core, so it is closed before the core is replaced.
        close();
        core = std::make_unique<KivCore>();
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        ASSERT_NE (xml, nullptr);
        // Swaps the path in the host state as text. In the first round both paths are the same and
        // the document stays as it was saved; in the second it names notes.txt.
        auto document = juce::parseXML (xml->toString().replace (stored.getFullPathName(), named.getFullPathName()));
        ASSERT_NE (document, nullptr);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*document, block);
        core->setStateInformation (block.getData(), (int) block.getSize());
        // Makes sure the state really set the path, since otherwise the checks below would prove
        // nothing.
        ASSERT_EQ (core->getCurrentPresetPath(), named.getFullPathName());
        SetUp();

        const auto before = named.loadFileAsString();
        // Dated back so that a write shows even if it leaves the same bytes. Months count from 0,
        // so this is January 2000.
        named.setLastModificationTime (juce::Time (2000, 0, 1, 0, 0));
        // The user dismisses the chooser, so nothing at all may be written.
        answer = juce::File();
        chooser->handleMenuResult (PresetChooser::saveResult);
        ASSERT_EQ (requests.size(), 1u) << named.getFileName();
        EXPECT_EQ (requests[0].title, "Save Preset");
        EXPECT_EQ (named.loadFileAsString(), before);
        EXPECT_EQ (named.getLastModificationTime().getYear(), 2000);
        // For notes.txt no notes.kivsmpl may appear beside it. The stored preset is excepted,
        // because there the path with that extension is the file itself.
        EXPECT_FALSE (named.withFileExtension ("kivsmpl").existsAsFile() && named != stored);

        // The sample items ask the same way before they save anything.
        chooser->handleMenuResult (PresetChooser::copySamplesResult);
        EXPECT_EQ (requests.size(), 2u);
        EXPECT_EQ (named.loadFileAsString(), before);
        // Each round, and the part after the loop, counts its requests from zero.
        requests.clear();
    }

    // Loaded through "Load...", the file is the user's: "Save" writes over it at once.
    answer = stored;
    chooser->handleMenuResult (PresetChooser::loadResult);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Load Preset");
    EXPECT_EQ (requests[0].patterns, "*.kivsmpl;*.sfz");
    EXPECT_EQ (requests[0].initialLocation, folder.folder);
    // Dated back again, this time to show that the file is written.
    stored.setLastModificationTime (juce::Time (2000, 0, 1, 0, 0));
    chooser->handleMenuResult (PresetChooser::saveResult);
    // Still only the request made by "Load...": "Save" did not ask.
    EXPECT_EQ (requests.size(), 1u);
    EXPECT_GT (stored.getLastModificationTime().getYear(), 2000);
}

TEST_F (PresetMenuFixture, LoadImportsSfzFilesAsTheProgram)
{
    const auto sample = writeSine (folder, "s/tone.wav", 440.0, 4410);
    const auto sfz = folder.file ("Drums.SFZ");
    // The sample path is relative and must be resolved from the folder of the SFZ file. The
    // capitals in "Drums.SFZ" check that letter case does not matter for the extension.
    ASSERT_TRUE (sfz.replaceWithText ("<region> sample=s/tone.wav lokey=10 hikey=20\n"));
    answer = sfz;
    chooser->handleMenuResult (PresetChooser::loadResult);
    EXPECT_TRUE (waitForJobs (*core));
    const auto* zone = core->getAudioDataLoader()->getMappingLists().getZone (0, 0);
    ASSERT_NE (zone, nullptr);
    EXPECT_EQ (zone->lowkey, 10);
    EXPECT_EQ (juce::File (zone->url), sample);
    // An imported SFZ file is not a preset "Save" may write over.
    EXPECT_FALSE (core->mayOverwriteCurrentPreset());
}

TEST_F (PresetMenuFixture, TuningFilesThroughTheChooserAndTheStatusLabel)
{
    const auto tun = folder.file ("sub/Just.tun");
    ASSERT_TRUE (tun.getParentDirectory().createDirectory());
    // The file gives pitches in cents: 6950 is 69.50 in the table, half a semitone above note 69.
    ASSERT_TRUE (tun.replaceWithText ("[Tuning]\nnote 69=6950\n"));
    // Locked beforehand, to show that a tuning chosen by hand is loaded all the same and releases
    // the lock.
    core->getParams()->microTuning.tuningLock = true;

    answer = tun;
    chooser->handleMenuResult (PresetChooser::loadTuningResult);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Load Tuning File");
    EXPECT_EQ (requests[0].patterns, "*.tun");
    // No tuning folder is remembered yet, so the chooser starts in the preset folder.
    EXPECT_EQ (requests[0].initialLocation, core->getPresetDirectory());
    auto& tuning = core->getParams()->microTuning;
    EXPECT_NEAR (tuning.tuningTable[69].load(), 69.5f, 1.0e-4f);
    EXPECT_FALSE (tuning.tuningLock.load());
    EXPECT_EQ (core->getProperties()->getValue ("tuningDirectory"), tun.getParentDirectory().getFullPathName());

    // The PARAM page's status names the file (at the editor's next slow tick, every 800 ms).
    EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return editor->getStatusLabel().getText() == "Just.tun"; }, 60000));

    // The next tuning chooser starts in that folder.
    answer = juce::File();
    // Dismissed this time: only the start folder is of interest, and the loaded tuning must stay.
    chooser->handleMenuResult (PresetChooser::loadTuningResult);
    EXPECT_EQ (requests[1].initialLocation, tun.getParentDirectory());
    EXPECT_EQ (tuning.tuningFileName, "Just.tun");
}

TEST_F (PresetMenuFixture, SfzExportAndSoundFontImportShareTheirFolder)
{
    answer = folder.file ("X.SFZ");
    browser->sfzSave (2);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Save SF2 file");
    EXPECT_EQ (requests[0].patterns, "*.sfz");
    EXPECT_EQ (requests[0].initialLocation.getFileName(), "mapping.sfz");
    ASSERT_TRUE (folder.file ("X.SFZ").existsAsFile());
    // The extension in capitals counts, so no second one is appended.
    EXPECT_FALSE (folder.file ("X.SFZ.sfz").exists());
    const auto stored = core->getProperties()->getValue ("sfzDirectory");
    // The folder is stored with a slash at its end. juce::File drops it, so the next check
    // compares files and not strings.
    EXPECT_TRUE (stored.endsWith ("/"));
    EXPECT_EQ (juce::File (stored), folder.folder);

    juce::File bank;
    // Hands the chosen bank to the test in place of any earlier callback. The bank file is never
    // created, as only its path is looked at.
    browser->onSf2Chosen = [&bank] (const juce::File& f) { bank = f; };
    const auto other = folder.file ("banks");
    ASSERT_TRUE (other.createDirectory());
    answer = other.getChildFile ("piano.sf2");
    chooser->handleMenuResult (PresetChooser::importSf2Result);
    EXPECT_EQ (requests[1].title, "Load SF2 file");
    EXPECT_EQ (requests[1].patterns, "*.sf2");
    EXPECT_EQ (requests[1].initialLocation, folder.folder);
    EXPECT_EQ (bank, other.getChildFile ("piano.sf2"));

    // The import has just moved the remembered folder to "banks", and the next export has to start
    // there: both use the same setting.
    browser->sfzSave (0);
    EXPECT_EQ (requests[2].initialLocation, other.getChildFile ("mapping.sfz"));
}

TEST_F (PresetMenuFixture, CopySamplesIsByteIdenticalAndASecondRunChangesNothing)
{
    // A folder apart from the preset's, so that the samples really have to be copied.
    TempFolder samples;
    const auto a = writeSine (samples, "a.wav", 220.0, 4410);
    const auto b = writeSine (samples, "b.wav", 330.0, 4410);
    mapFiles (*core, 1, { a, b });
    auto preset = folder.file ("kit/Kit.kivsmpl");
    ASSERT_TRUE (preset.getParentDirectory().createDirectory());
    // Saved by this instance, so the copy may save the preset again without a chooser, and the
    // preset's folder is where the copies go.
    ASSERT_TRUE (core->savePreset (preset));

    chooser->handleMenuResult (PresetChooser::copySamplesResult);
    waitForSamples();
    EXPECT_TRUE (requests.empty());
    auto& lists = core->getAudioDataLoader()->getMappingLists();
    for (int i = 0; i < 2; ++i)
    {
        // The run has pointed the zone at the copy, so its path leads to the file that is compared
        // with the original.
        const juce::File copy (lists.getZone (1, i)->url);
        EXPECT_EQ (copy.getParentDirectory(), preset.getParentDirectory());
        juce::MemoryBlock original, copied;
        ASSERT_TRUE ((i == 0 ? a : b).loadFileAsData (original));
        ASSERT_TRUE (copy.loadFileAsData (copied));
        EXPECT_EQ (original, copied);
        // The zone has also been loaded again from its new place.
        EXPECT_GT (lists.getZone (1, i)->frameCount.load(), 0);
    }
    EXPECT_TRUE (preset.loadFileAsString().contains ("a.wav"));

    const auto files = preset.getParentDirectory().findChildFiles (juce::File::findFiles, false);
    const auto time = preset.getParentDirectory().getChildFile ("a.wav").getLastModificationTime();
    // Calls the operation directly. Every sample already lies beside the preset, so no zone may be
    // repointed, and an equal file count and time show that nothing was added or written again.
    EXPECT_TRUE (browser->applySampleOperation (PresetBrowser::copySamples));
    waitForSamples();
    EXPECT_EQ (browser->getLastSampleReport().repointed, 0);
    EXPECT_EQ (preset.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), files.size());
    EXPECT_EQ (preset.getParentDirectory().getChildFile ("a.wav").getLastModificationTime(), time);
}

TEST_F (PresetMenuFixture, ConvertMakesAContainerThatDeciphersToTheWav)
{
    TempFolder samples;
    // An odd number of frames, as the test needs a file whose size is not a multiple of 8; the
    // check on the tail below makes sure of it.
    const auto wav = writeSine (samples, "Tone.WAV", 440.0, 4411);
    const auto aif = samples.file ("other.aif");
    mapFiles (*core, 0, { wav });
    auto preset = folder.file ("Kit.kivsmpl");
    ASSERT_TRUE (core->savePreset (preset));

    chooser->handleMenuResult (PresetChooser::convertSamplesResult);
    waitForSamples();
    const auto container = samples.file ("Tone.kivwav");
    ASSERT_TRUE (container.existsAsFile());
    juce::MemoryBlock original, stored;
    ASSERT_TRUE (wav.loadFileAsData (original));
    ASSERT_TRUE (container.loadFileAsData (stored));
    // Enciphering keeps the length: a container has neither a header nor padding of its own.
    ASSERT_EQ (stored.getSize(), original.getSize());
    // The bytes left over after the last whole group of 8 stay as they are. A file of 8866 bytes,
    // for example, would end in 2 plain ones, while its first 8 must differ from the WAV file's.
    const auto tail = original.getSize() % 8;
    EXPECT_NE (tail, 0u);
    EXPECT_EQ (std::memcmp ((const char*) stored.getData() + stored.getSize() - tail,
                            (const char*) original.getData() + original.getSize() - tail, tail), 0);
    EXPECT_NE (std::memcmp (stored.getData(), original.getData(), 8), 0);
    // Works in place with the key of this core's mapping store; the buffer must then equal the WAV
    // file byte for byte.
    KivWavFile::decipher (stored.getData(), stored.getSize(), core->getAudioDataLoader()->getMappingStore().getCipherKey());
    EXPECT_EQ (stored, original);

    const auto* zone = core->getAudioDataLoader()->getMappingLists().getZone (0, 0);
    EXPECT_EQ (juce::File (zone->url), container);
    EXPECT_TRUE (preset.loadFileAsString().contains ("Tone.kivwav"));
    // Opens the zone to all keys so that note 60 is sure to play it. The fields are written
    // directly, so zonesChanged has to follow before the note is rendered.
    core->getAudioDataLoader()->getMappingLists().getZone (0, 0)->lowkey = 0;
    core->getAudioDataLoader()->getMappingLists().getZone (0, 0)->highkey = 127;
    core->getAudioDataLoader()->getMappingStore().zonesChanged (0);
    EXPECT_GT (rms (renderNote (*core, 60)), 0.01f);
    juce::ignoreUnused (aif);
}

TEST_F (PresetMenuFixture, ConvertLeavesUnreadableAndNonWavZonesAlone)
{
    TempFolder samples;
    const auto wav = writeSine (samples, "gone.wav", 440.0, 4410);
    const auto aif = samples.file ("tone.aif");
    // Holds the bytes of a WAV file, so only its extension tells it apart from a sample that is to
    // be converted.
    ASSERT_TRUE (wav.copyFileTo (aif));
    // Mapped and saved while both files can still be read; the permissions are changed only after
    // that.
    mapFiles (*core, 0, { wav, aif });
    auto preset = folder.file ("Kit.kivsmpl");
    ASSERT_TRUE (core->savePreset (preset));

    // The WAV file can no longer be read: no container, the zone keeps its path.
    // The conversion runs as an ordinary user (root reads every file), who may
    // write both folders and the preset: only the read is refused.
    ASSERT_EQ (::chmod (wav.getFullPathName().toRawUTF8(), 0), 0);
    for (const auto& writable : { samples.folder, folder.folder })
        ASSERT_EQ (::chmod (writable.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (::chmod (preset.getFullPathName().toRawUTF8(), 0666), 0);
    juce::StringArray told;
    browser->onFailure = [&told] (const juce::String& message) { told.add (message); };
    {
        // A trial read as the ordinary user. The block ends that role again before the conversion
        // starts, and the test is skipped where the permissions do not stop the read.
        kivtest::UnprivilegedFiles user;
        if (wav.loadFileAsString().isNotEmpty())
            GTEST_SKIP() << "every file is readable to this user";
    }
    // The files are read on the run's thread, as that user too.
    browser->beforeSampleFile = [] (int) {
        // Static to the thread so that the changed user outlasts this call: a plain local would
        // switch back before the file is read. Each further file sets it up anew, and it ends with
        // the thread.
        static thread_local std::optional<kivtest::UnprivilegedFiles> user;
        user.emplace();
    };
    EXPECT_TRUE (browser->applySampleOperation (PresetBrowser::convertSamples));
    waitForSamples();
    EXPECT_EQ (browser->getLastSampleReport().repointed, 0);
    // Messages are joined, so a second one, such as a failed save, would break the comparison.
    // Only one zone is counted: skipping the .aif file is no failure.
    EXPECT_EQ (told.joinIntoString ("\n"), "1 zone could not be converted:\nLayer A, zone 1 (gone.wav): Could not read "
                                               + wav.getFullPathName() + ": it cannot be opened")
        << "the preset itself is saved";
    EXPECT_FALSE (samples.file ("gone.kivwav").exists());
    EXPECT_FALSE (samples.file ("tone.kivwav").exists());
    auto& lists = core->getAudioDataLoader()->getMappingLists();
    EXPECT_EQ (juce::File (lists.getZone (0, 0)->url), wav);
    EXPECT_EQ (juce::File (lists.getZone (0, 1)->url), aif);
}

TEST_F (PresetMenuFixture, ImportSf2OpensTheBankInTheImportDialogOverTheContent)
{
    const auto bytes = sf2writer::write (sf2writer::minimal());
    const auto bank = folder.file ("Bank.SF2");
    ASSERT_TRUE (bank.replaceWithData (bytes.data(), bytes.size()));
    answer = bank;
    chooser->handleMenuResult (PresetChooser::importSf2Result);

    auto& dialog = browser->getSf2ImportDialog();
    auto* content = dialog.getParentComponent();
    ASSERT_NE (content, nullptr) << "shown";
    EXPECT_EQ (content->getWidth(), 1330);
    // Centred across the content: (1330 - 650) / 2 = 340.
    EXPECT_EQ (dialog.getBounds(), juce::Rectangle<int> (340, 235, 650, 250));
    EXPECT_EQ (dialog.getBankPath(), bank.getFullPathName()) << "an upper-case extension is kept";
    // The bank is read on a thread of its own and comes to the dialog through the message loop.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&dialog] { return ! dialog.isOpening(); }, 60000));
    EXPECT_EQ (dialog.getSubsoundBox().getText(), "Piano");

    // The notification is synchronous, so the dialog has already dealt with the click when the
    // next line runs.
    dialog.getCancelButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (dialog.getParentComponent(), nullptr);
    // Closing must also let go of the bank, not just take the dialog off the screen.
    EXPECT_FALSE (dialog.holdsBank());
}

TEST_F (PresetMenuFixture, AnExtensionInCapitalsIsTheExtension)
{
    answer = folder.file ("Kit.KIVSMPL");
    chooser->handleMenuResult (PresetChooser::saveAsResult);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_TRUE (folder.file ("Kit.KIVSMPL").existsAsFile());
    EXPECT_FALSE (folder.file ("Kit.KIVSMPL.kivsmpl").exists());
    EXPECT_EQ (core->getCurrentPresetPath(), folder.file ("Kit.KIVSMPL").getFullPathName());
    // The program takes the file's name without its extension, in capitals or not.
    EXPECT_EQ (core->getProgramName(), "Kit");

    // "Save" writes the same file again, without asking.
    chooser->handleMenuResult (PresetChooser::saveResult);
    EXPECT_EQ (requests.size(), 1u);
    // Both saves went to one file, and nothing else was left in the folder.
    EXPECT_EQ (folder.folder.findChildFiles (juce::File::findFiles, false).size(), 1);
}

TEST_F (PresetMenuFixture, SamplesNamedAlikeButForCaseKeepTheirOwnContainers)
{
    // Legal on Linux: two samples whose names differ only in letter case.
    TempFolder samples;
    // Both names would give "Tone.kivwav". The two pitches tell the samples apart when they are
    // played at the end.
    const auto low = writeSine (samples, "Tone.wav", 440.0, 22050);
    const auto high = writeSine (samples, "Tone.WAV", 660.0, 22050);
    // An earlier container of a third sample of that name is no container of these.
    const auto earlier = writeSine (samples, "old/Tone.wav", 330.0, 4410);
    // Occupies the next free name with the container of a different sample, which must be neither
    // used nor overwritten.
    ASSERT_TRUE (KivWavFile::writeContainer (earlier, samples.file ("Tone (2).kivwav"),
                                             core->getAudioDataLoader()->getMappingStore().getCipherKey()));
    // Filled in a lambda that is called on the spot, so that the bytes can be const.
    const auto earlierBytes = [&] { juce::MemoryBlock m; samples.file ("Tone (2).kivwav").loadFileAsData (m); return m; }();
    // The first file is mapped twice, to see that its second zone gets no container of its own.
    mapFiles (*core, 0, { low, high, low });
    auto preset = folder.file ("Kit.kivsmpl");
    ASSERT_TRUE (core->savePreset (preset));

    chooser->handleMenuResult (PresetChooser::convertSamplesResult);
    waitForSamples();
    auto& lists = core->getAudioDataLoader()->getMappingLists();
    const juce::File first (lists.getZone (0, 0)->url), second (lists.getZone (0, 1)->url), third (lists.getZone (0, 2)->url);
    EXPECT_EQ (first, samples.file ("Tone.kivwav"));
    // "Tone.kivwav" went to the first zone and "Tone (2).kivwav" holds another sample, so the
    // count moves on to 3.
    EXPECT_EQ (second, samples.file ("Tone (3).kivwav"));
    EXPECT_EQ (third, first) << "zones of one WAV file share its container";
    juce::MemoryBlock kept;
    ASSERT_TRUE (samples.file ("Tone (2).kivwav").loadFileAsData (kept));
    EXPECT_EQ (kept, earlierBytes);
    // The earlier container and the two new ones; the third zone added none.
    EXPECT_EQ (samples.folder.findChildFiles (juce::File::findFiles, false, "*.kivwav").size(), 3);

    // Saved and loaded again, each zone plays its own sample.
    KivCore reloaded;
    ASSERT_TRUE (reloaded.loadPreset (preset, true));
    ASSERT_TRUE (waitForJobs (reloaded));
    auto& reloadedLists = reloaded.getAudioDataLoader()->getMappingLists();
    ASSERT_EQ (reloadedLists.getNumZones (0), 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto* zone = reloadedLists.getZone (0, i);
        ASSERT_GT (zone->frameCount.load(), 0) << i;
        const double expected = i == 1 ? 660.0 : 440.0;
        // Played at its root key a sample sounds at its recorded pitch, so the frequency tells
        // which one the zone holds: 660 Hz for the middle zone, 440 Hz for the others.
        EXPECT_NEAR (measureFrequency (renderNote (reloaded, zone->rootkey), 2048), expected, 1.0) << "zone " << i;
    }
}

TEST_F (PresetMenuFixture, ASaveTheDiskCannotHoldLeavesTheOldFilesAndTellsTheUser)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "no file-size limits on this system";
#else
    TempFolder samples;
    const auto wav = writeSine (samples, "Tone.wav", 440.0, 22050);
    mapFiles (*core, 0, { wav });
    auto preset = folder.file ("Kit.kivsmpl");
    answer = preset;
    // Saved through the menu, so the file counts as the user's choice and the "Save" below will
    // not open a chooser.
    chooser->handleMenuResult (PresetChooser::saveAsResult);
    ASSERT_TRUE (core->mayOverwriteCurrentPreset());
    const auto sfz = folder.file ("Kit.sfz");
    ASSERT_TRUE (sfz.replaceWithText ("<group>\r\n"));
    juce::MemoryBlock presetBytes, sfzBytes;
    ASSERT_TRUE (preset.loadFileAsData (presetBytes));
    ASSERT_TRUE (sfz.loadFileAsData (sfzBytes));
    // Counts every file, so a temporary one left behind by a failed save would show up at the end.
    const auto folderBefore = folder.folder.findChildFiles (juce::File::findFiles, false, "*").size();
    // Changes the state, so a save that got through would leave other bytes than the ones kept
    // above.
    set (*core, ParameterIds::volume, 0.3f);

    // One way of writing a file: the action that starts it, the path the message must name, and
    // the size at which writing fails.
    struct Case
    {
        const char* name;
        std::function<void()> action;
        juce::File written;
        juce::int64 limit = 4096; // below what the file needs
    };
    // The actions refer to the test's variables and set answer themselves where a chooser opens.
    // "New" has no extension, so the failing file is "New.kivsmpl". The export is short and needs
    // the lower limit of 64 bytes. The conversion waits inside its action, so that the limit still
    // holds while its files are written.
    const Case cases[] {
        { "Save", [&] { chooser->handleMenuResult (PresetChooser::saveResult); }, preset },
        { "Save as...", [&] { answer = folder.file ("New"); chooser->handleMenuResult (PresetChooser::saveAsResult); },
          folder.file ("New.kivsmpl") },
        { "Export SFZ...", [&] { answer = sfz; browser->sfzSave (0); }, sfz, 64 },
        { "Convert wav Samples to kivwav",
          [&] {
              chooser->handleMenuResult (PresetChooser::convertSamplesResult);
              waitForSamples();
          },
          samples.file ("Tone.kivwav") },
    };
    auto& info = editor->getInfoDialog();
    for (const auto& c : cases)
    {
        // The disk fills for this process only while the action runs (a
        // forked child of this threaded program could inherit a lock held by
        // another thread and hang); what the info box says, and whether the
        // current preset moved, is read after.
        if (auto* shown = info.getParentComponent())
            shown->removeChildComponent (&info);
        {
            kivtest::ScopedFileSizeLimit fullDisk (c.limit);
            ASSERT_TRUE (fullDisk.isActive());
            c.action();
        }
        // The box was taken down before the action, so finding it on the content means that this
        // very case put it there.
        ASSERT_EQ (info.getParentComponent(), &editor->getContent()) << c.name << ": the user was told nothing";
        // The conversion names the zone first ("Layer A, zone 1 (Tone.wav): Could not write ...").
        EXPECT_TRUE (info.getText().contains ("Could not write " + c.written.getFullPathName() + ": File too large"))
            << c.name << ": " << info.getText();
        // Matters most for "Save as...": a failed save must not make the new name the current
        // preset.
        EXPECT_EQ (core->getCurrentPresetPath(), preset.getFullPathName()) << c.name;
    }

    juce::MemoryBlock presetAfter, sfzAfter;
    // The read comes first in the condition, so a file that has vanished fails the check as well.
    EXPECT_TRUE (preset.loadFileAsData (presetAfter) && presetAfter == presetBytes);
    EXPECT_TRUE (sfz.loadFileAsData (sfzAfter) && sfzAfter == sfzBytes);
    EXPECT_EQ (folder.folder.findChildFiles (juce::File::findFiles, false, "*").size(), folderBefore);
    // Only the WAV file itself: no container cut off at the limit may stay behind.
    EXPECT_EQ (samples.folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1);

    // Where no limit is needed: a name that cannot be a file is reported at once.
    answer = folder.file ("Kit.kivsmpl/inside.kivsmpl");
    // The chosen path treats the preset file as a folder, so nothing can be created there.
    chooser->handleMenuResult (PresetChooser::saveAsResult);
    EXPECT_EQ (editor->getInfoDialog().getParentComponent(), &editor->getContent());
    EXPECT_TRUE (editor->getInfoDialog().getText().startsWith ("Could not write " + answer.getFullPathName()));
    EXPECT_EQ (core->getCurrentPresetPath(), preset.getFullPathName());
#endif
}

TEST_F (PresetMenuFixture, AProgramChangeThatCannotOpenItsPresetSaysWhyInTheInfoBox)
{
    // The current preset and one beside it cut short, as a copy broken off leaves it.
    auto current = folder.file ("A00.kivsmpl");
    ASSERT_TRUE (core->savePreset (current));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (current.loadFileAsData (bytes));
    const auto damaged = folder.file ("A01.kivsmpl");
    // Keeps the first half of a valid preset, so the file exists and begins properly but cannot be
    // read to its end.
    ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize() / 2));
    // Program changes have to be switched on for this test; TearDown switches them off again.
    core->getProperties()->setMidiProgramChangeEnabled (true);

    core->prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    // Channel 1, program number 1, counted from 0. It has to lead to "A01.kivsmpl", the damaged
    // file beside the current one.
    midi.addEvent (juce::MidiMessage::programChange (1, 1), 0);
    core->processBlock (block, midi);

    auto& info = editor->getInfoDialog();
    // The audio call only takes in the event; the message reaches the info box through the message
    // loop, so it has to be waited for.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return info.getParentComponent() != nullptr; }, 60000)) << "the user was told nothing";
    EXPECT_EQ (info.getText(), "Could not load " + damaged.getFullPathName() + ": the file is damaged or not a preset")
        << "as for a preset opened from the browser";
    // The failed change leaves the current preset in place, so a later "Save" does not go to the
    // damaged file.
    EXPECT_EQ (core->getCurrentPresetPath(), current.getFullPathName());
}
