// SoundFont 2 import as a person does it: the built editor in a real X11
// window on the test's own Xvfb, the preset menu's "Import SF2..." picked and
// the dialog's buttons pressed through XTEST, the bank answered by the preset
// browser's file chooser seam, the window read back from the X server (PNGs
// kept), and what the import wrote loaded and played.
#include <gtest/gtest.h>

#include <iostream>

#include "EditorWindow.h"
#include "browser/PresetBrowser.h"
#include "browser/Sf2ImportDialog.h"
#include "Sf2RunHold.h"
#include "common/FileSystemCallCounter.h"
#include "common/Sf2BankWriter.h"
#include "params/ParamHelper.h"
#include "samples/MappingLists.h"
#include "state/Sf2Import.h"
#include "state/Sf2ImportRun.h"
#include "state/StateFixtures.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivScalableComponent.h"
#include "common/TestHelpers.h"

using namespace editortest;

namespace
{
const juce::Rectangle<int> dialogBounds { 340, 235, 650, 250 };

/** The looped sine on A4 under two sub-sounds: "Grand: Bright" plays it at
    its original pitch, "Pad" overrides the root key to A3, an octave below. */
sf2writer::Bank sineBank()
{
    using namespace sf2writer;
    auto bank = loopedSine();
    bank.instruments.push_back ({ "low", { { value (54, 1), value (58, 57), value (53, 0) } } });
    bank.presets = { { "Grand: Bright", { { value (41, 0) } } }, { "Pad", { { value (41, 1) } } } };
    return bank;
}

struct Sf2Window : public ::testing::Test, public EditorWindow
{
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no Xvfb with XTEST: scripts/setup.sh installs it";
        folder = kivtest::uniqueTemporaryFolder ("kivsf2window");
        folder.createDirectory();
        bankFile = folder.getChildFile ("Keys.sf2");
        const auto bytes = sf2writer::write (bank);
        ASSERT_TRUE (bankFile.replaceWithData (bytes.data(), bytes.size()));

        ASSERT_NO_FATAL_FAILURE (showWindow());
        browser().getFileChooser().setScript ([this] (const FileChooserSeam::Request& request, FileChooserSeam::Answer done) {
            requests.push_back (request);
            done (bankFile);
        });
    }

    void TearDown() override
    {
        close();
        folder.deleteRecursively();
    }

    PresetBrowser& browser() { return editor->getPresetBar().getChooser().getPresetBrowser(); }
    Sf2ImportDialog& dialog() { return browser().getSf2ImportDialog(); }
    bool dialogShown() { return dialog().getParentComponent() != nullptr; }

    /** "Import SF2..." from the preset menu, answered with the bank. */
    void openThroughTheMenu()
    {
        ASSERT_NO_FATAL_FAILURE (pickFromPresetMenu (PresetChooser::importSf2Result, [this] { return dialogShown(); }));
        ASSERT_EQ (dialog().getParentComponent(), &editor->getContent()) << "the menu entry did not open the dialog";
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return dialog().isShowing() && ! dialog().isOpening(); }, 60000));
        kivtest::runMessageLoopFor (100);
    }

    /** Presses one of the dialog's buttons (they act on the press) and lets
        the run it starts end. */
    void press (juce::Component& button)
    {
        clickAt (centreOf (button));
        kivtest::runMessageLoopUntil ([this] { return ! dialog().isRunning() && ! dialogShown(); }, 20000);
    }

    /** What the message thread may do of a run's work while it goes: no
        sample written or read, no bank read, no folder listed; at most the
        presets the run hands over loaded (as the preset menu loads one). */
    static void expectTheMessageThreadLeftTheRunAlone (const kivtest::filesystem::Touched& touched, int presetsLoaded)
    {
        EXPECT_EQ (touched.openedEndingWith (".wav"), 0) << touched.describe();
        EXPECT_EQ (touched.openedEndingWith (".sf2"), 0) << touched.describe();
        EXPECT_LE (touched.openedEndingWith (".kivsmpl"), presetsLoaded) << touched.describe();
        EXPECT_EQ (touched.opened.size(), (size_t) touched.openedEndingWith (".kivsmpl")) << touched.describe();
        EXPECT_TRUE (touched.listed.empty()) << touched.describe();
    }

    juce::Array<juce::File> filesLike (const juce::String& pattern)
    {
        auto files = folder.findChildFiles (juce::File::findFiles, false, pattern);
        files.sort();
        return files;
    }

    sf2writer::Bank bank = sineBank();
    juce::File folder, bankFile;
    std::vector<FileChooserSeam::Request> requests;
};

