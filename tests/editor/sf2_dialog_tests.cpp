// The SoundFont 2 import dialog: where it sits, what a bank fills in, the
// folder check, and what its buttons do.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "browser/Sf2ImportDialog.h"
#include "Sf2RunHold.h"
#include "samples/FolderLock.h"
#include "common/ChildTestRun.h"
#include "common/FileSizeLimit.h"
#include "common/Sf2BankWriter.h"
#include "common/TestHelpers.h"
#include "params/ParamHelper.h"
#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "state/KivPropertiesBase.h"
#include "state/PropertyKeys.h"
#include "state/StateFixtures.h"
#include "widgets/KivColourIds.h"

#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

using namespace editortest;
using kivtest::namesIn;

namespace
{
struct Sf2DialogFixture : public ::testing::Test
{
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        useDefaultScheme();
        folder = juce::File::createTempFile ("sf2-dialog");
        folder.createDirectory();
        core = std::make_unique<KivCore>();
        content.setSize (1330, 720);
        dialog = std::make_unique<Sf2ImportDialog> (core.get(), &content, seam);
    }

    void TearDown() override
    {
        dialog.reset();
        core.reset();
        folder.deleteRecursively();
    }

    juce::File writeBank (const juce::String& name, const sf2writer::Bank& bank)
    {
        const auto bytes = sf2writer::write (bank);
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    }

    sf2writer::Bank twoPresets()
    {
        auto bank = sf2writer::minimal();
        bank.presets = { { "Grand: Bright", { { sf2writer::value (41, 0) } } }, { "Pad", { { sf2writer::value (41, 0) } } } };
        return bank;
    }

    /** Lets the bank be read and the text editors' change messages arrive. */
    void settle()
    {
        EXPECT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! dialog->isOpening(); }, 60000));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    void press (KivTextButtonComponent& button)
    {
        const auto centre = button.getLocalBounds().getCentre().toFloat();
        button.mouseDown (mouseAt (button, centre));
    }

    void release (KivTextButtonComponent& button)
    {
        const auto centre = button.getLocalBounds().getCentre().toFloat();
        button.mouseUp (mouseAt (button, centre));
    }

    void click (KivTextButtonComponent& button)
    {
        press (button);
        release (button);
    }

    bool shown() { return dialog->getParentComponent() == &content; }

    /** Lets a run of "Import" or "Export All" end, and the instrument load what it put there. */
    bool finishRun()
    {
        return kivtest::runMessageLoopUntil ([this] { return ! dialog->isRunning(); }, 20000)
            && statefixtures::waitForJobs (*core);
    }

    int zones() { return core->getAudioDataLoader()->getMappingLists().getNumZones (0); }

    /** Opens a bank of two sub-sounds and starts "Export All", held before
        its second sub-sound until the returned hold lets it go (or ends). */
    std::unique_ptr<Sf2RunHold> startHeldExportAll()
    {
        dialog->openBank (writeBank ("bank.sf2", twoPresets()));
        settle();
        auto hold = std::make_unique<Sf2RunHold> (*dialog, 1, 20000);
        click (dialog->getExportAllButton());
        if (! hold->waitUntilHeld (10000))
        {
            ADD_FAILURE() << "the run never came to its second sub-sound";
            return {};
        }
        return hold;
    }

    juce::File folder;
    juce::Component content;
    FileChooserSeam seam;
    std::unique_ptr<KivCore> core;
    std::unique_ptr<Sf2ImportDialog> dialog;
};
} // namespace

TEST_F (Sf2DialogFixture, SitsCentredWithItsChildrenInPlace)
{
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (340, 235, 650, 250));
    EXPECT_EQ (dialog->getImportButton().getBounds(), juce::Rectangle<int> (122, 210, 80, 24));
    EXPECT_EQ (dialog->getExportAllButton().getBounds(), juce::Rectangle<int> (284, 210, 80, 24));
    EXPECT_EQ (dialog->getCancelButton().getBounds(), juce::Rectangle<int> (446, 210, 80, 24));
    EXPECT_EQ (dialog->getChooseButton().getBounds(), juce::Rectangle<int> (545, 90, 50, 23));
    EXPECT_EQ (dialog->getSubsoundBox().getBounds(), juce::Rectangle<int> (190, 60, 350, 23));
    EXPECT_EQ (dialog->getMessageLabel().getBounds(), juce::Rectangle<int> (40, 150, 555, 52));
    EXPECT_FALSE (shown()) << "hidden until a bank is opened";

    // The panel is painted inset by its margin, outlined in black.
    const auto image = paint (*dialog, juce::Colour (0xff00ff00));
    EXPECT_EQ (image.getPixelAt (5, 125), juce::Colour (0xff00ff00));
    EXPECT_LE (colourDistance (image.getPixelAt (10, 125), juce::Colour (0xff000000)), 60);
    EXPECT_EQ (image.getPixelAt (20, 200), dialog->findColour (KivColourIds::backgroundColourId));
}

