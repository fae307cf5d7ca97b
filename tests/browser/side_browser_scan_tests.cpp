// The side browser's folder scans and list rebuilds: the rebuild on the
// message thread asks the file system nothing per entry, a superseded scan
// stops and stores nothing, and the rows show what the scan found (folders
// first, hidden entries left out, shading by scan position, stars on folders).
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "common/FileSystemCallCounter.h"
#include "common/RawFileNames.h"
#include "NavigationFixture.h"
#include "browser/KivFileNavigation.h"
#include "samples/NativeFileNames.h"
#include "common/TestHelpers.h"
#include "widgets/IKivSampleBrowser.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivColourScheme.h"
#include "widgets/KivIconButtonComponent.h"
#include "widgets/KivLookAndFeel.h"

using namespace browsertest;

namespace
{
/** Holds the scan thread at the first step of the scans of chosen folders
    until the test lets it go, and counts every folder's steps. */
class ScanGate
{
public:
    explicit ScanGate (KivFileNavigation& n) : navigation (n)
    {
        navigation.onScanStep = [this] (const juce::File& folder) {
            std::unique_lock<std::mutex> lock (mutex);
            const auto path = folder.getFullPathName();
            if (++steps[path] == 1 && held.contains (path))
            {
                waiting.add (path);
                condition.notify_all();
                condition.wait (lock, [&] { return ! held.contains (path); });
            }
        };
    }

    ~ScanGate()
    {
        openAll();
        kivtest::runMessageLoopUntil ([this] { return navigation.isIdle(); }, 60000);
        navigation.onScanStep = nullptr;
    }

    void hold (const juce::File& folder)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        held.add (folder.getFullPathName());
    }

    void open (const juce::File& folder)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            held.removeString (folder.getFullPathName());
        }
        condition.notify_all();
    }

    void openAll()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            held.clear();
        }
        condition.notify_all();
    }

    /** Waits until the scan thread stands at the first step of the folder's scan. */
    bool waitUntilHeld (const juce::File& folder)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return condition.wait_for (lock, std::chrono::seconds (10), [&] { return waiting.contains (folder.getFullPathName()); });
    }

    int stepsOf (const juce::File& folder)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return steps[folder.getFullPathName()];
    }

private:
    KivFileNavigation& navigation;
    std::mutex mutex;
    std::condition_variable condition;
    juce::StringArray held, waiting;
    std::map<juce::String, int> steps;
};

using ScanFixture = NavigationFixture;
} // namespace

TEST_F (ScanFixture, TheRebuildAsksTheFileSystemNothingPerEntry)
{
    if (! kivtest::filesystem::available())
        GTEST_SKIP() << "the C library's file functions were not found";

    auto names = numbered ("kick ", 200, ".wav");
    names.addArray (numbered ("Snare ", 200, ".WAV"));
    names.add (".hidden.wav");
    const auto folder = folderWith ("big", names, numbered ("folder ", 20, ""));
    show (folder);
    ASSERT_EQ (navigation->getFileList().getNumRows(), 420);

    // Painting once first: the first paint loads the fonts from their files.
    navigation->createComponentSnapshot (navigation->getLocalBounds());

    // The counter sees what juce::File asks.
    kivtest::filesystem::begin();
    const bool looked = folder.isDirectory() && folder.getChildFile ("kick 1.wav").exists();
    ASSERT_TRUE (looked);
    ASSERT_EQ (kivtest::filesystem::end(), 2);

    struct Case { const char* search; int rows; };
    for (const auto& c : { Case { "", 420 }, Case { "KICK", 200 }, Case { "kick,folder", 220 }, Case { "zzz", 0 } })
    {
        navigation->getSearchBox().setText (c.search, false);
        kivtest::filesystem::begin();
        navigation->handleAsyncUpdate();
        const auto image = navigation->createComponentSnapshot (navigation->getLocalBounds());
        const auto calls = kivtest::filesystem::end();
        EXPECT_EQ (navigation->getFileList().getNumRows(), c.rows) << c.search;
        EXPECT_LE (calls, 1) << "search \"" << c.search << "\": one look at the folder, none per entry";
    }
}