/** The note's frequency well past the sample's end, where only the loop sounds. */
double loopFrequency (KivCore& core, int note)
{
    const auto audio = statefixtures::renderNote (core, note, 32768);
    if (audio.getRMSLevel (0, 16384, 16384) < 0.05f)
        return 0.0;
    return statefixtures::measureFrequency (audio, 16384);
}
} // namespace

TEST_F (Sf2Window, TheMenuOpensTheBankAndImportPlaysItsFirstSubsound)
{
    // The preset field shows the program's name once its first refresh has run.
    ASSERT_TRUE (kivtest::runMessageLoopUntil (
        [this] { return editor->getPresetBar().getChooser().getShownName() == core->getProgramName(); }, 60000));
    editor->repaint();
    const auto before = grabWhenStill ("sf2_window_before");
    ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].patterns, "*.sf2");

    // Where a person sees it: the dialog's own pixels, and nothing else changed.
    EXPECT_EQ (editor->getLocalArea (&dialog(), dialog().getLocalBounds()), dialogBounds);
    // The pointer leaves the menu's place, so no control below it shows its hover look.
    // The pointer moves off the control under the menu's place inside the
    // window (so the control sees it leave), then off the window; the editor
    // paints the place the menu covered afresh.
    input.moveTo (window, 4, editor->getHeight() - 4);
    kivtest::runMessageLoopFor (100);
    // The picture waits until the editor has taken the pointer's leaving:
    // on a slow or instrumented run a control's hover look can outlast any
    // pause before it.
    parkPointerAndWait();
    editor->repaint();
    const auto shown = grabWhenStill ("sf2_window_dialog");
    ASSERT_TRUE (before.isValid() && shown.isValid());
    // Pixels that changed outside the dialog's place, and how many inside.
    juce::RectangleList<int> outside;
    int inside = 0;
    const auto background = editor->findColour (KivColourIds::backgroundColourId);
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x)
            if (shown.at (x, y) != before.at (x, y))
            {
                if (dialogBounds.contains (x, y))
                    ++inside;
                else
                    outside.addWithoutMerging ({ x, y, 1, 1 });
            }
            else if (dialogBounds.contains (x, y) && juce::Colour (shown.at (x, y)) == background)
            {
                ++inside; // the panels below share the dialog's background colour
            }
    EXPECT_TRUE (outside.isEmpty()) << outside.getNumRectangles() << " pixels in " << outside.getBounds().toString();
    EXPECT_GT (inside, dialogBounds.getWidth() * dialogBounds.getHeight() / 2) << "the dialog covers its place";
    // Its panel, inset by the margin, is outlined in black and filled with the background colour.
    EXPECT_LE (colourDistance (juce::Colour (shown.at (dialogBounds.getX() + 10, dialogBounds.getY() + 125)), juce::Colours::black), 60);
    EXPECT_LE (colourDistance (juce::Colour (shown.at (dialogBounds.getX() + 20, dialogBounds.getY() + 200)),
                               editor->findColour (KivColourIds::backgroundColourId)), 2);

    // What the bank filled in.
    auto& box = dialog().getSubsoundBox();
    ASSERT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getItemText (0), "Grand: Bright");
    EXPECT_EQ (box.getItemText (1), "Pad");
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_EQ (dialog().getPrefixEditor().getText(), "Grand- Bright");
    EXPECT_EQ (dialog().getExportPathEditor().getText(), folder.getFullPathName());
    EXPECT_TRUE (dialog().getImportButton().isEnabled());

    press (dialog().getImportButton());
    ASSERT_TRUE (statefixtures::waitForJobs (*core));
    EXPECT_FALSE (dialogShown());
    EXPECT_FALSE (core->getParamHelper()->overlayOpen.load());
    grab ("sf2_window_after_import");

    EXPECT_EQ (core->getProgramName(), "Grand Bright") << "the sub-sound's name made a legal file name";
    EXPECT_EQ (core->getAudioDataLoader()->getMappingLists().getNumZones (0), 1);
    EXPECT_TRUE (filesLike ("*.kivsmpl").isEmpty()) << "Import saves no preset";
    const auto wavs = filesLike ("*.wav");
    ASSERT_EQ (wavs.size(), 1);
    EXPECT_TRUE (wavs[0].getFileName().startsWith ("Grand- Bright")) << wavs[0].getFileName();
    EXPECT_EQ (statefixtures::wavPoints (wavs[0]), std::vector<int16_t> (bank.points.begin(), bank.points.begin() + 4410))
        << "the region's points, bit for bit";

    EXPECT_NEAR (loopFrequency (*core, 69), 441.0, 0.9) << "the original pitch at A4";
}