TEST_F (Sf2DialogFixture, OpeningABankFillsTheListPrefixAndPath)
{
    const auto file = writeBank ("Piano", twoPresets());
    file.moveFileTo (folder.getChildFile ("Piano.sf2"));
    dialog->openBank (folder.getChildFile ("Piano")); // the extension is added
    settle();

    EXPECT_TRUE (shown());
    EXPECT_EQ (dialog->getBankPath(), folder.getChildFile ("Piano.sf2").getFullPathName());
    auto& box = dialog->getSubsoundBox();
    ASSERT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getItemText (0), "Grand: Bright");
    EXPECT_EQ (box.getItemId (1), 2);
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_EQ (dialog->getPrefixEditor().getText(), "Grand- Bright");
    EXPECT_EQ (dialog->getExportPathEditor().getText(), folder.getFullPathName());
    EXPECT_TRUE (dialog->getImportButton().isEnabled());
    EXPECT_EQ (dialog->getMessageLabel().getText(), "");
    EXPECT_EQ (juce::File (core->getProperties()->getSettings().getValue (PropertyKeys::sfzDirectory)), folder);
}

TEST_F (Sf2DialogFixture, TheFolderCheckReportsAndGatesImport)
{
    dialog->openBank (writeBank ("bank.sf2", twoPresets()));
    settle();

    struct Case
    {
        juce::String path;
        juce::String message;
        bool importEnabled;
    };
    const Case cases[] = {
        { folder.getFullPathName(), "", true },
        { folder.getChildFile ("new").getFullPathName(), Sf2ImportDialog::missingFolderMessage, false },
        { "/proc/1/kiv-no-such-folder", Sf2ImportDialog::notWritableMessage, false },
        { "", Sf2ImportDialog::notWritableMessage, false },
        { "relative", Sf2ImportDialog::relativeFolderMessage ("relative"), false },
        { "Music/exports", Sf2ImportDialog::relativeFolderMessage ("Music/exports"), false },
    };
    for (const auto& c : cases)
    {
        dialog->getExportPathEditor().setText (c.path, true);
        settle();
        EXPECT_EQ (dialog->getMessageLabel().getText(), c.message) << c.path;
        EXPECT_EQ (dialog->getImportButton().isEnabled(), c.importEnabled) << c.path;
        EXPECT_TRUE (dialog->getExportAllButton().isEnabled()) << c.path;
    }
}

TEST_F (Sf2DialogFixture, ThePrefixTakesOnlyItsCharacters)
{
    dialog->openBank (writeBank ("bank.sf2", twoPresets()));
    settle();
    auto& prefix = dialog->getPrefixEditor();
    prefix.setText ({}, false);
    prefix.insertTextAtCaret ("ab/..:C_9 -x#" + juce::String::repeatedString ("z", 200));
    EXPECT_EQ (prefix.getText(), "abC_9 -x" + juce::String::repeatedString ("z", 92));
}

TEST_F (Sf2DialogFixture, ImportActsOnPressAndImportsTheChosenSubsound)
{
    dialog->openBank (writeBank ("bank.sf2", twoPresets()));
    settle();
    core->getParamHelper()->overlayOpen = true;
    dialog->getSubsoundBox().setSelectedId (2, juce::sendNotification);
    settle();

    press (dialog->getImportButton());
    EXPECT_TRUE (dialog->isRunning()) << "the samples are written on a thread of their own";
    ASSERT_TRUE (finishRun());
    EXPECT_FALSE (shown());
    EXPECT_FALSE (dialog->holdsBank());
    EXPECT_FALSE (core->getParamHelper()->overlayOpen.load());
    EXPECT_EQ (zones(), 1);
    EXPECT_EQ (core->getProgramName(), "Pad");
    EXPECT_TRUE (folder.getChildFile ("Pad-0-C3.wav").existsAsFile());
    release (dialog->getImportButton());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.kivsmpl").size(), 0) << "Import saves no preset";
}

TEST_F (Sf2DialogFixture, ExportAllWritesOnePresetPerSubsound)
{
    dialog->openBank (writeBank ("bank.sf2", twoPresets()));
    settle();
    click (dialog->getExportAllButton());
    ASSERT_TRUE (finishRun());
    EXPECT_FALSE (shown());
    EXPECT_TRUE (folder.getChildFile ("Grand Bright-0.kivsmpl").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("Pad-1.kivsmpl").existsAsFile());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 1);
}

