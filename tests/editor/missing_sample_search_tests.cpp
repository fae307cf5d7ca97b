// What the missing-sample dialog's folder search relinks, through the
// dialog's own buttons and file chooser: each zone to the best file for its
// name (the exact name, then another letter case, then a name that ends with
// it; nearest first), never to a file that does not load as a sample, never
// to a path a preset cannot store; what it says about it; and that the
// preset saved afterwards brings back exactly that.

#include <gtest/gtest.h>

#include "EditorSession.h"
#include "EditorTestSupport.h"
#include "browser/SampleNotFoundDialog.h"
#include "common/RawFileNames.h"
#include "common/TestHelpers.h"
#include "params/ParamHelper.h"
#include "samples/MappingLists.h"
#include "state/KivPropertiesBase.h"
#include "samples/NativeFileNames.h"
#include "state/StateFixtures.h"

using namespace statefixtures;

namespace
{
namespace rawnames = kivtest::rawnames;

struct RelinkFixture : public ::testing::Test, public editortest::EditorSession
{
    void TearDown() override
    {
        close();
        core->getProperties()->removeValue ("sampleNotFoundDirectory");
    }

    /** One zone per name in each layer, saved as a preset whose samples then go. */
    void presetNaming (const std::vector<juce::StringArray>& layers)
    {
        for (int layer = 0; layer < (int) layers.size(); ++layer)
        {
            juce::Array<juce::File> files;
            for (const auto& name : layers[(size_t) layer])
                files.add (writeSine (samples, "gone/" + name, 110.0, 100));
            mapFiles (*core, layer, files);
        }
        preset = samples.file ("Kit.kivsmpl");
        ASSERT_TRUE (core->savePreset (preset));
        ASSERT_TRUE (samples.file ("gone").deleteRecursively());
    }

    void openWithPreset()
    {
        dialog = &open().getSampleNotFoundDialog();
        dialog->getFileChooser().setScript ([this] (const FileChooserSeam::Request&, FileChooserSeam::Answer done) {
            done (answer);
        });
        ASSERT_TRUE (core->loadPreset (preset, true));
        ASSERT_TRUE (waitForJobs (*core));
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return showing(); }, 60000));
    }

    bool showing() const { return dialog->getParentComponent() != nullptr; }

    void press (KivTextButtonComponent& button)
    {
        button.mouseDown (editortest::mouseAt (button, { 5.0f, 5.0f }));
        button.mouseUp (editortest::mouseAt (button, { 5.0f, 5.0f }));
    }

    /** "FIND SAMPLES IN FOLDER AND SUB-FOLDERS..." answered with the folder; returns once its loads are done. */
    void findIn (const juce::File& folder)
    {
        answer = folder;
        press (dialog->getFindButton());
        ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! dialog->isSearching(); }, 60000));
        ASSERT_TRUE (waitForJobs (*core));
    }

    static const MappedSample& zone (KivCore& instance, int layer, int index)
    {
        return *instance.getAudioDataLoader()->getMappingLists().getZone (layer, index);
    }

    /** The preset saved now, loaded into an instance of its own. */
    std::unique_ptr<KivCore> savedAndReloaded()
    {
        EXPECT_TRUE (core->savePreset (preset));
        auto fresh = std::make_unique<KivCore>();
        EXPECT_TRUE (fresh->loadPreset (preset, true));
        EXPECT_TRUE (waitForJobs (*fresh));
        return fresh;
    }

    static juce::StringArray missingPaths (KivCore& instance)
    {
        juce::OwnedArray<MissingSampleEntry> missing;
        instance.collectMissingSamples (missing);
        juce::StringArray paths;
        for (auto* entry : missing)
            paths.add (entry->zone->url);
        deleteMissingSampleEntries (missing);
        return paths;
    }

    static juce::String relinked (const char* layerAndZone, const char* name, const juce::File& to)
    {
        return juce::String (layerAndZone) + ": " + name + " relinked to " + to.getFullPathName();
    }

    TempFolder samples;
    juce::File preset, answer;
    SampleNotFoundDialog* dialog = nullptr;
};

/** A file of five bytes that only has a sample's name. */
void writeJunk (const TempFolder& temp, const juce::String& name)
{
    temp.file (name).getParentDirectory().createDirectory();
    temp.file (name).replaceWithText ("junk!");
}
} // namespace