TEST_F (Sf2Window, ExportAllWritesAPresetPerSubsoundThatLoadsAndPlays)
{
    ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
    press (dialog().getExportAllButton());
    ASSERT_TRUE (statefixtures::waitForJobs (*core));
    EXPECT_FALSE (dialogShown());
    grab ("sf2_window_after_export_all");

    const auto presets = filesLike ("*.kivsmpl");
    ASSERT_EQ (presets.size(), 2);
    EXPECT_EQ (presets[0].getFileName(), "Grand Bright-0.kivsmpl");
    EXPECT_EQ (presets[1].getFileName(), "Pad-1.kivsmpl");
    EXPECT_EQ (filesLike ("*.wav").size(), 1) << "one WAV for the one sample both share";

    // "Pad" plays the same sample with its root on A3: A4 sounds an octave up.
    ASSERT_TRUE (core->loadPreset (presets[1], false));
    ASSERT_TRUE (statefixtures::waitForJobs (*core));
    EXPECT_EQ (core->getProgramName(), "Pad-1") << "a loaded preset is named by its file";
    EXPECT_NEAR (loopFrequency (*core, 69), 882.0, 1.8);
    EXPECT_NEAR (loopFrequency (*core, 57), 441.0, 0.9);
}

TEST_F (Sf2Window, SaveAfterAnImportAsksWhereInsteadOfOverwritingThePresetLoadedBefore)
{
    // A preset this instance wrote and loaded: "Save" writes over it without asking.
    auto piano = folder.getChildFile ("My Piano.kivsmpl");
    ASSERT_TRUE (core->savePreset (piano));
    ASSERT_TRUE (core->loadPreset (piano, true));
    ASSERT_TRUE (statefixtures::waitForJobs (*core));
    ASSERT_TRUE (core->mayOverwriteCurrentPreset());
    const auto written = piano.loadFileAsString();

    ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
    press (dialog().getImportButton());
    ASSERT_TRUE (statefixtures::waitForJobs (*core));
    ASSERT_EQ (core->getAudioDataLoader()->getMappingLists().getNumZones (0), 1);

    // "Save" from the menu now asks where, suggesting the sub-sound's name;
    // the chooser is cancelled.
    requests.clear();
    browser().getFileChooser().setScript ([this] (const FileChooserSeam::Request& request, FileChooserSeam::Answer done) {
        requests.push_back (request);
        done (juce::File());
    });
    ASSERT_NO_FATAL_FAILURE (pickFromPresetMenu (PresetChooser::saveResult, [this] { return ! requests.empty(); }));
    ASSERT_EQ (requests.size(), 1u) << "Save wrote without asking";
    EXPECT_EQ (requests[0].title, "Save Preset");
    EXPECT_EQ (requests[0].initialLocation.getFileName(), "Grand Bright.kivsmpl");
    EXPECT_EQ (piano.loadFileAsString(), written) << "the preset loaded before the import is as it was";
    EXPECT_EQ (core->getProgramName(), "Grand Bright");
    // The field reads the name at its timer's next tick.
    EXPECT_TRUE (waitFor ([this] { return editor->getPresetBar().getChooser().getShownName() == "Grand Bright"; }))
        << editor->getPresetBar().getChooser().getShownName();
    grab ("sf2_window_save_after_import");
}