TEST_F (Sf2DialogFixture, NothingHappensWithoutABankAndANamelessSubsoundIsListedByItsNumber)
{
    // Before any bank, no button does anything.
    const int before = zones();
    click (dialog->getExportAllButton());
    click (dialog->getImportButton());
    settle();
    EXPECT_FALSE (dialog->isRunning());
    EXPECT_EQ (zones(), before);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);

    // A sub-sound without a name is listed, chosen and imported by its number.
    auto bank = twoPresets();
    bank.presets.front().name.clear();
    dialog->openBank (writeBank ("bank.sf2", bank));
    settle();
    ASSERT_EQ (dialog->getSubsoundBox().getNumItems(), 2);
    EXPECT_EQ (dialog->getSubsoundBox().getItemText (0), "Sub-sound 1");
    EXPECT_EQ (dialog->getSubsoundBox().getSelectedId(), 1);
    EXPECT_EQ (dialog->getPrefixEditor().getText(), "Sub-sound 1");
    click (dialog->getImportButton());
    ASSERT_TRUE (finishRun());
    EXPECT_FALSE (shown());
    EXPECT_EQ (core->getProgramName(), "Sub-sound 1");
    EXPECT_TRUE (folder.getChildFile ("Sub-sound 1-0-C3.wav").existsAsFile());

    dialog->openBank (writeBank ("bank.sf2", bank));
    settle();
    click (dialog->getCancelButton());
    EXPECT_FALSE (shown());
    EXPECT_FALSE (dialog->holdsBank());
    EXPECT_EQ (zones(), 1);
}

TEST_F (Sf2DialogFixture, AnUnreadableBankShowsWhyAndWritesNothing)
{
    const auto bytes = sf2writer::write (twoPresets());
    const auto file = folder.getChildFile ("truncated.sf2");
    file.replaceWithData (bytes.data(), bytes.size() / 2);
    const int before = zones();
    dialog->openBank (file);
    settle();
    EXPECT_TRUE (shown());
    EXPECT_EQ (dialog->getSubsoundBox().getNumItems(), 0);
    // It says why: a bank cut off half way says how much of it is there.
    EXPECT_EQ (dialog->getMessageLabel().getText(),
               "Not a readable SoundFont 2 file: the file ends at " + juce::String (bytes.size() / 2 / 1000.0, 1) + " kB where the bank declares "
                   + juce::String (bytes.size() / 1000.0, 1) + " kB.");
    EXPECT_FALSE (dialog->getImportButton().isEnabled());

    click (dialog->getExportAllButton());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "only the bank itself";
    EXPECT_EQ (zones(), before);

    // The next readable bank in the same folder clears the message.
    dialog->openBank (writeBank ("good.sf2", twoPresets()));
    settle();
    EXPECT_EQ (dialog->getMessageLabel().getText(), "");
}

TEST_F (Sf2DialogFixture, ChooseAsksForAFolderThroughTheSeam)
{
    dialog->openBank (writeBank ("bank.sf2", twoPresets()));
    settle();
    FileChooserSeam::Request asked;
    const auto chosen = folder.getChildFile ("samples");
    chosen.createDirectory();
    seam.setScript ([&] (const FileChooserSeam::Request& request, FileChooserSeam::Answer answer) {
        asked = request;
        answer (chosen);
    });
    click (dialog->getChooseButton());
    settle();
    EXPECT_EQ (asked.title, "Load Preset");
    EXPECT_EQ (asked.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories);
    EXPECT_EQ (dialog->getExportPathEditor().getText(), chosen.getFullPathName());
}

namespace
{
constexpr const char* refusalRootVariable = "KIV_SF2_REFUSAL_ROOT";

/** What each refused text must say. */
struct RefusedFolder
{
    juce::String path;
    juce::String message;
};
} // namespace