TEST_F (ScanFixture, ASupersededScanStopsAndStoresNothing)
{
    const auto left = folderWith ("left", numbered ("left ", 300, ".wav"));
    const auto wanted = folderWith ("wanted", { "one.wav", "two.wav" });
    ScanGate gate (*navigation);
    gate.hold (left);
    gate.hold (wanted);

    navigation->changeDirectory (left, {});
    ASSERT_TRUE (gate.waitUntilHeld (left));
    navigation->changeDirectory (wanted, {}); // the user moved on while the first scan ran
    gate.open (left);
    ASSERT_TRUE (gate.waitUntilHeld (wanted)); // the first scan has ended by now: one scan thread

    EXPECT_EQ (gate.stepsOf (left), 1) << "the superseded scan stops at its next step";
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! navigation->isUpdatePending(); }, 60000));
    EXPECT_EQ (navigation->getFileList().getNumRows(), 0) << "nothing of the left folder shows";
    {
        const juce::ScopedLock sl (navigation->getFileList().getLock());
        EXPECT_TRUE (navigation->getFileList().scannedFiles.isEmpty()) << "nor was it stored";
    }

    gate.open (wanted);
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return navigation->isIdle(); }, 60000));
    EXPECT_EQ (rowNames().joinIntoString ("|"), "one.wav|two.wav");
    EXPECT_EQ (navigation->getPathBox().getText(), wanted.getFullPathName());
}

TEST_F (ScanFixture, TenQuickEditsCostOneMoreScan)
{
    auto names = numbered ("kick_", 50, ".wav");
    names.addArray (numbered ("snare_", 50, ".wav"));
    const auto folder = folderWith ("drums", names);
    show (folder);
    ScanGate gate (*navigation);
    gate.hold (folder);

    // Each edit of the search box rescans the folder (refresh); the first
    // scan is held running while the other nine are asked for.
    const juce::String typed = "SNARE_4,ki";
    int firstScanSteps = 0;
    for (int length = 1; length <= typed.length(); ++length)
    {
        navigation->getSearchBox().setText (typed.substring (0, length), false);
        navigation->refresh();
        if (length == 1)
        {
            ASSERT_TRUE (gate.waitUntilHeld (folder));
            firstScanSteps = gate.stepsOf (folder);
        }
    }
    gate.openAll();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return navigation->isIdle(); }, 60000));

    // The held scan stopped at its first step; of the nine queued, only the
    // last listed the folder: its 100 entries, and one step before sorting.
    EXPECT_EQ (firstScanSteps, 1);
    EXPECT_EQ (gate.stepsOf (folder), 1 + 100 + 1);
    const auto rows = rowNames();
    EXPECT_EQ (rows.size(), 50 + 11) << "every kick, and snare_4, snare_40 to snare_49";
    EXPECT_EQ (rows[0], "kick_0.wav");
    EXPECT_EQ (rows[50], "snare_4.wav");
    EXPECT_EQ (rows[60], "snare_49.wav");
}

TEST_F (ScanFixture, RowsShowWhatTheScanFound)
{
    const auto folder = folderWith ("mixed", { "b10.wav", "b2.wav", ".hidden.wav", "A1.WAV", "notes.txt" }, { "Zeta", "alpha" });
    show (folder);
    auto& list = navigation->getFileList();

    // Folders first, each group in natural order ignoring case; the hidden
    // file is left out but keeps its place in the scan.
    ASSERT_EQ (rowNames().joinIntoString ("|"), "alpha|Zeta|A1.WAV|b2.wav|b10.wav");
    const int scanIndices[] { 0, 1, 3, 4, 5 };
    for (int i = 0; i < list.getNumRows(); ++i)
    {
        auto* row = list.getRow (i);
        EXPECT_EQ (row->getScanIndex(), scanIndices[i]) << i;
        EXPECT_EQ (row->getBounds(), juce::Rectangle<int> (0, 24 * i, list.getWidth(), 24)) << i;
        EXPECT_EQ (row->isFolderRow(), i < 2) << i;
        EXPECT_EQ (row->getStarButton() != nullptr && row->getStarButton()->isVisible(), i < 2) << "star on folder rows only";
    }
    EXPECT_EQ (list.getHeight(), 5 * 24);

    // The shading follows the scan position: the two rows beside the hidden
    // file share one.
    const auto image = list.createComponentSnapshot (list.getLocalBounds());
    const auto background = list.findColour (KivColourIds::backgroundColourId);
    const auto text = list.findColour (KivColourIds::textColourId);
    for (int i = 0; i < list.getNumRows(); ++i)
    {
        const auto expected = background.interpolatedWith (text, scanIndices[i] % 2 == 0 ? 0.05f : 0.0f);
        const auto seen = image.getPixelAt (list.getWidth() - 3, 24 * i + 12);
        EXPECT_NEAR (seen.getRed(), expected.getRed(), 1) << "row " << i;
        EXPECT_NEAR (seen.getGreen(), expected.getGreen(), 1) << "row " << i;
        EXPECT_NEAR (seen.getBlue(), expected.getBlue(), 1) << "row " << i;
    }
}