TEST_F (Sf2Window, ExportAllOfALargeBankKeepsTheEditorAnsweringAndShowsHowFarItHasCome)
{
    // A bank shaped like a General MIDI one: 190 sub-sounds over 1,400
    // samples, 24 MB of points, written at run time.
    constexpr int64_t points = 12000000;
    ASSERT_TRUE (sf2writer::writeFile (sf2writer::generalMidiShaped (points), points,
                                       [] (int64_t i) { return (int16_t) ((i * 7919) % 60000 - 30000); },
                                       bankFile.getFullPathName().toStdString()));
    ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
    ASSERT_EQ (dialog().getSubsoundBox().getNumItems(), 190);

    // Half way, the run holds until the window has been read back. The
    // message thread reads and lists nothing of the bank or the folder
    // meanwhile: the run's thread writes, and the loader reads the samples.
    Sf2RunHold hold (dialog(), 95, 60000);
    kivtest::filesystem::watch ({ folder.getFullPathName().toStdString() });
    clickAt (centreOf (dialog().getExportAllButton()));
    ASSERT_TRUE (hold.waitUntilHeld (60000));
    // The bar and the text catch up with the held run; the window shows the
    // bar once painted (an instrumented build on a busy machine paints late).
    const auto bar = editor->getLocalArea (&dialog(), dialog().getProgressArea());
    const auto filled = editor->findColour (KivColourIds::sliderArcColourId);
    const auto filledIn = [&] (const kivtest::WindowPixels& pixels, double fraction) {
        const int x = bar.getX() + (int) (bar.getWidth() * fraction);
        return colourDistance (juce::Colour (pixels.at (x, bar.getCentreY())), filled) <= 2;
    };
    const juce::String held ("Exporting sub-sound 96 of 190...");
    const auto shown = grabShowing (
        [&] (const kivtest::WindowPixels& pixels) { return dialog().getMessageLabel().getText() == held && filledIn (pixels, 0.55); },
        "sf2_window_export_all_progress");
    EXPECT_TRUE (dialogShown());
    EXPECT_EQ (dialog().getMessageLabel().getText(), held);
    // Where a person sees it: the bar, filled in the scheme's arc colour about two thirds of the way.
    ASSERT_TRUE (shown.isValid());
    const auto filledAt = [&] (double fraction) { return filledIn (shown, fraction); };
    // Sub-sounds 0 to 95 play 960 of the 1,400 samples: about two thirds of the points.
    for (const double fraction : { 0.02, 0.3, 0.55 })
        EXPECT_TRUE (filledAt (fraction)) << fraction;
    for (const double fraction : { 0.8, 0.9, 0.98 })
        EXPECT_FALSE (filledAt (fraction)) << fraction;

    hold.letGo();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! dialog().isRunning(); }, 120000));
    ASSERT_TRUE (statefixtures::waitForJobs (*core));
    kivtest::runMessageLoopFor (200);
    const auto touched = kivtest::filesystem::watched();
    grab ("sf2_window_after_large_export_all");

    expectTheMessageThreadLeftTheRunAlone (touched, 1);
    EXPECT_FALSE (dialogShown());
    EXPECT_EQ (filesLike ("*.kivsmpl").size(), 190);
    EXPECT_EQ (filesLike ("*.wav").size(), 1400);
    EXPECT_EQ (core->getCurrentPresetPath(), folder.getChildFile ("Variation 53-189.kivsmpl").getFullPathName())
        << "the last sub-sound, loaded as the preset menu loads a preset";
    EXPECT_EQ (core->getAudioDataLoader()->getMappingLists().getNumZones (0), 10);
}