TEST_F (Sf2DialogFixture, ExportAllWritesOnlyIntoAnExistingFolderNamedInFull)
{
    // An empty or relative text would lead to the file system's root or the
    // host's working folder. The refusals run in a fresh child process whose
    // root (where the test may make it so, else its working folder) is a
    // folder of this test's holding only the bank: whatever a faulty check
    // wrote would land there.
    const auto root = folder.getChildFile ("root");
    ASSERT_TRUE (root.getChildFile ("home").createDirectory());
    const auto bytes = sf2writer::write (twoPresets());
    ASSERT_TRUE (root.getChildFile ("bank.sf2").replaceWithData (bytes.data(), bytes.size()));

    // The child's root holds no /proc, where LeakSanitizer (the sanitizer
    // build) finds the threads to stop for its check at exit.
    const auto child = kivtest::runChildTest ("Sf2DialogChild.RefusesFoldersNotNamedInFull", {},
                                              { std::string (refusalRootVariable) + "=" + root.getFullPathName().toStdString(),
                                                "LSAN_OPTIONS=detect_leaks=0" });
    ASSERT_TRUE (child.started);
    EXPECT_TRUE (child.passed()) << "exit code " << child.exitCode << "\n" << child.output;
    EXPECT_EQ (namesIn (root), juce::StringArray ({ "bank.sf2", "home" })) << namesIn (root).joinIntoString (", ");
    EXPECT_TRUE (root.getChildFile ("home").findChildFiles (juce::File::findFiles, true, "*.kivsmpl").isEmpty());
    EXPECT_TRUE (root.getChildFile ("home").findChildFiles (juce::File::findFiles, true, "*.wav").isEmpty());

    // An existing folder named in full works as ever.
    dialog->openBank (writeBank ("bank.sf2", twoPresets()));
    settle();
    dialog->getExportPathEditor().setText (folder.getFullPathName(), true);
    settle();
    click (dialog->getExportAllButton());
    ASSERT_TRUE (finishRun());
    EXPECT_FALSE (shown());
    EXPECT_TRUE (folder.getChildFile ("Pad-1.kivsmpl").existsAsFile());
}

/** The child of the test above: its root, or working folder, is the test's
    folder, taken before the instrument starts a thread. */
TEST (Sf2DialogChild, RefusesFoldersNotNamedInFull)
{
    const char* rootText = std::getenv (refusalRootVariable);
    if (! kivtest::isChildTestRun() || rootText == nullptr)
        GTEST_SKIP() << "runs in a child process of ExportAllWritesOnlyIntoAnExistingFolderNamedInFull";

#if ! JUCE_WINDOWS
    // The program's own temporary HOME is out of reach once the root moves:
    // it goes now, or it would stay behind.
    kivtest::removeTemporaryHome();
    const bool chrooted = ::geteuid() == 0;
    if (chrooted)
    {
        ASSERT_EQ (::chroot (rootText), 0);
        ASSERT_EQ (::chdir ("/"), 0);
    }
    else
    {
        ASSERT_EQ (::chdir (rootText), 0);
    }
    const auto place = chrooted ? juce::File ("/") : juce::File (rootText);
    // The instrument's settings go where the test looks for them.
    ::setenv ("HOME", place.getChildFile ("home").getFullPathName().toRawUTF8(), 1);

    juce::MessageManager::getInstance();
    useDefaultScheme();
    KivCore core;
    juce::Component content;
    content.setSize (1330, 720);
    FileChooserSeam seam;
    Sf2ImportDialog dialog (&core, &content, seam);
    dialog.openBank (place.getChildFile ("bank.sf2"));
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&dialog] { return ! dialog.isOpening(); }, 60000));
    ASSERT_TRUE (dialog.holdsBank());
    const int before = core.getAudioDataLoader()->getMappingLists().getNumZones (0);

    const RefusedFolder cases[] = {
        { "", Sf2ImportDialog::notWritableMessage },
        { "relative", Sf2ImportDialog::relativeFolderMessage ("relative") },
        { ".", Sf2ImportDialog::relativeFolderMessage (".") },
        { place.getChildFile ("missing").getFullPathName(), Sf2ImportDialog::missingFolderMessage },
        { place.getChildFile ("bank.sf2").getFullPathName(), Sf2ImportDialog::missingFolderMessage },
    };
    auto& button = dialog.getExportAllButton();
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    for (const auto& c : cases)
    {
        // No change message needed: the button checks the text itself.
        dialog.getExportPathEditor().setText (c.path, false);
        button.mouseDown (mouseAt (button, centre));
        button.mouseUp (mouseAt (button, centre));
        EXPECT_EQ (dialog.getParentComponent(), &content) << "\"" << c.path << "\" closed the dialog";
        EXPECT_TRUE (dialog.holdsBank()) << c.path;
        EXPECT_FALSE (dialog.isRunning()) << c.path;
        EXPECT_EQ (dialog.getMessageLabel().getText(), c.message) << c.path;
    }
    EXPECT_EQ (core.getAudioDataLoader()->getMappingLists().getNumZones (0), before);
#endif
}