TEST_F (RelinkFixture, NumberedFilesAreRelinkedEachToItsOwnName)
{
    presetNaming ({ { "1.wav", "2.wav", "3.wav", "4.wav", "5.wav" } });
    const auto pack = samples.file ("pack");
    for (int i = 1; i <= 40; ++i)
        writeSine (samples, "pack/" + juce::String (i) + ".wav", 110.0, 1000 + i);

    ASSERT_NO_FATAL_FAILURE (openWithPreset());
    ASSERT_EQ (dialog->getNumRows(), 5);
    ASSERT_NO_FATAL_FAILURE (findIn (pack));

    juce::StringArray report;
    for (int i = 1; i <= 5; ++i)
    {
        const auto file = pack.getChildFile (juce::String (i) + ".wav");
        EXPECT_EQ (zone (*core, 0, i - 1).url, file.getFullPathName());
        EXPECT_EQ (zone (*core, 0, i - 1).frameCount.load(), 1000 + i) << "the zone plays " << i << ".wav";
        report.add (relinked (("Layer A, zone " + juce::String (i)).toRawUTF8(), (juce::String (i) + ".wav").toRawUTF8(), file));
    }
    // With nothing left missing the dialog stays to say what it did, until "OK".
    EXPECT_EQ (dialog->getNumRows(), 0);
    EXPECT_EQ (dialog->getReport(), report);
    EXPECT_TRUE (showing());
    auto* last = dialog->getReportLabel (4);
    ASSERT_NE (last, nullptr);
    EXPECT_EQ (last->getText(), report[4]);
    EXPECT_TRUE (last->isVisible());
    EXPECT_EQ (last->getBounds(), juce::Rectangle<int> (0, 26 * 4, dialog->getWidth() - 60, 24)) << "in the list, line after line";
    EXPECT_EQ (last->getParentComponent()->getHeight(), 26 * 6);
    EXPECT_TRUE (core->getParamHelper()->allSamplesFound.load());
    press (dialog->getOkButton());
    EXPECT_FALSE (showing());
    EXPECT_TRUE (dialog->getReport().isEmpty());

    auto reloaded = savedAndReloaded();
    for (int i = 1; i <= 5; ++i)
    {
        EXPECT_EQ (zone (*reloaded, 0, i - 1).url, pack.getChildFile (juce::String (i) + ".wav").getFullPathName());
        EXPECT_EQ (zone (*reloaded, 0, i - 1).frameCount.load(), 1000 + i);
    }
    EXPECT_TRUE (missingPaths (*reloaded).isEmpty());
}

TEST_F (RelinkFixture, JunkFilesArePassedOverAndLetterCaseRanks)
{
    presetNaming ({ { "Kick.wav" }, { "Snare.wav" }, { "Hat.wav" }, { "Tom.wav" } });
    const auto search = samples.file ("search");
    // Kick: junk with the very name nearest, and a junk file that ends with the name, before the real one.
    writeJunk (samples, "search/Kick.wav");
    writeJunk (samples, "search/sub/not_my_Kick.wav");
    writeSine (samples, "search/deeper/down/Kick.wav", 110.0, 1111);
    // Snare: three letter cases in one folder.
    writeSine (samples, "search/drums/SNARE.WAV", 110.0, 2001);
    writeSine (samples, "search/drums/snare.wav", 110.0, 2002);
    writeSine (samples, "search/drums/Snare.wav", 110.0, 2003);
    // Hat: only junk.
    writeJunk (samples, "search/Hat.wav");
    // Tom: another letter case, deep, ranks before a name that only ends with it.
    writeSine (samples, "search/floor_Tom.wav", 110.0, 4001);
    writeSine (samples, "search/a/b/TOM.wav", 110.0, 4002);
    const auto gone = samples.file ("gone");

    ASSERT_NO_FATAL_FAILURE (openWithPreset());
    ASSERT_EQ (dialog->getNumRows(), 4);
    ASSERT_NO_FATAL_FAILURE (findIn (search));

    struct Expected
    {
        int layer;
        juce::String path;
        int frames;
    };
    const Expected expected[] = { { 0, search.getChildFile ("deeper/down/Kick.wav").getFullPathName(), 1111 },
                                  { 1, search.getChildFile ("drums/Snare.wav").getFullPathName(), 2003 },
                                  { 2, gone.getChildFile ("Hat.wav").getFullPathName(), 0 },
                                  { 3, search.getChildFile ("a/b/TOM.wav").getFullPathName(), 4002 } };
    for (const auto& e : expected)
    {
        EXPECT_EQ (zone (*core, e.layer, 0).url, e.path) << "layer " << e.layer;
        EXPECT_EQ (zone (*core, e.layer, 0).frameCount.load(), e.frames) << "layer " << e.layer;
    }
    EXPECT_EQ (dialog->getReport(),
               juce::StringArray (relinked ("Layer A, zone 1", "Kick.wav", search.getChildFile ("deeper/down/Kick.wav")),
                                  relinked ("Layer B, zone 1", "Snare.wav", search.getChildFile ("drums/Snare.wav")),
                                  relinked ("Layer D, zone 1", "Tom.wav", search.getChildFile ("a/b/TOM.wav"))));
    ASSERT_EQ (dialog->getNumRows(), 1) << "the hat is still missing";
    EXPECT_EQ (dialog->getRow (0)->getPathLabel().getText(), gone.getChildFile ("Hat.wav").getFullPathName());

    auto reloaded = savedAndReloaded();
    for (const auto& e : expected)
    {
        EXPECT_EQ (zone (*reloaded, e.layer, 0).url, e.path) << "layer " << e.layer;
        EXPECT_EQ (zone (*reloaded, e.layer, 0).frameCount.load(), e.frames) << "layer " << e.layer;
    }
    EXPECT_EQ (missingPaths (*reloaded), juce::StringArray (gone.getChildFile ("Hat.wav").getFullPathName()))
        << "the reloaded preset still reports the hat";

    // The row's own "BROWSE FOLDER" ranks and probes alike: the junk hat
    // with the very name is passed over for a real one deeper down.
    writeSine (samples, "search/hats/x/hat.WAV", 110.0, 3001);
    answer = search;
    press (dialog->getRow (0)->getBrowseFolderButton());
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([this] { return ! dialog->isSearching(); }, 60000));
    ASSERT_TRUE (waitForJobs (*core));
    EXPECT_EQ (zone (*core, 2, 0).url, search.getChildFile ("hats/x/hat.WAV").getFullPathName());
    EXPECT_EQ (zone (*core, 2, 0).frameCount.load(), 3001);
    EXPECT_EQ (dialog->getReport(), juce::StringArray (relinked ("Layer C, zone 1", "Hat.wav", search.getChildFile ("hats/x/hat.WAV"))));
}