TEST_F (Sf2Window, EachMessageIsDrawnWholeInsideTheDialog)
{
    // The bank lies deep in folders of long names. Its messages: a write
    // that fails (the bank loses its sample data once opened), a last
    // preset that cannot be loaded (damaged once written), and a sample
    // left out for the rate its header declares.
    auto place = folder;
    for (int i = 0; i < 4; ++i)
        place = place.getChildFile ("General MIDI Bank FluidR3 from the system sound fonts " + juce::String (i));
    ASSERT_TRUE (place.createDirectory());
    bankFile = place.getChildFile ("Keys.sf2");
    const auto cutShort = [this] {
        juce::FileOutputStream out (bankFile);
        out.setPosition (0);
        out.truncate();
    };
    const auto lastPreset = place.getChildFile ("Pad-1.kivsmpl");
    const auto damageLastPreset = [lastPreset] { lastPreset.replaceWithText ("<kiv><programs><prog"); };
    auto leftOut = sineBank();
    leftOut.samples.push_back ({ "Snare", 0, 500, 0, 0, 4294967295u, 60, 0, 1 });
    leftOut.instruments.front().zones.push_back ({ sf2writer::value (53, 1) });

    struct Case
    {
        const char* name;
        sf2writer::Bank bank;
        std::function<void()> afterOpening, beforeApply;
        bool exportAll;
        juce::String starts, ends;
    };
    const Case cases[] = {
        { "a write that fails", bank, cutShort, {}, true,
          "Could not write " + place.getChildFile ("Grand- Bright-0-0-A3.wav").getFullPathName(),
          "Grand- Bright-0-0-A3.wav: the bank's sample data cannot be read. 0 of 2 sub-sounds exported." },
        { "a last preset that cannot be loaded", bank, {}, damageLastPreset, true,
          "Could not load " + lastPreset.getFullPathName() + ": ", ". 2 of 2 sub-sounds exported." },
        { "a rate left out", leftOut, {}, {}, false, "\"Snare\" is left out. Sample rate 4294967295 Hz",
          "4294967295 Hz is outside 1000 to 768000 Hz." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = sf2writer::write (c.bank);
        ASSERT_TRUE (bankFile.replaceWithData (bytes.data(), bytes.size()));
        ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
        if (c.afterOpening)
            c.afterOpening();
        dialog().beforeApply = c.beforeApply;
        if (c.exportAll)
        {
            clickAt (centreOf (dialog().getExportAllButton()));
            ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! dialog().isRunning(); }, 60000));
        }
        input.parkPointer();
        const auto shown = grabWhenStill ("sf2_window_message_" + juce::String (&c - cases));
        ASSERT_TRUE (shown.isValid());
        ASSERT_TRUE (dialogShown());

        auto& label = dialog().getMessageLabel();
        const auto text = label.getText();
        EXPECT_TRUE (text.startsWith (c.starts)) << text;
        EXPECT_TRUE (text.endsWith (c.ends)) << text;
        const auto lines = label.getShownLines();
        ASSERT_GE (lines.size(), 1);
        EXPECT_TRUE (lines.joinIntoString ("").removeCharacters (" ").endsWith (c.ends.removeCharacters (" ")))
            << "the reason whole: " << lines.joinIntoString ("|");

        // Where a person reads it: the message's yellow lies in as many rows
        // of text as it has lines, inside the label's text area (nothing
        // clipped at its edges), each row as wide as its whole line.
        const auto textArea = editor->getLocalArea (&label, label.getBorderSize().subtractedFrom (label.getLocalBounds()));
        const auto background = juce::Colour (shown.at (dialogBounds.getX() + 20, dialogBounds.getY() + 200));
        const auto isInk = [&] (int x, int y) {
            const juce::Colour colour (shown.at (x, y));
            return colourDistance (colour, background) > 80 && colour.getRed() > colour.getBlue() + 60
                && colour.getGreen() > colour.getBlue() + 60;
        };
        std::vector<std::pair<int, int>> rows; // first and last row of each band of text
        std::vector<int> rightmost;
        juce::RectangleList<int> outside;
        for (int y = dialogBounds.getY(); y < dialogBounds.getBottom(); ++y)
        {
            int right = -1;
            for (int x = dialogBounds.getX(); x < dialogBounds.getRight(); ++x)
                if (isInk (x, y))
                {
                    if (textArea.contains (x, y))
                        right = x;
                    else
                        outside.addWithoutMerging ({ x, y, 1, 1 });
                }
            if (right < 0)
                continue;
            if (rows.empty() || y > rows.back().second + 1)
            {
                rows.push_back ({ y, y });
                rightmost.push_back (right);
            }
            rows.back().second = y;
            rightmost.back() = juce::jmax (rightmost.back(), right);
        }
        EXPECT_TRUE (outside.isEmpty()) << outside.getNumRectangles() << " pixels of the message outside its area, in "
                                        << outside.getBounds().toString();
        ASSERT_EQ ((int) rows.size(), lines.size()) << "rows of text drawn for " << lines.joinIntoString ("|");
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const float width = label.getLineFont().getStringWidthFloat (lines[(int) i]);
            EXPECT_NEAR ((float) (rightmost[i] - textArea.getX()), width, 4.0f) << "line " << i << ": " << lines[(int) i];
            EXPECT_LT (rightmost[i], textArea.getRight() - 1) << "line " << i << " runs into the edge";
        }

        // Cancel closes the dialog for the next bank.
        dialog().beforeApply = {};
        clickAt (centreOf (dialog().getCancelButton()));
        ASSERT_FALSE (dialogShown());
        for (const auto& file : place.findChildFiles (juce::File::findFiles, false, "*"))
            if (file != bankFile)
                file.deleteFile();
    }
}