TEST_F (Sf2DialogFixture, AFailedRunKeepsTheDialogAndTheInstrumentAndSaysWhy)
{
    // The bank's file loses its sample data after it was opened.
    const auto file = writeBank ("bank.sf2", twoPresets());
    dialog->openBank (file);
    settle();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.truncate();
    }
    const int before = zones();
    const auto name = core->getProgramName();

    struct Case
    {
        KivTextButtonComponent* button;
        const char* wav;
        const char* after; // what the message says after the reason
    };
    for (const auto& c : { Case { &dialog->getImportButton(), "Grand- Bright-0-C3.wav", "" },
                           Case { &dialog->getExportAllButton(), "Grand- Bright-0-0-C3.wav", ". 0 of 2 sub-sounds exported." } })
    {
        click (*c.button);
        ASSERT_TRUE (finishRun());
        EXPECT_TRUE (shown());
        EXPECT_TRUE (dialog->holdsBank()) << "another folder may be tried";
        EXPECT_EQ (dialog->getMessageLabel().getText(), "Could not write " + folder.getChildFile (c.wav).getFullPathName()
                                                            + ": the bank's sample data cannot be read" + c.after);
        EXPECT_TRUE (dialog->getImportButton().isEnabled());
        EXPECT_EQ (zones(), before);
        EXPECT_EQ (core->getProgramName(), name);
        EXPECT_EQ (namesIn (folder), juce::StringArray ({ "bank.sf2" }));
    }
}

TEST_F (Sf2DialogFixture, ARunShowsHowFarItHasComeAndCancelStopsIt)
{
    const int before = zones();
    // The run holds before its second sub-sound until the test lets it go.
    const auto hold = startHeldExportAll();
    ASSERT_NE (hold, nullptr);
    kivtest::runMessageLoopFor (100);

    EXPECT_TRUE (dialog->isRunning());
    EXPECT_TRUE (shown());
    EXPECT_EQ (dialog->getMessageLabel().getText(), "Exporting sub-sound 2 of 2...");
    EXPECT_FALSE (dialog->getImportButton().isEnabled());
    EXPECT_FALSE (dialog->getExportAllButton().isEnabled());
    EXPECT_TRUE (dialog->getCancelButton().isEnabled());
    // The bar: the first sub-sound's samples and zones are three quarters of the run's work.
    const auto image = paint (*dialog);
    savePng (image, "sf2_dialog_progress");
    const auto bar = dialog->getProgressArea();
    const auto filled = dialog->findColour (KivColourIds::sliderArcColourId);
    EXPECT_TRUE (regionContains (image, { bar.getX() + 2, bar.getY() + 2, bar.getWidth() * 7 / 10, bar.getHeight() - 4 }, filled));
    EXPECT_EQ (countPixels (image, { bar.getX() + bar.getWidth() * 8 / 10, bar.getY() + 2, bar.getWidth() / 10, bar.getHeight() - 4 },
                            filled),
               0);

    click (dialog->getCancelButton());
    EXPECT_EQ (dialog->getMessageLabel().getText(), "Cancelling...");
    EXPECT_TRUE (shown()) << "Cancel stops the run first";
    hold->letGo();
    ASSERT_TRUE (finishRun());
    EXPECT_TRUE (shown());
    EXPECT_EQ (dialog->getMessageLabel().getText(), "Cancelled: 1 of 2 sub-sounds exported.");
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "Grand Bright-0.kivsmpl", "Grand- Bright-0-0-C3.wav", "bank.sf2" }));
    EXPECT_EQ (zones(), before);
    const auto after = paint (*dialog);
    EXPECT_EQ (countPixels (after, dialog->getProgressArea(), filled), 0) << "no bar without a run";

    // Cancel now closes the dialog, as ever (once the double-click time of
    // the press that stopped the run is over).
    kivtest::runMessageLoopFor (juce::MouseEvent::getDoubleClickTimeout() + 50);
    click (dialog->getCancelButton());
    EXPECT_FALSE (shown());
}

TEST_F (Sf2DialogFixture, ABankBeyondTheBoundsSaysWhyItWasRefused)
{
    // 1024 preset zones over an instrument of 1024 zones: 1,048,576 regions.
    auto bank = twoPresets();
    bank.instruments.front().zones.assign (1024, sf2writer::Zone { sf2writer::value (53, 0) });
    bank.presets.front().zones.assign (1024, sf2writer::Zone { sf2writer::value (41, 0) });
    const int before = zones();
    dialog->openBank (writeBank ("huge.sf2", bank));
    settle();
    EXPECT_TRUE (shown());
    EXPECT_EQ (dialog->getSubsoundBox().getNumItems(), 0);
    EXPECT_EQ (dialog->getMessageLabel().getText(), "Refused: \"Grand: Bright\" holds more than 100000 regions.");

    click (dialog->getExportAllButton());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "only the bank itself";
    EXPECT_EQ (zones(), before);
}