#if ! JUCE_WINDOWS
TEST_F (RelinkFixture, APathThatCannotBeStoredIsNeverTakenAndTheDialogSaysSo)
{
    const rawnames::Cleanup cleanup (samples.folder);
    presetNaming ({ { "Kick.wav" }, { "Clap.wav" } });
    const auto search = samples.file ("search");
    const auto real = writeSine (samples, "real/Kick.wav", 110.0, 1234);
    ASSERT_TRUE (rawnames::copyTo (real, samples.folder, "search/bad\xff\xfename/Kick.wav"));
    ASSERT_TRUE (rawnames::copyTo (real, samples.folder, "search/bad\xff\xfename/Clap.wav"));
    ASSERT_TRUE (rawnames::copyTo (real, samples.folder, "search/zz/deep/Clap.wav"));
    const auto gone = samples.file ("gone");

    ASSERT_NO_FATAL_FAILURE (openWithPreset());
    ASSERT_NO_FATAL_FAILURE (findIn (search));

    const auto shownBad = search.getFullPathName() + "/bad" + juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0xfffd), 2) + "name/";
    const auto note = NativeFileNames::unstorableNote();
    EXPECT_EQ (zone (*core, 0, 0).url, gone.getChildFile ("Kick.wav").getFullPathName()) << "not relinked";
    EXPECT_EQ (zone (*core, 1, 0).url, search.getChildFile ("zz/deep/Clap.wav").getFullPathName());
    EXPECT_EQ (zone (*core, 1, 0).frameCount.load(), 1234);
    EXPECT_EQ (dialog->getReport(),
               juce::StringArray (relinked ("Layer B, zone 1", "Clap.wav", search.getChildFile ("zz/deep/Clap.wav")),
                                  "Kick.wav: passed over " + shownBad + "Kick.wav " + note,
                                  "Clap.wav: passed over " + shownBad + "Clap.wav " + note));
    ASSERT_EQ (dialog->getNumRows(), 1);
    EXPECT_TRUE (dialog->getReportLabel (1)->getTooltip().contains (NativeFileNames::unstorableExplanation()));
    editortest::savePng (dialog->createComponentSnapshot (dialog->getLocalBounds()), "missing_sample_unstorable");

    // "BROWSE" given that file by the file chooser, whose path holds the raw
    // bytes as the framework read them: refused, and said so.
    answer = juce::File (juce::String (juce::CharPointer_UTF8 (rawnames::below (search, "bad\xff\xfename/Kick.wav").c_str())));
    press (dialog->getRow (0)->getBrowseButton());
    EXPECT_TRUE (waitForJobs (*core));
    EXPECT_EQ (zone (*core, 0, 0).url, gone.getChildFile ("Kick.wav").getFullPathName());
    EXPECT_EQ (dialog->getReport(), juce::StringArray (shownBad + "Kick.wav " + note));

    // What is stored names the files it named: the missing kick as it was.
    auto reloaded = savedAndReloaded();
    EXPECT_FALSE (preset.loadFileAsString().contains ("&#15;"));
    EXPECT_EQ (zone (*reloaded, 1, 0).url, search.getChildFile ("zz/deep/Clap.wav").getFullPathName());
    EXPECT_EQ (missingPaths (*reloaded), juce::StringArray (gone.getChildFile ("Kick.wav").getFullPathName()));
}
#endif