namespace
{
/** One instrument of 1,000 zones over the bank's one sample, each key's
    zones starting 30 points further on. */
sf2writer::Instrument thousandZones()
{
    using namespace sf2writer;
    Instrument many { "many", {} };
    for (int z = 0; z < 1000; ++z)
        many.zones.push_back ({ range (43, z % 128, z % 128), value (0, z * 30), value (53, 0) });
    return many;
}

/** "Many" and "More": 50 preset zones each over one instrument of 1,000
    zones, 50,000 regions per sub-sound, playing stretches of one sample of
    200,000 points (one WAV). */
sf2writer::Bank fiftyThousandZones()
{
    using namespace sf2writer;
    auto bank = minimal (200000);
    bank.instruments = { thousandZones() };
    bank.presets = { { "Many", std::vector<Zone> (50, Zone { value (41, 0) }) },
                     { "More", std::vector<Zone> (50, Zone { value (41, 0) }) } };
    return bank;
}

/** A run held at a point of its work until a stop is asked, and the steps
    of work it does after that: set up on the message thread, the hooks
    called on the run's thread. */
struct StopPoint
{
    using Step = Sf2Import::Request::Step;

    StopPoint (Sf2ImportDialog& dialog, int subsound, Step step, juce::int64 at)
    {
        dialog.beforeSubsound = [this] (int s) { current = s; };
        dialog.duringStep = [this, subsound, step, at] (Step s, juce::int64 done) {
            if (reached.load())
            {
                ++stepsAfterStop;
                return;
            }
            if (current.load() != subsound || s != step || done < at)
                return;
            reached = true;
            // A minute at most: a stop that never comes fails the test, not the suite.
            for (int waited = 0; waited < 60000 && ! stopAsked(); ++waited)
                juce::Thread::sleep (1);
        };
    }

    /** Message thread, once the run has started: the run's progress, read
        on its own thread while it lives. */
    void follow (const Sf2Import::Progress* run) { progress = run; }
    bool stopAsked() const
    {
        const auto* p = progress.load();
        return p != nullptr && p->stopRequested.load();
    }

    std::atomic<const Sf2Import::Progress*> progress { nullptr };
    std::atomic<int> current { -1 };
    std::atomic<bool> reached { false };
    std::atomic<int> stepsAfterStop { 0 };
};
} // namespace