TEST_F (Sf2DialogFixture, SamplesLeftOutForTheirRateAreNamedWhenTheBankOpens)
{
    // A sample header declaring 2 GHz would have stalled the audio thread:
    // its regions are left out, and the user hears why before importing.
    auto bank = twoPresets();
    bank.samples.push_back ({ "Snare", 0, 500, 0, 0, 2000000000u, 60, 0, 1 });
    bank.instruments.front().zones.push_back ({ sf2writer::value (53, 1) });
    dialog->openBank (writeBank ("rates.sf2", bank));
    settle();
    EXPECT_EQ (dialog->getMessageLabel().getText(),
               "\"Snare\" is left out. Sample rate 2000000000 Hz is outside 1000 to 768000 Hz.");
    EXPECT_TRUE (dialog->getImportButton().isEnabled()) << "the rest of the bank imports";

    click (dialog->getImportButton());
    ASSERT_TRUE (finishRun());
    EXPECT_EQ (zones(), 1) << "the playable region alone";

    // A bank of the same folder without such samples says nothing of them.
    dialog->openBank (writeBank ("good.sf2", twoPresets()));
    settle();
    EXPECT_EQ (dialog->getMessageLabel().getText(), "");
}

namespace
{
/** Empties the file in place: a bank that holds it open reads nothing more. */
void cutShort (const juce::File& file)
{
    juce::FileOutputStream out (file);
    out.setPosition (0);
    out.truncate();
}

/** Two sub-sounds on samples of their own: "Strings" on the first, "Brass" on the second. */
sf2writer::Bank twoOwnSamples()
{
    auto bank = sf2writer::minimal();
    const auto second = (uint32_t) bank.points.size();
    for (int i = 0; i < 1000; ++i)
        bank.points.push_back ((int16_t) ((i * 31) % 16000 - 8000));
    for (int i = 0; i < 46; ++i)
        bank.points.push_back (0);
    bank.samples.push_back ({ "brass", second, second + 1000, second + 100, second + 900, 44100, 60, 0, 1 });
    bank.instruments.push_back ({ "brass", { { sf2writer::range (43, 0, 127), sf2writer::value (54, 1), sf2writer::value (53, 1) } } });
    bank.presets = { { "Strings", { { sf2writer::value (41, 0) } } }, { "Brass", { { sf2writer::value (41, 1) } } } };
    return bank;
}
} // namespace

TEST_F (Sf2DialogFixture, AFailedExportAllSaysHowManySubsoundsItExported)
{
    // The bank's file loses its sample data while the first sub-sound is
    // written: the second one's sample can no longer be read.
    const auto file = writeBank ("bank.sf2", twoOwnSamples());
    dialog->openBank (file);
    settle();
    dialog->beforeSubsound = [&file] (int subsound) {
        if (subsound == 1)
            cutShort (file);
    };
    const int before = zones();
    click (dialog->getExportAllButton());
    ASSERT_TRUE (finishRun());

    EXPECT_TRUE (shown());
    EXPECT_EQ (dialog->getMessageLabel().getText(), "Could not write " + folder.getChildFile ("Strings-1-0-C3.wav").getFullPathName()
                                                        + ": the bank's sample data cannot be read. 1 of 2 sub-sounds exported.");
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "Strings-0-0-C3.wav", "Strings-0.kivsmpl", "bank.sf2" }))
        << "the finished sub-sound stays whole, nothing of the failed one";
    EXPECT_EQ (zones(), before);
}

TEST_F (Sf2DialogFixture, AnExportAllWhoseLastPresetCannotBeLoadedSaysSo)
{
    // Everything is written; the last preset is damaged before the
    // instrument loads it. The instrument stays as it was, and the dialog
    // says why instead of closing as if all were well.
    dialog->openBank (writeBank ("bank.sf2", twoPresets()));
    settle();
    const auto last = folder.getChildFile ("Pad-1.kivsmpl");
    dialog->beforeApply = [&last] { last.replaceWithText ("<kiv><programs><prog"); };
    const int before = zones();
    const auto name = core->getProgramName();
    click (dialog->getExportAllButton());
    ASSERT_TRUE (finishRun());

    EXPECT_TRUE (shown());
    EXPECT_TRUE (dialog->holdsBank());
    const auto text = dialog->getMessageLabel().getText();
    EXPECT_TRUE (text.startsWith ("Could not load " + last.getFullPathName() + ": ")) << text;
    EXPECT_TRUE (text.endsWith (". 2 of 2 sub-sounds exported.")) << text;
    EXPECT_EQ (zones(), before);
    EXPECT_EQ (core->getProgramName(), name);
    EXPECT_TRUE (folder.getChildFile ("Grand Bright-0.kivsmpl").existsAsFile()) << "what was exported stays";
}