#if ! JUCE_WINDOWS
TEST_F (ScanFixture, NamesThatAreNotUtf8AreListedAndSaySoButNameNoFile)
{
    namespace rawnames = kivtest::rawnames;
    const rawnames::Cleanup cleanup (root);
    const auto folder = folderWith ("pack", { "Kick.wav", "ok.wav" });
    for (const char* name : { "Snare\xe9.wav", "x\x80y.wav", "notes\xe9.txt" })
        ASSERT_TRUE (rawnames::copyTo (folder.getChildFile ("Kick.wav"), folder, name));
    ASSERT_TRUE (rawnames::makeFolder (folder, "bad\xff\xfename"));
    show (folder);

    // Every entry shows (the text file is no sample), in the usual order,
    // each byte that is not UTF-8 as U+FFFD.
    const auto r = juce::String::charToString ((juce::juce_wchar) 0xfffd);
    auto& list = navigation->getFileList();
    const juce::StringArray names { "bad" + r + r + "name", "Kick.wav", "ok.wav", "Snare" + r + ".wav", "x" + r + "y.wav" };
    ASSERT_EQ (list.getNumRows(), names.size());
    for (int i = 0; i < names.size(); ++i)
    {
        auto* row = list.getRow (i);
        EXPECT_EQ (row->getName(), names[i]) << i;
        const bool usable = i == 1 || i == 2;
        EXPECT_EQ (row->isUsable(), usable) << i;
        EXPECT_EQ (row->isFolderRow(), i == 0) << i;
        if (usable)
        {
            EXPECT_EQ (row->getFile(), folder.getChildFile (names[i])) << i;
            EXPECT_EQ (row->getShownText(), names[i]);
            continue;
        }
        // It says so where the name is, and what to do when pointed at.
        EXPECT_EQ (row->getFile(), juce::File()) << i;
        EXPECT_EQ (row->getShownText(), names[i] + " " + NativeFileNames::unstorableNote());
        EXPECT_EQ (row->getTooltip(), NativeFileNames::unstorableExplanation());
        EXPECT_EQ (row->getStarButton(), nullptr) << "no favourite that could not be stored";
    }

    // Pressing such a row marks it and opens nothing; a double click does
    // nothing; the keys move on from it as from any row.
    auto* snare = list.getRow (3);
    const auto at = [] (juce::Component& c) {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, {}, 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &c, &c, now, { 5.0f, 5.0f }, now, 1, false);
    };
    snare->mouseDown (at (*snare));
    EXPECT_EQ (list.getSelectionIndex(), 3);
    EXPECT_TRUE (snare->isSelected());
    snare->mouseDoubleClick (at (*snare));
    list.keyPressed (juce::KeyPress (juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_TRUE (loader.opened.isEmpty());
    EXPECT_TRUE (loader.loaded.isEmpty());
    EXPECT_EQ (navigation->getPathBox().getText(), folder.getFullPathName()) << "no folder entered";

    list.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_EQ (list.getSelectionIndex(), 2);
    EXPECT_EQ (loader.opened, juce::Array<juce::File> (folder.getChildFile ("ok.wav")));
    list.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    list.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (list.getSelectionIndex(), 4);
    EXPECT_TRUE (list.getRow (4)->isSelected());
    EXPECT_EQ (loader.opened.size(), 1) << "the two rows that name no file opened nothing";

    // The scan itself, as the worker makes it, and in the presets' mode.
    const auto entries = KivFileNavigation::scanFolder (folder, KivFileNavigation::patternFor (KivFileNavigation::samplesMode));
    ASSERT_EQ (entries.size(), names.size());
    EXPECT_FALSE (entries[4].storable);
    EXPECT_TRUE (entries[4].hasExtension);
    ASSERT_TRUE (rawnames::copyTo (folder.getChildFile ("Kick.wav"), folder, "Kit\xe9.kivsmpl"));
    const auto presets = KivFileNavigation::scanFolder (folder, KivFileNavigation::patternFor (KivFileNavigation::presetsMode));
    ASSERT_EQ (presets.size(), 2);
    EXPECT_EQ (presets[1].name, "Kit" + r + ".kivsmpl");
    EXPECT_FALSE (presets[1].storable);
    EXPECT_EQ (presets[1].file, juce::File());
}
#endif