TEST_F (Sf2Window, StoppingARunOfFiftyThousandZonesTakesNoStepFurther)
{
    // Cancel, closing the editor and removing the plug-in, each during
    // "Import" of a sub-sound of 50,000 zones and during "Export All" of two,
    // at points of the run's work (while the WAV is written, while the zones
    // are made), the run held there until the stop is asked. The run takes
    // no further step of its work once asked; Cancel leaves all of it to
    // the run's thread (the message thread writes, reads and lists nothing
    // of the folder), and so does closing or removal, which wait for that
    // thread. What the run leaves is whole: nothing of an unfinished
    // sub-sound. How long each stop takes is measured by the benchmarks
    // (EditorHold/3 to 5).
    bank = fiftyThousandZones();
    const auto bytes = sf2writer::write (bank);
    ASSERT_TRUE (bankFile.replaceWithData (bytes.data(), bytes.size()));

    enum class Stop
    {
        cancel,
        closeEditor,
        removePlugin
    };
    using Step = Sf2Import::Request::Step;
    struct Case
    {
        Stop how;
        bool exportAll;
        int subsound;
        Step step;
        juce::int64 at;
    };
    const Case cases[] = {
        { Stop::cancel, false, 0, Step::points, 100000 },     { Stop::cancel, false, 0, Step::zones, 10000 },
        { Stop::cancel, false, 0, Step::zones, 40000 },       { Stop::cancel, true, 0, Step::zones, 25000 },
        { Stop::cancel, true, 1, Step::zones, 10000 },        { Stop::closeEditor, false, 0, Step::zones, 25000 },
        { Stop::closeEditor, true, 1, Step::zones, 30000 },   { Stop::removePlugin, false, 0, Step::zones, 40000 },
        { Stop::removePlugin, true, 0, Step::zones, 10000 },
    };
    const char* names[] = { "Cancel", "closing the editor", "removing the plug-in" };

    for (const auto& c : cases)
    {
        const juce::String name = juce::String (names[(int) c.how]) + (c.exportAll ? " during Export All" : " during Import")
                                + ", sub-sound " + juce::String (c.subsound) + (c.step == Step::points ? ", points " : ", zones ")
                                + juce::String (c.at);
        SCOPED_TRACE (name);
        if (editor == nullptr)
        {
            if (core == nullptr)
            {
                core = std::make_unique<KivCore>();
                setSetting ("hidebrowser", "");
                setSetting ("scale", "1");
            }
            ASSERT_NO_FATAL_FAILURE (showWindow());
            browser().getFileChooser().setScript ([this] (const FileChooserSeam::Request&, FileChooserSeam::Answer done) {
                done (bankFile);
            });
        }
        if (! dialogShown())
        {
            ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
        }
        ASSERT_TRUE (dialog().holdsBank());

        StopPoint point (dialog(), c.subsound, c.step, c.at);
        const juce::ScopeGuard unhook { [this] {
            if (editor != nullptr)
            {
                dialog().beforeSubsound = nullptr;
                dialog().duringStep = nullptr;
            }
        } };
        clickAt (centreOf (c.exportAll ? dialog().getExportAllButton() : dialog().getImportButton()));
        ASSERT_TRUE (dialog().isRunning());
        point.follow (dialog().getRunProgress());
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return point.reached.load(); }, 60000)) << "the run never came there";

        kivtest::filesystem::watch ({ folder.getFullPathName().toStdString() });
        if (c.how == Stop::cancel)
        {
            clickAt (centreOf (dialog().getCancelButton()));
            ASSERT_TRUE (kivtest::runMessageLoopUntil ([&] { return ! dialog().isRunning(); }, 60000));
            EXPECT_TRUE (dialogShown());
            EXPECT_TRUE (dialog().getMessageLabel().getText().startsWith (c.exportAll ? "Cancelled: " : "Import cancelled"))
                << dialog().getMessageLabel().getText();
        }
        else
        {
            close();
            if (c.how == Stop::removePlugin)
                core.reset();
            // The stopped run undoes its sub-sound on its own thread.
            ASSERT_TRUE (Sf2ImportRun::waitForStoppedRuns (60000));
        }
        const auto touched = kivtest::filesystem::watched();
        EXPECT_EQ (point.stepsAfterStop.load(), 0) << "work went on after the stop";
        EXPECT_TRUE (touched.opened.empty() && touched.listed.empty()) << touched.describe();

        // Nothing is left of an unfinished sub-sound: either no file, or the
        // first sub-sound's preset with the one WAV it plays.
        auto left = kivtest::namesIn (folder);
        left.removeString ("Keys.sf2");
        if (c.exportAll && c.subsound == 1)
        {
            EXPECT_EQ (left, juce::StringArray ({ "Many-0-0-C3.wav", "Many-0.kivsmpl" }));
        }
        else
        {
            EXPECT_TRUE (left.isEmpty()) << left.joinIntoString (", ");
        }
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
            if (file != bankFile)
                file.deleteFile();
    }
}

namespace
{
/** Whether the instrument has loaded what was put into it: no loader job queued or running. */
bool instrumentSettled (KivCore& core)
{
    return core.getAudioDataLoader()->getThreadPool().getNumJobs() == 0 && ! core.isLoading();
}

/** A bank at both bounds of the reader: 100 sub-sounds, each of 100 preset
    zones over one instrument of 1,000 zones (100,000 regions, the most a
    sub-sound may hold), 10,000,000 pairings in all (the most a bank may
    ask the reader to look at). */
sf2writer::Bank bankAtTheBounds()
{
    using namespace sf2writer;
    auto bank = minimal (40000);
    bank.instruments = { thousandZones() };
    bank.presets.clear();
    for (int p = 0; p < 100; ++p)
        bank.presets.push_back ({ "Most " + std::to_string (p), std::vector<Zone> (100, Zone { value (41, 0) }) });
    return bank;
}
} // namespace