TEST_F (Sf2DialogFixture, ALongFailureIsShownWholeWithItsReason)
{
    // A message longer than a line is drawn over the label's lines; one
    // longer than all of them shortens the middle of its path, never the
    // reason or the file's name.
    const juce::String part = "General MIDI Bank FluidR3 from the system sound fonts";
    struct Case
    {
        juce::String name;
        juce::StringArray folders; // below the test's folder
        bool shortened;
    };
    const Case cases[] = {
        { "two lines", { "GM" }, false },
        { "a path of many folders", { part, part, part, part, part + " 5" }, true },
        { "a folder named with \": \"", { part, "Bank: Piano", part, part }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto place = folder;
        for (const auto& name : c.folders)
            place = place.getChildFile (name);
        ASSERT_TRUE (place.createDirectory());
        const auto file = place.getChildFile ("bank.sf2");
        const auto bytes = sf2writer::write (twoPresets());
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        dialog->openBank (file);
        settle();
        cutShort (file);
        click (dialog->getImportButton());
        ASSERT_TRUE (finishRun());

        auto& label = dialog->getMessageLabel();
        const auto wav = place.getChildFile ("Grand- Bright-0-C3.wav").getFullPathName();
        const juce::String reason = ": the bank's sample data cannot be read";
        EXPECT_EQ (label.getText(), "Could not write " + wav + reason) << "the message itself is whole";

        const auto lines = label.getShownLines();
        const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
        EXPECT_GE (lines.size(), 2);
        EXPECT_LE (lines.size() * label.getLineHeight(), area.getHeight()) << lines.joinIntoString ("|");
        for (const auto& line : lines)
            EXPECT_LE (label.getLineFont().getStringWidthFloat (line), (float) area.getWidth()) << line;
        // Read across the lines (a line ends at a space or after a path's separator).
        const auto shownText = lines.joinIntoString ("").removeCharacters (" ");
        EXPECT_TRUE (shownText.startsWith (("Could not write " + folder.getFullPathName().substring (0, 1)).removeCharacters (" ")))
            << lines.joinIntoString ("|");
        EXPECT_TRUE (shownText.endsWith (("Grand- Bright-0-C3.wav" + reason).removeCharacters (" "))) << lines.joinIntoString ("|");
        EXPECT_EQ (shownText.contains ("..."), c.shortened) << lines.joinIntoString ("|");
        if (! c.shortened)
        {
            EXPECT_EQ (shownText, label.getText().removeCharacters (" "));
        }
    }
}

TEST_F (Sf2DialogFixture, ARunWaitingForAnotherIntoTheSameFolderSaysSoAndCancelStopsIt)
{
    // Another run (of this program or another) holds the folder's turn.
    dialog->openBank (writeBank ("bank.sf2", twoPresets()));
    settle();
    const int before = zones();
    for (auto* start : { &dialog->getImportButton(), &dialog->getExportAllButton() })
    {
        auto other = std::make_unique<FolderLock> (folder, FolderLock::Target::folder);
        ASSERT_TRUE (other->isHeld());
        click (*start);
        ASSERT_TRUE (kivtest::runMessageLoopUntil (
            [this] { return dialog->getMessageLabel().getText() == Sf2ImportDialog::waitingMessage; }, 60000))
            << dialog->getMessageLabel().getText();
        EXPECT_TRUE (dialog->isRunning());
        click (dialog->getCancelButton());
        ASSERT_TRUE (finishRun());
        EXPECT_TRUE (shown());
        EXPECT_EQ (dialog->getMessageLabel().getText(), start == &dialog->getImportButton()
                                                            ? juce::String ("Import cancelled: nothing was changed.")
                                                            : juce::String ("Cancelled: 0 of 2 sub-sounds exported."));
        EXPECT_EQ (namesIn (folder), juce::StringArray ({ "bank.sf2" }));
        EXPECT_EQ (zones(), before);
        kivtest::runMessageLoopFor (juce::MouseEvent::getDoubleClickTimeout() + 50);
    }
}

TEST_F (Sf2DialogFixture, ARunStoppedByAnotherBankSaysSo)
{
    // Held, the run is stopped there by the opening (the hold lets a
    // stopped run go on): before its second sub-sound, whose files never
    // come, or once all is written, before it goes into the instrument.
    struct Case
    {
        const char* name;
        int heldAt;
        int exported;
        juce::StringArray left;
    };
    const Case cases[] = {
        { "before the second sub-sound", 1, 1, { "Grand Bright-0.kivsmpl", "Grand- Bright-0-0-C3.wav", "bank.sf2", "other.sf2" } },
        { "all written", Sf2RunHold::afterWriting, 2,
          { "Grand Bright-0.kivsmpl", "Grand- Bright-0-0-C3.wav", "Pad-1.kivsmpl", "bank.sf2", "other.sf2" } },
    };
    const int before = zones();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dialog->openBank (writeBank ("bank.sf2", twoPresets()));
        settle();
        Sf2RunHold hold (*dialog, c.heldAt);
        click (dialog->getExportAllButton());
        ASSERT_TRUE (hold.waitUntilHeld (10000));
        dialog->openBank (writeBank ("other.sf2", twoPresets()));
        settle();
        EXPECT_FALSE (dialog->isRunning());
        EXPECT_EQ (dialog->getMessageLabel().getText(), "Export All was stopped by another action (another bank was opened): "
                                                            + juce::String (c.exported) + " of 2 sub-sounds exported.");
        EXPECT_EQ (dialog->getBankPath(), folder.getChildFile ("other.sf2").getFullPathName());
        EXPECT_EQ (namesIn (folder), c.left) << "what it said it exported, and nothing of a sub-sound it was stopped on";
        EXPECT_EQ (zones(), before);
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
            file.deleteFile();
        dialog->beforeSubsound = nullptr;
        dialog->beforeApply = nullptr;
    }
}