TEST_F (Sf2Window, TheLargestRunsGoIntoTheInstrumentWithTheWindowAnsweringAtEveryStep)
{
    // Opening a bank at the reader's bounds; "Import" of a sub-sound of
    // 50,000 zones and "Export All" of two (the most one run writes), each
    // until the instrument has loaded them: the message thread reads no
    // bank and no sample and lists no folder all the while (the bank is read
    // on a thread of its own, the run writes and reads back on its own, the
    // loader decodes on its workers), so that the window answers at every
    // step. How long it held at the longest is measured by the benchmarks
    // (EditorHold/0 to 2).
    struct Step
    {
        const char* name;
        bool exportAll;
    };
    const auto atTheBounds = sf2writer::write (bankAtTheBounds());
    ASSERT_TRUE (bankFile.replaceWithData (atTheBounds.data(), atTheBounds.size()));
    {
        // The menu's answer opens the bank (PresetBrowser::sf2Import's
        // chooser result); the message thread is watched until the bank is
        // in the dialog.
        kivtest::filesystem::watch ({ folder.getFullPathName().toStdString() });
        ASSERT_NO_FATAL_FAILURE (pickFromPresetMenu (PresetChooser::importSf2Result, [this] { return dialogShown(); }));
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! dialog().isOpening(); }, 60000));
        kivtest::runMessageLoopFor (100);
        const auto touched = kivtest::filesystem::watched();
        EXPECT_EQ (dialog().getSubsoundBox().getNumItems(), 100) << dialog().getMessageLabel().getText();
        EXPECT_TRUE (touched.opened.empty() && touched.listed.empty()) << "opening the bank: " << touched.describe();
        clickAt (centreOf (dialog().getCancelButton()));
        ASSERT_FALSE (dialogShown());
    }

    bank = fiftyThousandZones();
    const auto bytes = sf2writer::write (bank);
    ASSERT_TRUE (bankFile.replaceWithData (bytes.data(), bytes.size()));
    for (const auto& step : { Step { "Import of 50,000 zones", false }, Step { "Export All of 2 x 50,000 zones", true } })
    {
        SCOPED_TRACE (step.name);
        ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
        kivtest::filesystem::watch ({ folder.getFullPathName().toStdString() });
        clickAt (centreOf (step.exportAll ? dialog().getExportAllButton() : dialog().getImportButton()));
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! dialog().isRunning(); }, 180000));
        EXPECT_FALSE (dialogShown()) << dialog().getMessageLabel().getText();
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return instrumentSettled (*core); }, 180000));
        kivtest::runMessageLoopFor (200);
        expectTheMessageThreadLeftTheRunAlone (kivtest::filesystem::watched(), step.exportAll ? 1 : 0);
        int zones = 0;
        for (int layer = 0; layer < 4; ++layer)
            zones += core->getAudioDataLoader()->getMappingLists().getNumZones (layer);
        EXPECT_EQ (zones, 50000);
        EXPECT_EQ (core->getProgramName(), step.exportAll ? "More-1" : "Many");
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
            if (file != bankFile)
                file.deleteFile();
    }
}

TEST_F (Sf2Window, ADoubleClickOnCancelKeepsTheResultOnScreen)
{
    // As a hand does it: Cancel pressed twice within the double-click time
    // while "Export All" runs. The first press stops the run; the second
    // must not close the dialog over its result.
    ASSERT_NO_FATAL_FAILURE (openThroughTheMenu());
    Sf2RunHold hold (dialog(), 1, 20000);
    clickAt (centreOf (dialog().getExportAllButton()));
    ASSERT_TRUE (hold.waitUntilHeld (20000));

    const auto cancel = centreOf (dialog().getCancelButton());
    const auto first = juce::Time::getMillisecondCounter();
    input.press (window, cancel.x, cancel.y);
    kivtest::runMessageLoopFor (30);
    input.release (window, cancel.x, cancel.y);
    // The hold lets the run go once the press has stopped it: let go before,
    // the run could finish on a busy machine before the press arrives.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! dialog().isRunning(); }, 60000));
    kivtest::runMessageLoopFor (60);
    const auto sinceFirst = juce::Time::getMillisecondCounter() - first;
    if (sinceFirst > (juce::uint32) juce::MouseEvent::getDoubleClickTimeout() - 100)
        GTEST_SKIP() << "the run took " << sinceFirst << " ms to stop: no double-click is that slow";
    input.press (window, cancel.x, cancel.y);
    kivtest::runMessageLoopFor (30);
    input.release (window, cancel.x, cancel.y);
    kivtest::runMessageLoopFor (150);
    std::cout << "The second press came " << (juce::Time::getMillisecondCounter() - first - 180) << " ms after the first\n";
    grab ("sf2_window_double_click_cancel");
    EXPECT_TRUE (dialogShown()) << "the double-click closed the dialog over its result";
    EXPECT_EQ (dialog().getMessageLabel().getText(), "Cancelled: 1 of 2 sub-sounds exported.");

    kivtest::runMessageLoopFor (juce::MouseEvent::getDoubleClickTimeout());
    clickAt (cancel);
    EXPECT_FALSE (dialogShown()) << "Cancel closes the dialog once its result has been read";
}