TEST_F (Sf2DialogFixture, ADoubleClickOnCancelKeepsTheRunsResultOnScreen)
{
    // The first press stops the run; the second, a moment later, comes
    // once the result is shown. It stays until Cancel is pressed again.
    const auto hold = startHeldExportAll();
    ASSERT_NE (hold, nullptr);
    const auto first = juce::Time::getMillisecondCounter();
    click (dialog->getCancelButton());
    hold->letGo();
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! dialog->isRunning(); }, 60000));
    const auto sinceFirst = juce::Time::getMillisecondCounter() - first;
    if (sinceFirst > (juce::uint32) juce::MouseEvent::getDoubleClickTimeout() - 100)
        GTEST_SKIP() << "the run took " << sinceFirst << " ms to stop: no double-click is that slow";
    click (dialog->getCancelButton());
    EXPECT_TRUE (shown()) << "the second click of the double-click closed the result unread";
    EXPECT_EQ (dialog->getMessageLabel().getText(), "Cancelled: 1 of 2 sub-sounds exported.");

    kivtest::runMessageLoopFor (juce::MouseEvent::getDoubleClickTimeout() + 50);
    click (dialog->getCancelButton());
    EXPECT_FALSE (shown()) << "Cancel closes the result once it has been read";
}

TEST_F (Sf2DialogFixture, AnImportWithoutSomeOfItsSamplesSaysWhichAndStays)
{
    // "Snare" is damaged (its points lie beyond the bank's sample data):
    // the dialog names it when the bank opens; Import brings in the rest and
    // says again what it left out. A sub-sound with nothing else fails and
    // changes nothing.
    auto bank = twoPresets();
    bank.samples.push_back ({ "Snare", 0, 5000000, 0, 0, 44100, 60, 0, 1 });
    bank.instruments.front().zones.push_back ({ sf2writer::range (43, 0, 10), sf2writer::value (53, 1) });
    bank.instruments.push_back ({ "broken", { { sf2writer::value (53, 1) } } });
    bank.presets.back() = { "Pad", { { sf2writer::value (41, 1) } } };
    dialog->openBank (writeBank ("bank.sf2", bank));
    settle();
    const juce::String why = "\"Snare\" is left out. Its points end at point 5000000, beyond the bank's 1046 points of sample data.";
    EXPECT_EQ (dialog->getMessageLabel().getText(), why);
    const int before = zones();

    dialog->getSubsoundBox().setSelectedId (2, juce::sendNotification);
    settle();
    click (dialog->getImportButton());
    ASSERT_TRUE (finishRun());
    EXPECT_TRUE (shown());
    EXPECT_EQ (dialog->getMessageLabel().getText(), "Nothing of \"Pad\" can be imported. " + why);
    EXPECT_EQ (zones(), before);
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "bank.sf2" }));

    dialog->getSubsoundBox().setSelectedId (1, juce::sendNotification);
    settle();
    kivtest::runMessageLoopFor (juce::MouseEvent::getDoubleClickTimeout() + 50);
    click (dialog->getImportButton());
    ASSERT_TRUE (finishRun());
    EXPECT_TRUE (shown());
    EXPECT_EQ (dialog->getMessageLabel().getText(), "Imported \"Grand Bright\". " + why);
    EXPECT_EQ (zones(), 1);
    EXPECT_EQ (core->getProgramName(), "Grand Bright");
}
