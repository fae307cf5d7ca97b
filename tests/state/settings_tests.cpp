/*
 * Checks how sampler instances read, change and share one settings file and the favourites beside
 * it. Values go in through KivProperties, whose SettingsWriter writes on a thread of its own, so a
 * test waits with saveSettings, or with waitForHandedOver once an instance has gone, before
 * storedText looks at the disk. Contention is staged by holding a FolderLock on the path from
 * lockFileFor, which is the turn a writer needs; a writer stopped while it waits leaves its
 * changes in pending files for a later instance. Other host processes are played by the
 * SettingsChild tests, which get their part through environment variables and skip themselves when
 * they are not run as children.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "browser/FavoriteDirectoryComponent.h"
#include "common/ChildTestRun.h"
#include "common/FileSystemCallCounter.h"
#include "common/RawFileNames.h"
#include "common/SpecialFiles.h"
#include "common/TestHelpers.h"
#include "common/FileSizeLimit.h"
#include "common/ThreadNames.h"
#include "samples/FolderLock.h"
#include "state/KivProperties.h"
#include "state/PropertyKeys.h"
#include "state/SettingsWriter.h"
#include "SettingsFixtures.h"

using namespace settingsfixtures;

// These texts are the names under which values lie in files users already have, so changing one
// would leave the stored value unread. They are spelled out here instead of being taken from the
// tables, so that an edit of a table shows as a failure.
TEST (SettingsKeys, TheTablesHoldTheStoredTextsInOrder)
{
    const char* expected[] = { "octaveProperty",
                               "sampleNotFoundDirectory",
                               "presetDirectory",
                               "wavDirectory",
                               "sfzDirectory",
                               "tuningDirectory",
                               "keyboardMidiInputProperty",
                               "savePresetDirectory",
                               "dialogWavePreviewProperty",
                               "loadPresetDirectory",
                               "enableSampleNotFoundWarningDialogProperty",
                               "showpresetsinmenu",
                               "currentkitspath",
                               "currentsamplespath",
                               "auditionenabled",
                               "previewvolumeproperty" };
    // This has to stop the test on a mismatch, because the loop runs over propertyKeys and indexes
    // expected with the same counter; a longer key table would read past the end of the array.
    ASSERT_EQ (propertyKeys.size(), std::size (expected));
    for (size_t i = 0; i < propertyKeys.size(); ++i)
        EXPECT_EQ (*propertyKeys[i], expected[i]) << i;

    // The position in this table is also the index into KivProperties::colours. Other tests rely
    // on it: knobcolour5 is entry 7 and is read back as colours[7], waveformcolour5 is entry 5 and
    // is read as colours[5]. Reordering the keys would hand each colour to another part of the
    // interface.
    const char* colours[] = { "backgroundcolour5", "textcolour5",     "bordercolour5",
                              "sliderarccolour5",  "background2colour5", "waveformcolour5",
                              "waveformbackgroundcolour5", "knobcolour5" };
    for (size_t i = 0; i < colourKeys.size(); ++i)
        EXPECT_EQ (*colourKeys[i], colours[i]) << i;
}

// Starts with no settings of the user's own, so every value seen here is a default. The save comes
// before storedText because the hint for the presets path must be looked up on disk, not in
// memory.
TEST_F (SettingsFixture, AFreshUserGetsTheFileTheHintAndEveryDefault)
{
    KivProperties settings;

    EXPECT_EQ (settings.getSettingsFile(), settingsFile);
    ASSERT_TRUE (settings.saveSettings());
    ASSERT_TRUE (settingsFile.existsAsFile());
    EXPECT_EQ (storedText ("specialPresetsDirectory"), "enter presets directory path here (needs write permissions)!");

    // The base rule made a presets folder beside the settings file; the rule in
    // force uses the Kiv-Sampler folder that holds it.
    EXPECT_TRUE (quorSonic.getChildFile ("Kiv-Sampler").getChildFile ("presets").isDirectory());
    EXPECT_EQ (settings.getPresetDirectory(), quorSonic.getChildFile ("Kiv-Sampler"));
    EXPECT_FALSE (settings.customPresetFolder);
    EXPECT_TRUE (settings.presetsFolderNeedsContent);
    // The sfz directory was never set, and an unset directory falls back to the presets folder.
    // SettingsSurviveAReload checks the same rule for the tuning directory after a presets folder
    // of the user's own has been chosen.
    EXPECT_EQ (settings.getDirectory (PropertyKeys::sfzDirectory), quorSonic.getChildFile ("Kiv-Sampler"));

    EXPECT_FALSE (settings.midiProgramChangeEnabled);
    EXPECT_EQ (settings.getMiddleCOctave(), 3.0f);
    EXPECT_TRUE (settings.isSampleNotFoundWarningEnabled());
    EXPECT_EQ (settings.getScale(), 1.0f);
    EXPECT_EQ (settings.getPreviewVolume(), 0.75f);
    EXPECT_FALSE (settings.isAuditionEnabled());
    EXPECT_FALSE (settings.isBrowserHidden());
    EXPECT_EQ (settings.getBrowserFolder (PropertyKeys::currentkitspath),
               juce::File::getSpecialLocation (juce::File::userMusicDirectory));
    for (size_t i = 0; i < colourDefaults.size(); ++i)
        EXPECT_EQ (settings.colours[i], colourDefaults[i]) << i;
    // The fallback given by the caller is returned for a key that was never stored, and asking
    // does not need the key to be in either key table.
    EXPECT_EQ (settings.getValue ("nosuchkey", "fallback"), "fallback");
    EXPECT_FALSE (settings.testPath ("/"));
}

TEST_F (SettingsFixture, SettingsSurviveAReload)
{
    const auto sampleFolder = scratch.getChildFile ("missing samples");
    sampleFolder.createDirectory();
    {
        // Nothing in this block calls saveSettings. The changes reach the disk only because
        // closing the instance hands its writer over, which goes on in the background. The wait
        // after the block is therefore needed before the file is looked at.
        KivProperties settings;
        settings.setMiddleCOctave (4.0f);
        settings.setSampleNotFoundWarningEnabled (false);
        settings.setMidiProgramChangeEnabled (true);
        settings.setPresetDirectory (scratch);
        settings.setSampleNotFoundDirectory (sampleFolder);
        settings.setColour (PropertyKeys::knobcolour5, 0xff102030u);
        settings.setValue (PropertyKeys::currentkitspath, scratch.getFullPathName());

        EXPECT_TRUE (settings.midiProgramChangeEnabled);
        EXPECT_TRUE (settings.customPresetFolder);
    }
    // Written after the instance went.
    ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));

    EXPECT_EQ (storedText ("enableSampleNotFoundWarningDialogProperty"), "0");
    EXPECT_EQ (storedText ("midiProgramChangeEnabled"), "1");
    // The separator exists in the stored text only. Reading it back gives a File equal to scratch,
    // as the check on getPresetDirectory further down shows, so code that compares the raw text
    // with a path has to allow for the trailing slash.
    EXPECT_EQ (storedText ("presetDirectory"), scratch.getFullPathName() + "/") << "folders end in a separator";

    KivProperties reopened;
    EXPECT_EQ (reopened.getMiddleCOctave(), 4.0f);
    EXPECT_FALSE (reopened.isSampleNotFoundWarningEnabled());
    EXPECT_TRUE (reopened.midiProgramChangeEnabled) << "read once when the settings object is made";
    EXPECT_EQ (reopened.getPresetDirectory(), scratch);
    EXPECT_TRUE (reopened.customPresetFolder);
    EXPECT_EQ (reopened.getDirectory (PropertyKeys::sampleNotFoundDirectory), sampleFolder);
    EXPECT_EQ (reopened.getDirectory (PropertyKeys::tuningDirectory), scratch) << "unset: the presets folder";
    // Entry 7 is knobcolour5. The colour is opaque (alpha 0xff), so the premultiplied form that is
    // stored equals the one that was set; a translucent colour would come back changed.
    EXPECT_EQ (reopened.colours[7], 0xff102030u);
    EXPECT_EQ (reopened.getBrowserFolder (PropertyKeys::currentkitspath), scratch);
}

// Covers the two places where a presets folder is judged: the setter, which ignores an empty or
// missing folder and keeps the earlier choice, and the opening of an instance, which drops a
// stored folder that no longer exists and returns to the default.
TEST_F (SettingsFixture, APresetFolderThatIsGoneFallsBackAndBadFoldersAreRefused)
{
    const auto folder = scratch.getChildFile ("presets of mine");
    folder.createDirectory();
    {
        KivProperties settings;
        settings.setPresetDirectory (folder);
        EXPECT_EQ (settings.getPresetDirectory(), folder);

        settings.setPresetDirectory (juce::File());
        settings.setPresetDirectory (scratch.getChildFile ("does not exist"));
        EXPECT_EQ (settings.getPresetDirectory(), folder) << "an empty or missing folder changes nothing";
    }

    // The folder is removed only after the first instance has closed, so the stored path was valid
    // when it was set and names nothing when the second instance looks. customPresetFolder must
    // then be false too, or the fallback would pass for the user's own choice.
    folder.deleteRecursively();
    KivProperties settings;
    EXPECT_EQ (settings.getPresetDirectory(), quorSonic.getChildFile ("Kiv-Sampler"));
    EXPECT_FALSE (settings.customPresetFolder);
}

TEST_F (SettingsFixture, ColoursAreStoredPremultipliedAsUnsignedDecimals)
{
    KivProperties settings;
    struct Case
    {
        uint32_t argb;
        const char* stored;
    };
    // In the second row alpha is 128. Red 255 gives (32640 + 127) / 256 = 127 = 0x7f, green 64
    // gives 8319 / 256 = 32 = 0x20, and blue 32 gives 4223 / 256 = 16 = 0x10, each rounded down.
    // With alpha in front that is 0x807f2010, which is 2155814928 in decimal.
    const Case cases[] = {
        { 0xff191919u, "4279834905" }, // opaque: unchanged
        { 0x80ff4020u, "2155814928" }, // 0x807f2010: each of r, g, b × 128, + 127, / 256
        { 0x00ffffffu, "0" },          // transparent: black
    };

    for (const auto& c : cases)
    {
        settings.setColour (PropertyKeys::backgroundcolour5, c.argb);
        ASSERT_TRUE (settings.saveSettings());
        EXPECT_EQ (storedText ("backgroundcolour5"), c.stored) << std::hex << c.argb;
        // The value in memory is the premultiplied one as well, not the argb that was passed in,
        // so memory and file agree without a reload. It is parsed as a 64-bit number because
        // 4279834905 is beyond the range of a signed 32-bit int.
        EXPECT_EQ (settings.colours[0], (uint32_t) juce::String (c.stored).getLargeIntValue());
    }

    settings.saveColour (PropertyKeys::textcolour5, juce::Colour (0xff123456u));
    EXPECT_EQ (settings.colours[1], 0xff123456u);
}

TEST_F (SettingsFixture, IntegerValuesKeepTheirLowBitsAndKeysIgnoreCase)
{
    // Each row is a text that a hand-edited file might hold. The key with capitals must still be
    // found as backgroundcolour5. Leading blanks and a sign are accepted and reading ends at the
    // first character that is no digit, so "+12abc" gives 12. The number is then cut to its low 32
    // bits: -1 becomes 0xffffffff, and 2^64 + 1 becomes 1.
    writeSettings ({ { "BackgroundColour5", "4279834905" },
                     { "textcolour5", "not a number" },
                     { "bordercolour5", "" },
                     { "sliderarccolour5", "  -1" },
                     { "background2colour5", "+12abc" },
                     { "waveformcolour5", "18446744073709551617" } }); // 2^64 + 1 wraps to 1

    KivProperties settings;
    EXPECT_EQ (settings.colours[0], 0xff191919u);
    EXPECT_EQ (settings.colours[1], 0u) << "text that is not a number reads as 0";
    EXPECT_EQ (settings.colours[2], colourDefaults[2]) << "an empty value gives the default";
    EXPECT_EQ (settings.colours[3], 0xffffffffu);
    EXPECT_EQ (settings.colours[4], 12u);
    EXPECT_EQ (settings.colours[5], 1u);
    // Entry 6, waveformbackgroundcolour5, is not in the file at all, and gets its default just as
    // the empty entry 2 does. Only text that is present and no number ends up as 0.
    EXPECT_EQ (settings.colours[6], colourDefaults[6]);
    EXPECT_EQ (settings.getIntValue ("absent", 42), 42);
}

TEST_F (SettingsFixture, BrowserValuesFollowTheirOwnRules)
{
    KivProperties settings;
    // Zero, a negative number, an empty text and a word all give the default of 0.75. A volume of
    // exactly 0 can therefore be stored but is never read back as silence.
    for (const char* volume : { "0", "-1", "", "abc" })
    {
        settings.setValue (PropertyKeys::previewvolumeproperty, volume);
        EXPECT_EQ (settings.getPreviewVolume(), 0.75f) << volume;
    }
    settings.setValue (PropertyKeys::previewvolumeproperty, "0.3");
    // Compared with FLOAT_EQ because 0.3 has no exact binary form, so the parsed float may differ
    // from the literal in its last bits. The 0.75 above is exact and can be compared with EQ.
    EXPECT_FLOAT_EQ (settings.getPreviewVolume(), 0.3f);

    settings.setValue (PropertyKeys::auditionenabled, "0");
    EXPECT_TRUE (settings.isAuditionEnabled()) << "only the empty value is off";
    settings.setValue (PropertyKeys::auditionenabled, "");
    EXPECT_FALSE (settings.isAuditionEnabled());

    settings.setValue (PropertyKeys::hidebrowser, "true");
    EXPECT_TRUE (settings.isBrowserHidden());
}

// Both instances are opened before either changes anything, so each starts from a copy without the
// other's values. Writing a whole copy back would wipe the other's changes; the file can hold all
// four only if each save merges its own changes into what is on disk.
TEST_F (SettingsFixture, TwoInstancesKeepEachOthersWrites)
{
    const auto folder = scratch.getChildFile ("shared");
    folder.createDirectory();

    KivProperties first;
    KivProperties second;

    first.setMiddleCOctave (5.0f);
    second.setPresetDirectory (folder);
    // The writes alternate between the two instances on purpose. Each instance has a change older
    // and a change newer than one of the other's, so neither could pass by simply being the last
    // to write.
    first.setValue (PropertyKeys::showpresetsinmenu, "1");
    second.setColour (PropertyKeys::waveformcolour5, 0xff00ff00u);
    ASSERT_TRUE (first.saveSettings());
    ASSERT_TRUE (second.saveSettings());

    // The file is whole and holds every write, whoever made it.
    ASSERT_NE (juce::parseXML (settingsFile), nullptr);
    EXPECT_EQ (storedText ("octaveProperty"), "5.0");
    EXPECT_EQ (storedText ("showpresetsinmenu"), "1");
    EXPECT_EQ (storedText ("presetDirectory"), folder.getFullPathName() + "/");
    EXPECT_EQ (storedText ("waveformcolour5"), juce::String (0xff00ff00u));

    // An instance picks up the other's colour scheme when it reloads it.
    first.loadColourScheme();
    EXPECT_EQ (first.colours[5], 0xff00ff00u);

    KivProperties third;
    EXPECT_EQ (third.getMiddleCOctave(), 5.0f);
    EXPECT_EQ (third.getPresetDirectory(), folder);
}

TEST_F (SettingsFixture, AnAlternativePresetsFolderServesTheBaseRule)
{
    // An existing, writable folder under "specialPresetsDirectory" with content
    // in it: nothing is created beside the settings file and nothing is missing.
    scratch.getChildFile ("Drums").createDirectory();
    // With a usable folder named here the base rule is satisfied from the start. The Drums folder
    // matters: it is the content that makes presetsFolderNeedsContent false, where a fresh user's
    // empty folder makes it true.
    writeSettings ({ { "specialPresetsDirectory", scratch.getFullPathName() } });

    KivProperties settings;
    EXPECT_FALSE (settings.presetsFolderNeedsContent);
    EXPECT_FALSE (quorSonic.getChildFile ("Kiv-Sampler").getChildFile ("presets").exists());
    EXPECT_EQ (storedText ("specialPresetsDirectory"), scratch.getFullPathName()) << "an absolute path is kept";
}

TEST_F (SettingsFixture, TheFileIsTheFrameworksDocumentWithTheTimeOfEachChange)
{
    // The program saves the file itself (through its checked writer): the
    // framework's document, XML-valued settings included, with the time of
    // each change beside its value and the removals, which the framework's
    // reader passes over.
    const auto before = juce::Time::currentTimeMillis() * 1000;
    // The time before is taken ahead of the first change, so that every stamp made below has to
    // lie between before and after.
    KivProperties settings;
    settings.setValue ("gone", "x");
    settings.setValue ("plain", "a & b");
    // This value is itself XML. juce::PropertiesFile stores such a value as a child element and
    // not as an attribute, so the writer has to do the same for the two documents to match. The
    // ampersand in the value before it checks escaping in the ordinary form.
    settings.setValue ("structured", "<state a=\"1\"><inner/></state>");
    settings.removeValue ("gone");
    ASSERT_TRUE (settings.saveSettings());
    // currentTimeMillis drops the fraction of a millisecond, while the stamps count microseconds.
    // A change made at 5,000,700 would lie after a clock reading of 5,000 ms taken as 5,000,000;
    // adding 1000 gives 5,001,000, which is past it.
    const auto after = juce::Time::currentTimeMillis() * 1000 + 1000;
    EXPECT_FALSE (settings.hasUnwrittenChanges());

    juce::PropertiesFile::Options options;
    options.ignoreCaseOfKeyNames = true;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // The same values are saved once by the framework itself. That file is the yardstick: reading
    // both through PropertiesFile must give equal sets, and after the additions are taken out the
    // elements must be equal too.
    juce::PropertiesFile reference (scratch.getChildFile ("reference.xml"), options);
    reference.addAllPropertiesFrom (settings.getSettings());
    ASSERT_TRUE (reference.save());
    juce::PropertiesFile readBack (settingsFile, options);
    EXPECT_EQ (readBack.getAllProperties(), reference.getAllProperties());
    EXPECT_FALSE (readBack.containsKey ("gone"));

    auto ours = juce::parseXML (settingsFile);
    const auto theirs = juce::parseXML (scratch.getChildFile ("reference.xml"));
    ASSERT_TRUE (ours != nullptr && theirs != nullptr);
    // The key joins tag and name, as in "VALUE plain" or "REMOVED gone", so a removal cannot be
    // mistaken for a value. An element without a time reads as 0, and so does a key missing from
    // the map, so an absent stamp fails the comparisons below instead of passing unnoticed.
    std::map<juce::String, juce::int64> stamps;
    for (auto* element : ours->getChildIterator())
        stamps[element->getTagName() + " " + element->getStringAttribute ("name")] = element->getStringAttribute ("changed").getLargeIntValue();
    EXPECT_GT (stamps["VALUE plain"], before);
    EXPECT_GT (stamps["VALUE structured"], stamps["VALUE plain"]) << "stamped in the order the changes were made";
    EXPECT_GT (stamps["REMOVED gone"], stamps["VALUE structured"]);
    EXPECT_LT (stamps["REMOVED gone"], after) << "microseconds since 1970";

    // Without them, the framework's own elements (in the order the values
    // came, where the framework sorts them).
    for (auto* element : ours->getChildIterator())
        element->removeAttribute ("changed");
    ours->deleteAllChildElementsWithTagName ("REMOVED");
    // Elements are turned into text and sorted because the two writers put them in different
    // orders. Comparing the sorted texts still covers tag, attributes and nested elements, which a
    // comparison of keys and values alone would miss.
    const auto elementsOf = [] (const juce::XmlElement& document) {
        juce::StringArray elements;
        for (auto* element : document.getChildIterator())
            elements.add (element->toString());
        elements.sort (false);
        return elements;
    };
    EXPECT_EQ (ours->getTagName(), theirs->getTagName());
    EXPECT_EQ (elementsOf (*ours), elementsOf (*theirs));
}

TEST_F (SettingsFixture, FavouritesAreLinesInTheSettingsFolder)
{
    KivProperties settings;
    const auto kits = settings.kitsFavoritesFileName;
    EXPECT_EQ (settings.getSettingsFolder(), quorSonic.getChildFile ("Kiv-Sampler"));

    EXPECT_TRUE (settings.loadFavorites (kits).isEmpty()) << "missing file";

    // Saving an empty list still makes the file. From here on, the emptiness seen by loadFavorites
    // comes from a file that exists, a different case from the missing one just checked.
    settings.saveFavorites ({}, kits);
    EXPECT_TRUE (quorSonic.getChildFile ("Kiv-Sampler").getChildFile (kits).existsAsFile());
    EXPECT_TRUE (settings.loadFavorites (kits).isEmpty());

    settings.saveFavorites ({ "4294901760;/music/kits", "/music/other" }, kits);
    EXPECT_EQ (quorSonic.getChildFile ("Kiv-Sampler").getChildFile (kits).loadFileAsString(),
               "4294901760;/music/kits\r\n/music/other");
    // Lines are joined with CR LF but split at each of the two characters, so one line break
    // yields an empty entry between two favourites: two saved, three loaded. Code that walks the
    // result has to pass over empty entries.
    EXPECT_EQ (settings.loadFavorites (kits), juce::StringArray ({ "4294901760;/music/kits", "", "/music/other" }));

    // The last argument, nullptr, tells replaceWithText to leave line endings alone; its default
    // would turn the LF into CR LF. With a bare LF there is a single break character and so no
    // empty entry, as the next check shows.
    quorSonic.getChildFile ("Kiv-Sampler").getChildFile (settings.samplesFavoritesFileName).replaceWithText ("a\nb", false, false, nullptr);
    EXPECT_EQ (settings.loadFavorites (settings.samplesFavoritesFileName), juce::StringArray ({ "a", "b" }));
}

TEST_F (SettingsFixture, APresetBankFillsAnEmptyPresetsFolderWithoutOverwriting)
{
    KivProperties settings;
    ASSERT_TRUE (settings.presetsFolderNeedsContent);
    const auto presets = settings.getPresetDirectory();
    // The folder was made as the settings writer made the settings folder
    // around it: the user's preset is there before the bank comes.
    ASSERT_TRUE (presets.getChildFile ("Kit 2.kivsmpl").replaceWithText ("mine"));
#if ! JUCE_WINDOWS
    // A name that is taken though it leads nowhere (a link to a preset on a
    // drive not mounted): a look at the name finds nothing there, and a
    // write would follow the link out of the presets folder.
    const auto linkedTo = scratch.getChildFile ("on another drive.kivsmpl");
    ASSERT_EQ (::symlink (linkedTo.getFullPathName().toRawUTF8(), presets.getChildFile ("Kit 3.kivsmpl").getFullPathName().toRawUTF8()), 0);
#endif

    // The four entries each try one path: a backslash path into a subfolder that does not exist
    // yet, a name the user already has, a name taken by a link that leads nowhere, and a path that
    // climbs out of the presets folder. Only the first may produce a file.
    const juce::String bank = "<programs>"
                              "<kiv path=\"Drums\\Kit 1.kivsmpl\" presetName=\"Kit 1\"><midimap/></kiv>"
                              "<kiv path=\"Kit 2.kivsmpl\" presetName=\"Kit 2\"/>"
                              "<kiv path=\"Kit 3.kivsmpl\" presetName=\"Kit 3\"/>"
                              "<kiv path=\"../escape.kivsmpl\"/>"
                              "</programs>";
    // presetBankText is a bare pointer into this string, so the string has to outlive its use.
    // settings was declared earlier and is therefore destroyed later than text, which is why the
    // pointer and size are cleared at the end of the test.
    const auto text = bank.toStdString();
    settings.presetBankText = text.c_str();
    settings.presetBankSize = text.size();
    settings.importPresetBank();

    const auto kit1 = presets.getChildFile ("Drums").getChildFile ("Kit 1.kivsmpl");
    EXPECT_TRUE (kit1.existsAsFile()) << "a path written on Windows";
    EXPECT_EQ (presets.getChildFile ("Kit 2.kivsmpl").loadFileAsString(), "mine");
    EXPECT_FALSE (presets.getParentDirectory().getChildFile ("escape.kivsmpl").exists());
#if ! JUCE_WINDOWS
    EXPECT_FALSE (linkedTo.exists()) << "a bank entry is written under a free name only";
    EXPECT_TRUE (presets.getChildFile ("Kit 3.kivsmpl").isSymbolicLink());
#endif

    // Export packs the presets back, with names and relative paths, without their MIDI maps.
    settings.exportPresetBank();
    auto exported = juce::parseXML (settings.getSettingsFolder().getChildFile ("presetbank.xml"));
    ASSERT_NE (exported, nullptr);
    // One entry is left of three names in the folder. Kit 2 holds the word "mine" and does not
    // parse, and Kit 3 is a link to nothing, so only Kit 1 can be packed.
    ASSERT_EQ (exported->getNumChildElements(), 1) << "the hand-written file is not XML";
    // The bank named this preset with a backslash, and the export writes it with a forward slash:
    // the path is taken from where the file lies on disk, not carried over from the imported text.
    EXPECT_EQ (exported->getChildElement (0)->getStringAttribute ("path"), "Drums/Kit 1.kivsmpl");
    EXPECT_EQ (exported->getChildElement (0)->getStringAttribute ("presetName"), "Kit 1");
    EXPECT_EQ (exported->getChildElement (0)->getChildByName ("midimap"), nullptr);

    settings.presetBankText = nullptr;
    settings.presetBankSize = 0;
}

TEST_F (SettingsFixture, APresetBankLeavesOutPresetsWhoseNamesAreNotText)
{
    KivProperties settings;
    const auto presets = settings.getPresetDirectory();
    const kivtest::rawnames::Cleanup cleanup (presets);
    const auto good = presets.getChildFile ("Drums/Kit.kivsmpl");
    ASSERT_TRUE (good.getParentDirectory().createDirectory());
    ASSERT_TRUE (good.replaceWithText ("<kiv/>"));
    // None of these names is valid UTF-8. The byte e9 opens a three-byte sequence that the
    // following dot does not continue, 80 is a continuation byte with nothing before it, and ff
    // and fe occur nowhere in UTF-8. The last name has its bad bytes in the folder, so the whole
    // path must be checked and not just the file name.
    for (const char* raw : { "Drums/Kit\xe9.kivsmpl", "Kit \x80 from another system.kivsmpl", "bad\xff\xfe/Kit.kivsmpl" })
        ASSERT_TRUE (kivtest::rawnames::copyTo (good, presets, raw)) << raw;

    // Leaving presets out does not count as a failure: the export still returns true, and the list
    // of paths compared below is what shows that something was skipped.
    EXPECT_TRUE (settings.exportPresetBank());
    const auto exported = juce::parseXML (settings.getSettingsFolder().getChildFile ("presetbank.xml"));
    ASSERT_NE (exported, nullptr);
    juce::StringArray paths;
    for (auto* program : exported->getChildIterator())
        paths.add (program->getStringAttribute ("path"));
    EXPECT_EQ (paths, juce::StringArray ("Drums/Kit.kivsmpl")) << "a path the bank could not name is left out, not renamed";
}

TEST_F (SettingsFixture, ABrokenSettingsFileIsSetAsideAndTheDefaultsUsed)
{
    // The folder is created first because every round of the loop below deletes it, and
    // replaceWithText does not make missing parents.
    const auto writeText = [this] (const juce::String& text) {
        quorSonic.createDirectory();
        return settingsFile.replaceWithText (text);
    };
    // A valid scale entry stands before the nesting. A reader that kept what it had parsed before
    // giving up would report a scale of 2, so the later check for 1.0 tells a file refused as a
    // whole from one read in part.
    const auto nestedDocument = [] (int depth) {
        std::string text = "<PROPERTIES><VALUE name=\"scale\" val=\"2\"/>";
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return juce::String (text + "</PROPERTIES>");
    };
    // Used on both sides of the limit on the number of values, which is 4096: 200,000 keys must be
    // refused and 3,000 read. Each key holds its own number, so key7 would read "7" if any of the
    // oversized file had been taken in.
    const auto manyKeys = [] (int keys) {
        juce::MemoryOutputStream out;
        out << "<PROPERTIES>";
        for (int i = 0; i < keys; ++i)
            out << "<VALUE name=\"key" << i << "\" val=\"" << i << "\"/>";
        out << "</PROPERTIES>";
        return out.toString();
    };

    // The broken files are held as functions and not made up front, because each one takes the
    // place of the same settings file and needs the folder emptied before it.
    const struct
    {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        { "30,000-deep nesting", [&] { return writeText (nestedDocument (30000)); } },
        { "200,000 keys", [&] { return writeText (manyKeys (200000)); } },
        { "a FIFO", [&] { return quorSonic.createDirectory() && kivtest::makeFifo (settingsFile); } },
        { "a link to /dev/zero", [&] { return quorSonic.createDirectory() && kivtest::linkToDevZero (settingsFile); } },
        { "a 2 GB sparse file", [&] { return quorSonic.createDirectory() && kivtest::makeSparseFile (settingsFile, (juce::int64) 2 << 30); } },
        { "another program's XML", [&] { return writeText ("<settings><VALUE name=\"scale\" val=\"2\"/></settings>"); } },
        { "text that is no XML", [&] { return writeText ("scale=2"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorSonic.deleteRecursively();
        ASSERT_TRUE (c.make());

        const auto start = std::chrono::steady_clock::now();
        {
            // Opening a FIFO for reading blocks until someone writes to it, and /dev/zero has no
            // end. A reader that did not check the kind of file would hang here instead of
            // failing, so opening, saving and closing all happen under the watchdog.
            kivtest::Watchdog watchdog (c.what, 60);
            KivProperties settings;
            std::printf ("[ measured ] settings opened over %s in %.2f ms\n", c.what, kivtest::millisecondsSince (start));
            EXPECT_EQ (settings.getScale(), 1.0f) << "the defaults";
            EXPECT_EQ (settings.getValue ("key7"), "");

            // The broken file is kept beside, and a fresh file takes its place.
            EXPECT_TRUE (settings.saveSettings());
            EXPECT_TRUE (quorSonic.getChildFile ("Kiv-Sampler.xml.broken").exists());
            ASSERT_TRUE (settingsFile.existsAsFile());
            EXPECT_EQ (storedText ("specialPresetsDirectory"), "enter presets directory path here (needs write permissions)!");
            // This change is left unsaved as the block ends, so it also shows that the writer
            // handed over works on the fresh file after the broken one was moved.
            settings.setMiddleCOctave (4.0f);
        }
        ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
        EXPECT_EQ (storedText ("octaveProperty").getDoubleValue(), 4.0);
    }

    // A sound file of a few thousand values is read as it is.
    quorSonic.deleteRecursively();
    // The counterpart of the cases above: a large file within the limit must be read to its last
    // key and must not be moved aside, so the guard cannot be met by refusing everything big.
    ASSERT_TRUE (writeText (manyKeys (3000)));
    KivProperties settings;
    EXPECT_EQ (settings.getValue ("key2999"), "2999");
    EXPECT_FALSE (quorSonic.getChildFile ("Kiv-Sampler.xml.broken").exists());
}

TEST_F (SettingsFixture, AFileBrokenWhileOpenIsSetAsideAtTheNextWriteAndTheValuesKept)
{
    KivProperties settings;
    settings.setMiddleCOctave (2.0f);
    settings.setValue ("myvalue", "kept");
    ASSERT_TRUE (settings.saveSettings());

    // From here on the file that held "myvalue" is gone, and the only copy is in the instance's
    // memory. The writer must therefore write all the values it holds into the new file; writing
    // only the change of the octave would lose the rest.
    ASSERT_TRUE (kivtest::makeFifo (settingsFile));
    {
        kivtest::Watchdog watchdog ("a write over a FIFO", 60);
        settings.setMiddleCOctave (4.0f);
        // Asks for a read of the file while a FIFO stands in its place. The read must neither
        // block nor empty the values in memory, and the save after it still has to deliver them.
        settings.loadColourScheme();
        EXPECT_TRUE (settings.saveSettings());
    }
    EXPECT_TRUE (quorSonic.getChildFile ("Kiv-Sampler.xml.broken").exists());
    EXPECT_EQ (settings.getValue ("myvalue"), "kept");
    EXPECT_EQ (storedText ("myvalue"), "kept");
    EXPECT_EQ (storedText ("octaveProperty").getDoubleValue(), 4.0);
}

TEST_F (SettingsFixture, FavouritesThatAreNoRegularFilesReadAsEmpty)
{
    KivProperties settings;
    const auto file = settings.getSettingsFolder().getChildFile (settings.kitsFavoritesFileName);
    // Each of these would keep a plain read from ending, the FIFO by waiting for a writer and
    // /dev/zero by never running out. An empty list is the right answer for both, the same as for
    // a missing file.
    for (const auto make : { kivtest::makeFifo, kivtest::linkToDevZero })
    {
        ASSERT_TRUE (make (file));
        kivtest::Watchdog watchdog ("favourites", 60);
        EXPECT_TRUE (settings.loadFavorites (settings.kitsFavoritesFileName).isEmpty());
    }
}

// Two rules meet in this table. Values that are not finite give 1.0, and everything else is held
// between 0.1 and 6. Text that is no number reads as 0 and so ends at 0.1, and so does an empty
// value; only a file without the key gives the default of 1.0.
TEST_F (SettingsFixture, AStoredScaleIsReadAsAFiniteFactorInItsRange)
{
    const struct
    {
        const char* stored;
        float read;
    } cases[] = {
        { "1.5", 1.5f }, { "nan", 1.0f }, { "inf", 1.0f }, { "-inf", 1.0f }, { "1e30", 6.0f }, { "-1e30", 0.1f },
        { "0", 0.1f },   { "7", 6.0f },   { "0.05", 0.1f }, { "abc", 0.1f }, { "", 0.1f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        writeSettings ({ { "scale", c.stored } });
        KivProperties settings;
        const float scale = settings.getScale();
        EXPECT_EQ (scale, c.read);
        // What the MPE settings box computes from it stays an ordinary pixel count.
        EXPECT_LE (std::abs (1010.0 * scale), 1010.0 * 6.0);
    }
}

// Follows a failure through its whole life: told once per file, values kept in memory, retried
// later, and told anew after a success. The files are first written properly so that there is
// something that must stay untouched.
TEST_F (SettingsFixture, AWriteTheDiskRefusesIsToldOnceUntilTheFileIsWrittenAgain)
{
    KivProperties settings;
    juce::StringArray told;
    settings.setWriteFailureReporter ([&told] (const juce::String& message) { told.add (message); });
    const auto favourites = settings.getSettingsFolder().getChildFile (settings.kitsFavoritesFileName);
    settings.setMiddleCOctave (3.0f);
    ASSERT_TRUE (settings.saveFavorites ({ "1;/kept" }, settings.kitsFavoritesFileName));
    ASSERT_TRUE (settings.saveSettings());
    const auto settingsBefore = settingsFile.loadFileAsString();

    // The disk is full (a file-size limit of this process, the settings'
    // own writer included): nothing longer than 4 bytes can be written.
    const auto fullDisk = [] { return std::make_unique<kivtest::ScopedFileSizeLimit> (4); };
    {
        const auto limit = fullDisk();
        ASSERT_TRUE (limit->isActive());
        // Two setters and two favourites saves: a drag of a colour or a window saves at every step.
        settings.setMiddleCOctave (4.0f);
        settings.setMiddleCOctave (2.0f);
        EXPECT_FALSE (settings.saveFavorites ({ "2;/new" }, settings.kitsFavoritesFileName));
        EXPECT_FALSE (settings.saveFavorites ({ "3;/newer" }, settings.kitsFavoritesFileName));
        // By now the settings have failed for each setter and again here, and the favourites
        // twice. The list compared below still holds just two messages, one for each file, since
        // repeats of a failure already told are dropped.
        EXPECT_FALSE (settings.saveSettings());
    }
    juce::StringArray expected;
    expected.add ("Could not write " + settingsFile.getFullPathName() + ": File too large");
    expected.add ("Could not write " + favourites.getFullPathName() + ": File too large");
    EXPECT_EQ (told, expected);
    EXPECT_EQ (settingsFile.loadFileAsString(), settingsBefore) << "the file stays as it was";
    EXPECT_EQ (favourites.loadFileAsString(), "1;/kept");
    EXPECT_EQ (settings.getMiddleCOctave(), 2.0f) << "the value is kept in memory";
    EXPECT_EQ (settings.loadFavorites (settings.kitsFavoritesFileName), juce::StringArray ("3;/newer"))
        << "and so are the favourites";

    // Once the file could be written, its next failure is told anew.
    settings.setMiddleCOctave (3.0f);
    // saveSettings covers the favourites too. Nothing has edited them since the limit was lifted,
    // yet "3;/newer" reaches the disk through this call, because a refused change stays waiting in
    // the writer.
    ASSERT_TRUE (settings.saveSettings());
    EXPECT_EQ (storedText ("octaveProperty").getDoubleValue(), 3.0);
    EXPECT_EQ (favourites.loadFileAsString(), "3;/newer") << "the refused change is tried again";
    {
        const auto limit = fullDisk();
        settings.setMiddleCOctave (4.0f);
        EXPECT_FALSE (settings.saveSettings());
    }
    // Two messages came from the first full disk and one from the second. The favourites add none
    // this time, as they had been written and had no change waiting.
    EXPECT_EQ (told.size(), 3);

    // Without a reporter (no editor open) nothing is told.
    settings.setWriteFailureReporter (nullptr);
    {
        const auto limit = fullDisk();
        settings.setMiddleCOctave (2.0f);
        EXPECT_FALSE (settings.saveSettings());
    }
    EXPECT_EQ (told.size(), 3);
}

//==============================================================================
namespace
{
constexpr const char* childHomeVariable = "KIV_SETTINGS_CHILD_HOME";
constexpr const char* childNameVariable = "KIV_SETTINGS_CHILD_NAME";
// With 40 steps each instance writes 40 settings of its own and keeps 20 favourites, those of the
// odd steps: step 1 removes favourite 0, step 3 removes favourite 2, and so on up to step 39.
constexpr int changesPerInstance = 40;

juce::String favouritePath (const juce::String& instance, int i)
{
    return "/" + instance + "/" + juce::String (i);
}

/** One instance's part: per step a setting of its own, the shared setting,
    a favourite of its own, and at every second step the favourite of the
    step before removed again; each step written before the next, so that
    the instances' writes meet. */
void changeAsInstance (KivPropertiesBase& settings, const juce::String& instance)
{
    const juce::String file ("kits_favorites.txt");
    for (int i = 0; i < changesPerInstance; ++i)
    {
        settings.setValue (instance + " " + juce::String (i), juce::String (i));
        // Every instance fights over this one key, and its final value depends on timing. The test
        // can only ask that it is one of the names written, not which one.
        settings.setValue ("shared", instance);
        const FavoriteLine line { 0xff999999u, favouritePath (instance, i) };
        // The change is passed as an edit of the lines and not as a finished list, so lines added
        // by other instances stay in place. The favourite is captured by value, which leaves the
        // edit independent of this loop's locals.
        settings.changeFavorites (file, [line] (juce::StringArray& lines) { FavoriteLine::add (lines, line); });
        if (i % 2 == 1)
        {
            const auto earlier = favouritePath (instance, i - 1);
            settings.changeFavorites (file, [earlier] (juce::StringArray& lines) { FavoriteLine::remove (lines, earlier); });
        }
        settings.saveSettings();
    }
}

/** Files that let the instances start together: each says it is ready, and all wait for "go". */
juce::File startFolder (const juce::File& home)
{
    return home.getChildFile ("start");
}

// Looks up to 20,000 times with a pause of a millisecond, so it gives up after some 20 seconds or
// more. The result is one last look, so a false return means the file was still missing at the
// end.
bool waitForFile (const juce::File& file)
{
    for (int looks = 0; looks < 20000 && ! file.exists(); ++looks)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return file.exists();
}
} // namespace

// The other process of the test below: an instance of its own, on the same settings files.
TEST (SettingsChild, ChangesAsOneInstance)
{
    const auto* home = std::getenv (childHomeVariable);
    const auto* name = std::getenv (childNameVariable);
    // In an ordinary run of all tests this one is met without its variables and skips. The same
    // check guards every SettingsChild test and keeps them from changing HOME for the tests that
    // run after them in the same process.
    if (! kivtest::isChildTestRun() || home == nullptr || name == nullptr)
        GTEST_SKIP() << "runs as the child of another test";
    ::setenv ("HOME", home, 1);
    const auto start = startFolder (juce::File (juce::String::fromUTF8 (home)));
    const auto instance = juce::String::fromUTF8 (name);

    // The instance is opened before the ready file is made, so the wait for "go" starts with the
    // settings already read. HOME has to be set before this line, since the child must work on its
    // parent's scratch folder and not on the user's own.
    KivProperties settings;
    ASSERT_TRUE (start.getChildFile (instance).create());
    ASSERT_TRUE (waitForFile (start.getChildFile ("go")));
    changeAsInstance (settings, instance);
    // The instance writes what waits as it closes.
}

TEST_F (SettingsFixture, InstancesInThreadsAndProcessesLoseNoChange)
{
    const auto start = startFolder (home);
    ASSERT_TRUE (start.createDirectory());
    { KivProperties fresh; } // the settings file, written once before the instances meet

    // Three ways an instance can live: alone in another process, on a thread of its own in this
    // process, and side by side with another on the message thread. That makes six instances with
    // 240 settings and 120 favourites that have to survive.
    const juce::StringArray processes { "process 1", "process 2" }, threads { "thread 1", "thread 2" },
        hosted { "host instance 1", "host instance 2" };
    std::vector<std::thread> others;
    std::atomic<int> childrenPassed { 0 };
    for (const auto& instance : processes)
        others.emplace_back ([&childrenPassed, instance, this] {
            const auto outcome = kivtest::runChildTest ("SettingsChild.ChangesAsOneInstance", {},
                                                        { std::string (childHomeVariable) + "=" + home.getFullPathName().toStdString(),
                                                          std::string (childNameVariable) + "=" + instance.toStdString() });
            if (outcome.passed())
                ++childrenPassed;
            else
                std::printf ("%s\n", outcome.output.c_str());
        });
    // Only the child processes announce themselves, as starting a process takes far longer than
    // starting a thread. Without this wait the threads could be done before the processes begin,
    // and the writes would never meet.
    ASSERT_TRUE (waitForFile (start.getChildFile (processes[0])) && waitForFile (start.getChildFile (processes[1])));

    // Instances made on threads of their own, and two of one host on this
    // (the message) thread, all at once with the processes.
    ASSERT_TRUE (start.getChildFile ("go").create());
    for (const auto& instance : threads)
        others.emplace_back ([instance] {
            KivProperties settings;
            changeAsInstance (settings, instance);
        });
    {
        // Both instances are driven from one thread, so their steps strictly alternate. The block
        // ends before the joins below, which hands both writers over while the threads and
        // processes may still be writing.
        KivProperties first, second;
        for (int i = 0; i < changesPerInstance; ++i)
        {
            // The two instances of one host, step by step.
            const FavoriteLine line1 { 1, favouritePath (hosted[0], i) }, line2 { 1, favouritePath (hosted[1], i) };
            first.setValue (hosted[0] + " " + juce::String (i), juce::String (i));
            second.setValue (hosted[1] + " " + juce::String (i), juce::String (i));
            first.changeFavorites ("kits_favorites.txt", [line1] (juce::StringArray& lines) { FavoriteLine::add (lines, line1); });
            second.changeFavorites ("kits_favorites.txt", [line2] (juce::StringArray& lines) { FavoriteLine::add (lines, line2); });
            if (i % 2 == 1)
            {
                const auto earlier1 = favouritePath (hosted[0], i - 1), earlier2 = favouritePath (hosted[1], i - 1);
                first.changeFavorites ("kits_favorites.txt", [earlier1] (juce::StringArray& lines) { FavoriteLine::remove (lines, earlier1); });
                second.changeFavorites ("kits_favorites.txt", [earlier2] (juce::StringArray& lines) { FavoriteLine::remove (lines, earlier2); });
            }
            first.saveSettings();
            second.saveSettings();
        }
    }
    for (auto& thread : others)
        thread.join();
    EXPECT_EQ (childrenPassed.load(), 2);
    // Needed although every thread has been joined: instances that closed in this process may have
    // left their last writes to handed-over writers. The children need no such wait here, as their
    // processes have already ended.
    ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));

    // Every setting of every instance, and of each one's favourites the ones it kept, each once.
    juce::StringArray instances;
    instances.addArray (processes);
    instances.addArray (threads);
    instances.addArray (hosted);
    int lost = 0;
    for (const auto& instance : instances)
        for (int i = 0; i < changesPerInstance; ++i)
            lost += storedText (instance + " " + juce::String (i)) == juce::String (i) ? 0 : 1;
    EXPECT_EQ (lost, 0) << "of " << instances.size() * changesPerInstance << " settings";
    // Any of the six names is right, because the last writer is not fixed. A value outside the
    // list would mean that the text was damaged or lost.
    EXPECT_TRUE (instances.contains (storedText ("shared"))) << storedText ("shared");

    // Multisets are used so that a favourite written twice counts as an error. With plain sets, an
    // edit applied a second time on top of its own result would go unnoticed.
    std::multiset<juce::String> expected, held;
    for (const auto& instance : instances)
        for (int i = 1; i < changesPerInstance; i += 2)
            expected.insert (favouritePath (instance, i));
    // The file's CR LF breaks yield empty entries between the lines, so those are skipped before
    // parsing. Only paths are compared, since the instances do not all use the same colour number.
    for (const auto& line : juce::StringArray::fromLines (quorSonic.getChildFile ("Kiv-Sampler/kits_favorites.txt").loadFileAsString()))
        if (line.isNotEmpty())
            held.insert (FavoriteLine::parse (line).path);
    EXPECT_TRUE (held == expected) << held.size() << " favourites held of " << expected.size();
}

// Fixes what may wait and what may not. Setters, edits and reads return at once while another
// holds the turn; only the writer's thread waits, and saveSettings waits no longer than it is told
// to.
TEST_F (SettingsFixture, AnotherInstanceHoldingTheTurnHoldsTheWriterNotTheCaller)
{
    KivProperties settings;
    settings.setMiddleCOctave (3.0f);
    ASSERT_TRUE (settings.saveSettings());
    const auto favourites = settings.getSettingsFolder().getChildFile (settings.kitsFavoritesFileName);
    juce::StringArray told;
    settings.setWriteFailureReporter ([&told] (const juce::String& message) { told.add (message); });

    {
        // Another instance's turn at both files, held on this very thread:
        // a setter or an edit that waited for it would never return.
        const FolderLock settingsTurn (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
        const FolderLock favouritesTurn (SettingsWriter::lockFileFor (favourites), FolderLock::Target::lockFile);
        ASSERT_TRUE (settingsTurn.isHeld() && favouritesTurn.isHeld());
        kivtest::Watchdog watchdog ("a setter waiting for another instance's turn", 60);

        settings.setMiddleCOctave (5.0f);
        settings.changeFavorites (settings.kitsFavoritesFileName,
                                  [] (juce::StringArray& lines) { FavoriteLine::add (lines, { 1, "/kept" }); });
        EXPECT_EQ (settings.getMiddleCOctave(), 5.0f);
        EXPECT_EQ (settings.loadFavorites (settings.kitsFavoritesFileName), juce::StringArray ("1;/kept"))
            << "the edit shows before it is written";

        // A bounded wait gives up and says why; nothing was written meanwhile.
        const auto waited = settings.saveSettings (200);
        EXPECT_EQ (waited.getErrorMessage(), "Could not write " + settingsFile.getFullPathName() + ": still waiting for its turn");
        EXPECT_EQ (storedText ("octaveProperty").getDoubleValue(), 3.0);
        EXPECT_FALSE (favourites.exists());
        EXPECT_FALSE (settings.isWriterIdle()) << "a write waiting for its turn counts as rest";

        // The value goes back to what the file holds while the write of 5
        // waits, and the file is read again meanwhile: the last change wins.
        settings.setMiddleCOctave (4.0f);
        settings.setMiddleCOctave (3.0f);
        settings.loadColourScheme();
        // At this point the file holds 3 and a write of 5 is under way. Dropping the change back
        // to 3 as no change from the file would let the 5 win in the end, so the setter has to
        // record it even though it equals what is on disk.
        EXPECT_EQ (settings.getMiddleCOctave(), 3.0f);
    }

    // The turn given up, the writer goes on by itself; once it rests, what
    // waited is on disk without another write asked.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&settings] { return settings.isWriterIdle(); }, 60000));
    // Checked before the next saveSettings, because the point is that the writer finishes without
    // being asked. The favourite and the last octave were both waiting only for the turn.
    EXPECT_EQ (favourites.loadFileAsString(), "1;/kept");
    ASSERT_TRUE (settings.saveSettings());
    EXPECT_EQ (settings.getMiddleCOctave(), 3.0f);
    EXPECT_EQ (storedText ("octaveProperty").getDoubleValue(), 3.0);
    EXPECT_EQ (favourites.loadFileAsString(), "1;/kept");
    EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("\n");
}

TEST_F (SettingsFixture, ASettingsFileThatCannotBeMovedAsideIsLoggedAsSuch)
{
    // Declared before everything else so that it outlives the writers started below, which may
    // write to the log until they are shut down.
    CapturedLog log;

    // A settings file that is no settings document, in a folder this user
    // may only read; its lock file is there, open to everyone.
    quorSonic.createDirectory();
    ASSERT_TRUE (settingsFile.replaceWithText ("scale=2"));
    const auto lockFile = SettingsWriter::lockFileFor (settingsFile);
    ASSERT_TRUE (lockFile.create());
    // The lock file is opened to everyone because the instance below works without root's rights.
    // If it could not open the lock, the attempt would end there and never reach the move that is
    // meant to fail.
    ASSERT_EQ (::chmod (lockFile.getFullPathName().toRawUTF8(), 0666), 0);
    // Renaming a file needs write permission on its folder, not on the file. Making the folder
    // read-only is therefore enough to block the move to the ".broken" name.
    ASSERT_TRUE (quorSonic.setReadOnly (true));
    const auto aside = quorSonic.getChildFile ("Kiv-Sampler.xml.broken");
    {
        // Held by a pointer declared outside the inner block, so that the instance can be made
        // while the rights are dropped and still be read once they are back.
        std::unique_ptr<KivProperties> settings;
        {
            kivtest::UnprivilegedFiles user;
            // Without root's rights to give up there is no second user to play, and the case
            // cannot be made. The folder is made writable again before skipping, so that it can be
            // cleared away.
            if (! user.isActive())
            {
                quorSonic.setReadOnly (false);
                GTEST_SKIP() << "not root: this user's folder refuses nothing it owns";
            }
            // The writer's thread, started here, reaches files as this thread does.
            settings = std::make_unique<KivProperties>();
            EXPECT_FALSE (settings->saveSettings());
        }
        const auto lines = log.taken();
        ASSERT_FALSE (lines.isEmpty());
        EXPECT_EQ (lines[0], "Kiv-Sampler: the settings file " + settingsFile.getFullPathName() + " is no settings document, "
                                 "and it could not be moved to " + aside.getFullPathName()
                                 + " (Permission denied): it stays as it is, and this instance keeps its settings in memory only");
        // The text "scale=2" is no settings document, so the default of 1.0 has to show. Together
        // with the refused save this pins the rule that a file which can neither be read nor moved
        // is left exactly as it is.
        EXPECT_EQ (settings->getScale(), 1.0f) << "the file is not read";
    }
    // The writer handed over may still log: it ends before the log goes.
    SettingsWriter::shutDownForTests();
    quorSonic.setReadOnly (false);
}

//==============================================================================
namespace
{
constexpr const char* holderLockVariable = "KIV_SETTINGS_HOLDER_LOCK";
constexpr const char* holderFolderVariable = "KIV_SETTINGS_HOLDER_FOLDER";

/** Another process holding the settings file's turn, then stopped (a frozen
    host, a disk that hangs) until the test lets it go on. */
class StoppedHolder
{
public:
    // Returns only once the other process has the turn and has been sent SIGSTOP, or after the
    // wait for it has run out; isStopped tells the two apart. The markers folder carries the
    // messages both ways: "held" from the child, "release" to it.
    StoppedHolder (const juce::File& settingsFile, const juce::File& markers) : folder (markers)
    {
        folder.createDirectory();
        // runChildTest does not return until the child ends, and the child ends only on release,
        // so it has to run on a thread of its own while the test goes on.
        child = std::thread ([this, settingsFile] {
            const auto outcome = kivtest::runChildTest (
                "SettingsChild.HoldsTheTurn", {},
                { std::string (holderLockVariable) + "=" + SettingsWriter::lockFileFor (settingsFile).getFullPathName().toStdString(),
                  std::string (holderFolderVariable) + "=" + folder.getFullPathName().toStdString() });
            passed = outcome.passed();
            if (! passed)
                std::printf ("%s\n", outcome.output.c_str());
        });
        if (waitForFile (folder.getChildFile ("held")))
            pid = folder.getChildFile ("held").loadFileAsString().getIntValue();
        if (pid > 0)
            ::kill (pid, SIGSTOP);
    }

    // A test that leaves early on a failed assertion still has to wake the child and join the
    // thread. Destroying a std::thread that can still be joined would end the whole test program.
    ~StoppedHolder() { goOn(); }

    bool isStopped() const { return pid > 0; }

    /** Lets the holder go on; it gives the turn up and ends. */
    bool goOn()
    {
        // Makes a second call harmless. The test calls this itself and the destructor calls it
        // again, which then only returns the result kept from the first time.
        if (! child.joinable())
            return passed;
        // The child must be woken before the join, since a stopped process never sees the release
        // file and the join would not return.
        if (pid > 0)
            ::kill (pid, SIGCONT);
        folder.getChildFile ("release").create();
        child.join();
        return passed;
    }

private:
    juce::File folder;
    std::thread child;
    // Stays 0 if the child never reported that it holds the turn. No signal is sent then, which
    // matters because kill with a pid of 0 would reach this process's own group.
    int pid = 0;
    // Written by the thread that runs the child and read here only after that thread has been
    // joined, so it needs no lock of its own.
    bool passed = false;
};
} // namespace

// The holder of the test below: takes the turn, says so, and keeps it until told.
TEST (SettingsChild, HoldsTheTurn)
{
    const auto* lockPath = std::getenv (holderLockVariable);
    const auto* folderPath = std::getenv (holderFolderVariable);
    if (! kivtest::isChildTestRun() || lockPath == nullptr || folderPath == nullptr)
        GTEST_SKIP() << "runs as the child of another test";
    const juce::File folder (juce::String::fromUTF8 (folderPath));
    const juce::File lockFile (juce::String::fromUTF8 (lockPath));
    // In the new-user case the settings folder does not exist yet, and the lock file lies in it,
    // so the holder has to make the folder itself.
    lockFile.getParentDirectory().createDirectory();
    const FolderLock turn (lockFile, FolderLock::Target::lockFile);
    ASSERT_TRUE (turn.isHeld()) << turn.getResult().getErrorMessage();
    // The file carries the process id that StoppedHolder sends its signals to. replaceWithText
    // fills a temporary file and then moves it into place, so whoever sees "held" finds the number
    // complete.
    ASSERT_TRUE (folder.getChildFile ("held").replaceWithText (juce::String ((int) ::getpid())));
    // Counted in looks, not time: while stopped it looks at nothing.
    for (int looks = 0; looks < 600000 && ! folder.getChildFile ("release").exists(); ++looks)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// A frozen host must not freeze others. Opening, twenty setters, an edit of the favourites and
// closing all happen while the holder is stopped, and the counter of waits on this thread has to
// stay where it was.
TEST_F (SettingsFixture, AStoppedHolderOfTheTurnHoldsNeitherOpeningNorClosingAndTheChangesFollowIt)
{
    const auto favourites = quorSonic.getChildFile ("Kiv-Sampler").getChildFile ("kits_favorites.txt");
    const struct
    {
        const char* what;
        bool fileThere;
    } cases[] = { { "a new user", false }, { "a settings file there", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        quorSonic.deleteRecursively();
        if (c.fileThere)
            writeSettings ({ { "kept", "from before" }, { "specialPresetsDirectory", "/nowhere" } });
        // For the new user there is no file, and loadFileAsString gives an empty text. The
        // comparison after the block then also covers that no file was created without the turn.
        const auto before = settingsFile.loadFileAsString();

        StoppedHolder holder (settingsFile, scratch.getChildFile (c.what));
        ASSERT_TRUE (holder.isStopped());
        kivtest::Watchdog watchdog ("an instance waiting for a stopped holder of the settings", 60);

        const int waitsBefore = SettingsWriter::waitsOnThisThread();
        {
            // Opened and closed with the turn out of reach, so its changes exist only in the
            // writer that is handed over at the end of the block. The instance after it has to get
            // "change 19" from that writer, as the file still lacks it.
            KivProperties settings;
            if (c.fileThere)
            {
                EXPECT_EQ (settings.getValue ("kept"), "from before");
            }
            for (int i = 0; i < 20; ++i)
                settings.setValue ("change " + juce::String (i), juce::String (i));
            settings.changeFavorites (settings.kitsFavoritesFileName,
                                      [] (juce::StringArray& lines) { FavoriteLine::add (lines, { 1, "/added" }); });
        }
        // An instance made as that one goes starts from what it left.
        {
            KivProperties next;
            EXPECT_EQ (next.getValue ("change 19"), "19");
            EXPECT_EQ (next.loadFavorites (next.kitsFavoritesFileName), juce::StringArray ("1;/added"));
        }
        EXPECT_EQ (SettingsWriter::waitsOnThisThread() - waitsBefore, 0) << "waits on the message thread";
        EXPECT_EQ (settingsFile.loadFileAsString(), before) << "written while another held the turn";

        // The holder has to be let go before the wait for the writers, which cannot get the turn
        // from a stopped process and would run into their limit.
        ASSERT_TRUE (holder.goOn());
        ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ (storedText ("change " + juce::String (i)), juce::String (i));
        EXPECT_EQ (storedText ("kept"), c.fileThere ? "from before" : "<absent>");
        EXPECT_EQ (storedText ("specialPresetsDirectory"),
                   c.fileThere ? "/nowhere" : "enter presets directory path here (needs write permissions)!");
        EXPECT_EQ (favourites.loadFileAsString(), "1;/added");
    }
}

// A merge of three states: what the file held when it was read, what this instance changed since,
// and what the other wrote. A change made here that is not yet written wins, and anything
// untouched here follows the other.
TEST_F (SettingsFixture, TakingInAnotherInstancesWriteKeepsThisInstancesUnsavedChanges)
{
    writeSettings ({ { "both set", "0" }, { "there set", "0" }, { "here removed", "0" }, { "there removed", "0" },
                     { "only there removed", "0" } });
    KivProperties settings;

    // What this instance did (nothing, set, removed), what the other wrote, what is kept.
    using Text = std::optional<juce::String>;
    enum Here { unchanged, set, removed };
    struct Case
    {
        const char* key;
        Here here;
        Text there, kept;
    };
    // Read a row as key, own action, other's text, text kept. For "here removed" the other writes
    // "there" and the removal still stands; for "there removed" the other deletes the key and the
    // value set here still stands. Only the two unchanged rows take over what the other did.
    const Case cases[] = {
        { "both set", set, Text ("there"), Text ("here") },
        { "there set", unchanged, Text ("there"), Text ("there") },
        { "here removed", removed, Text ("there"), std::nullopt },
        { "there removed", set, std::nullopt, Text ("here") },
        { "only there removed", unchanged, std::nullopt, std::nullopt },
    };
    // Returns no value for an absent key and not an empty text. Removed and emptied are different
    // outcomes here, and getValue alone would report both as "".
    const auto valueOf = [] (const juce::PropertySet& values, const char* key) -> std::optional<juce::String> {
        if (! values.containsKey (key))
            return std::nullopt;
        return values.getValue (key);
    };
    const auto stored = [this] (const char* key) -> std::optional<juce::String> {
        const auto text = storedText (key);
        return text == "<absent>" ? std::nullopt : std::optional<juce::String> (text);
    };

    {
        // This instance's writer waits for the turn, which another instance
        // takes to write first.
        const FolderLock turn (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
        ASSERT_TRUE (turn.isHeld());
        for (const auto& c : cases)
        {
            if (c.here == removed)
                settings.removeValue (c.key);
            else if (c.here == set)
                settings.setValue (c.key, "here");
        }
        // Starts the writer without waiting for it. It then stands in line for the turn held
        // above, so the other instance's file arrives while changes from here are already on their
        // way.
        settings.writeSettingsSoon();

        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // Plays the other instance with the plain framework class. It writes at once without
        // asking for the turn, and it has read the values as they were before any change from
        // here, since none of those has been written yet.
        juce::PropertiesFile other (settingsFile, options);
        for (const auto& c : cases)
        {
            if (c.there.has_value())
                other.setValue (c.key, *c.there);
            else
                other.removeValue (c.key);
        }
        ASSERT_TRUE (other.save());

        settings.reloadSettings();
        for (const auto& c : cases)
            EXPECT_EQ (valueOf (settings.getSettings(), c.key), c.kept) << c.key;
    }

    // The writer takes the turn, writes what was kept here, and takes in
    // the rest once more: both agree.
    ASSERT_TRUE (settings.saveSettings());
    for (const auto& c : cases)
    {
        EXPECT_EQ (stored (c.key), c.kept) << c.key;
        EXPECT_EQ (valueOf (settings.getSettings(), c.key), c.kept) << c.key;
    }
}

// Uses a bare SettingsWriter to get at the gap inside takeInFile between reading the file and
// taking the copy in. In ordinary use the writer's thread could slip in there only now and then;
// the hook makes it happen each time.
TEST_F (SettingsFixture, ACopyReadBeforeTheWritersTakeInNeverBringsBackOlderValues)
{
    writeSettings ({ { "textcolour5", "1" }, { "kept", "x" } });
    SettingsWriter writer (settingsFile, { 1 << 20, 1000, 1 << 20 }, nullptr);
    // A reference to the writer's own values, so the later checks see what each take-in does
    // without asking again.
    const auto& shown = writer.getValues();
    ASSERT_EQ (shown.getValue ("textcolour5"), "1");

    // The owner reads the file; before it takes its copy in, the writer
    // writes this instance's change and takes in the file it wrote.
    writer.change ("textcolour5", juce::String ("2"));
    // The order forced here is: takeInFile reads "1", then flush writes "2" and takes that file
    // in, then takeInFile gets to its now outdated copy. It has to drop the copy; applying it
    // would show "1" again although the file holds "2".
    writer.afterTakeInRead = [&] { EXPECT_TRUE (writer.flush (60000).wasOk()); };
    writer.takeInFile();
    EXPECT_EQ (storedText ("textcolour5"), "2");
    EXPECT_EQ (shown.getValue ("textcolour5"), "2") << "the older copy was taken in after the newer one";
    EXPECT_EQ (shown.getValue ("kept"), "x");

    // A copy dropped leaves the next take-in as it was: another instance's
    // write comes in.
    writer.afterTakeInRead = nullptr;
    writeSettings ({ { "textcolour5", "3" }, { "kept", "y" } });
    writer.takeInFile();
    EXPECT_EQ (shown.getValue ("textcolour5"), "3");
    EXPECT_EQ (shown.getValue ("kept"), "y");
}

// Covers a change whose instance no longer exists when its write fails. There is nobody left to
// ask or to try again for, so the loss is told to another instance that is open.
TEST_F (SettingsFixture, ChangesLeftByAnInstanceThatCannotBeWrittenAreToldToTheOthers)
{
    KivProperties other;
    ASSERT_TRUE (other.saveSettings());
    const auto before = settingsFile.loadFileAsString();
    juce::StringArray told;
    other.setWriteFailureReporter ([&told] (const juce::String& message) { told.add (message); });

    // An instance goes while its change waits for the turn, and the disk is
    // full when the turn comes: the change is lost, and said so.
    {
        // The limit is the present length and 10 more. The file as it stands would fit, but with
        // the value of 100 characters added it does not, so the failure comes from the size of
        // this change and not from a disk that refuses everything.
        kivtest::ScopedFileSizeLimit fullDisk (before.length() + 10);
        ASSERT_TRUE (fullDisk.isActive());
        {
            const FolderLock turn (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
            ASSERT_TRUE (turn.isHeld());
            // Declared after the turn and so destroyed before it. The instance is already gone
            // when the lock is released, and its writer gets the turn only then, with the size
            // limit still in force.
            KivProperties going;
            going.setValue ("left behind", juce::String::repeatedString ("x", 100));
        }
        ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
    }
    // The message reaches the reporter through the message loop, so the loop has to run before
    // anything can show up in told.
    ASSERT_TRUE (kivtest::runMessageLoopUntil ([&told] { return ! told.isEmpty(); }, 60000));
    EXPECT_EQ (told, juce::StringArray ("Changes to the settings were lost: Could not write " + settingsFile.getFullPathName()
                                        + ": File too large"));
    EXPECT_EQ (settingsFile.loadFileAsString(), before);

    // Told once, to whoever listens then; an instance made later hears nothing of it.
    KivProperties later;
    juce::StringArray toldLater;
    later.setWriteFailureReporter ([&toldLater] (const juce::String& message) { toldLater.add (message); });
    kivtest::runMessageLoopFor (50);
    EXPECT_TRUE (toldLater.isEmpty());
}

//==============================================================================
namespace
{
constexpr const char* exitingStepVariable = "KIV_SETTINGS_EXITING_STEP";
constexpr int changesAtExit = 20;
} // namespace

// A host process with one instance, which exits while another process holds
// the settings file's turn: as the instance closes, its writer is waiting
// for the turn (the round asked as it closes comes after that one); then the
// framework shuts down, as it does when the host exits. "first" makes 20
// changes; "later" starts as a later instance does, and changes one of them
// and adds one.
TEST (SettingsChild, ChangesAndExits)
{
    const auto* home = std::getenv (childHomeVariable);
    const auto* step = std::getenv (exitingStepVariable);
    if (! kivtest::isChildTestRun() || home == nullptr || step == nullptr)
        GTEST_SKIP() << "runs as the child of another test";
    ::setenv ("HOME", home, 1);
    kivtest::Watchdog watchdog ("a host exiting while another holds the settings", 120);

    // The count is taken before the instance exists, so that the loop below notices the first wait
    // its writer begins, whether that comes from opening or from a change.
    const int waitsBefore = SettingsWriter::turnWaitsBegun();
    {
        KivProperties settings;
        if (juce::String (step) == "later")
        {
            int seen = 0;
            // The later host must see all twenty values although none is in the file as changed.
            // Number 5 is the exception: the parent wrote "later" for it after the first host had
            // exited, and the newer write counts.
            for (int i = 0; i < changesAtExit; ++i)
                seen += settings.getValue ("change " + juce::String (i)) == (i == 5 ? "later" : juce::String (i)) ? 1 : 0;
            EXPECT_EQ (seen, changesAtExit) << "changes a later instance reads";
            settings.setValue ("change 0", "again");
            settings.setValue ("change " + juce::String (changesAtExit), juce::String (changesAtExit));
        }
        else
        {
            for (int i = 0; i < changesAtExit; ++i)
                settings.setValue ("change " + juce::String (i), juce::String (i));
        }
        // Holds the instance open until its writer is really waiting for the turn. Closing sooner
        // might stop a writer that has not begun, which is a different and easier case. The loop
        // has no limit of its own; the watchdog above covers it.
        while (SettingsWriter::turnWaitsBegun() == waitsBefore)
            juce::Thread::sleep (1);
    }
    // The same call the framework makes as a host shuts down. It is made by hand so that the check
    // for leftover threads can run after it, inside the process that is about to end.
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ (kivtest::threadsNamed ("settings writer"), 0) << "writer threads left as the framework shut down";
}

TEST_F (SettingsFixture, ChangesOfAHostThatExitsWhileAnotherProcessHoldsTheTurnAreKeptReadAndWritten)
{
    writeSettings ({ { "kept", "from before" }, { "change 5", "old" }, { "specialPresetsDirectory", "/nowhere" } });
    const auto exitAsHost = [this] (const char* step) {
        const auto outcome = kivtest::runChildTest ("SettingsChild.ChangesAndExits", {},
                                                    { std::string (childHomeVariable) + "=" + home.getFullPathName().toStdString(),
                                                      std::string (exitingStepVariable) + "=" + step });
        EXPECT_TRUE (outcome.passed()) << outcome.output;
        return juce::String (outcome.output);
    };
    // What an instance made now reads; the keys that differ from it.
    const auto expected = [] (int i) -> juce::String {
        return i == 0 ? "again" : i == 5 ? "later" : juce::String (i);
    };
    // Takes the way of reading as a function, so one check serves both an open instance and the
    // file on disk. againTaken says whether the later host has already run: until then "change 0"
    // must read "0", and afterwards "again". An empty result means that nothing differs, and
    // otherwise the text names the keys.
    const auto differing = [&] (const std::function<juce::String (const juce::String&)>& read, int count, bool againTaken) {
        juce::StringArray wrong;
        for (int i = 0; i < count; ++i)
        {
            const auto key = "change " + juce::String (i);
            const auto wanted = (i == 0 && ! againTaken) ? juce::String (0) : expected (i);
            if (read (key) != wanted)
                wrong.add (key + "=" + read (key));
        }
        if (read ("kept") != "from before")
            wrong.add ("kept=" + read ("kept"));
        return wrong.joinIntoString (", ");
    };

    {
        // Another process's turn, held for the whole of what follows (this
        // process is another process to the hosts that exit).
        auto turn = std::make_unique<FolderLock> (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
        ASSERT_TRUE (turn->isHeld());
        kivtest::Watchdog watchdog ("a host exiting while another process holds the settings", 240);
        const auto before = settingsFile.loadFileAsString();

        // The host exits: its 20 changes are kept aside, and the log says where.
        const auto firstOutput = exitAsHost ("first");
        EXPECT_TRUE (firstOutput.contains ("20 changes were kept in")) << firstOutput;
        EXPECT_FALSE (firstOutput.contains ("lost")) << firstOutput;
        // One file for the one host that exited. The count goes to 2 after the later host, so each
        // host leaves a file of its own and does not rewrite the one before.
        EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 1);
        EXPECT_EQ (settingsFile.loadFileAsString(), before) << "written without the turn";

        // The holder writes one of those keys itself: written after the
        // change was kept, it wins over it.
        writeSettingsNow ({ { "kept", "from before" }, { "change 5", "later" }, { "specialPresetsDirectory", "/nowhere" } });
        {
            KivProperties fresh;
            EXPECT_EQ (differing ([&fresh] (const juce::String& key) { return fresh.getValue (key); }, changesAtExit, false), "")
                << "read while the turn is still held";
        }

        // A later host reads them, changes one, adds one and exits, the turn still held.
        const auto laterOutput = exitAsHost ("later");
        // Two, for "change 0" and "change 20". The twenty values it found from the first host were
        // only read; counting them as its own would keep old values under a newer time.
        EXPECT_TRUE (laterOutput.contains ("2 changes were kept in")) << laterOutput;
        EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 2);
        {
            KivProperties fresh;
            EXPECT_EQ (differing ([&fresh] (const juce::String& key) { return fresh.getValue (key); }, changesAtExit + 1, true), "");
        }
        // The file still has no "change 0", so the values seen just before came from the files
        // kept aside and not from a write made without the turn.
        EXPECT_EQ (storedText ("change 0"), "<absent>");
    }

    // The turn let go, the writers of the instances that read them write
    // what was kept into the file and remove what they wrote.
    ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
    EXPECT_EQ (differing ([this] (const juce::String& key) { return storedText (key); }, changesAtExit + 1, true), "");
    // A pending file may go only once its changes are in the settings file. Both being gone with
    // every value present shows that nothing was dropped and that the next instance will not apply
    // them a second time.
    EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
    KivProperties afterwards;
    EXPECT_EQ (differing ([&afterwards] (const juce::String& key) { return afterwards.getValue (key); }, changesAtExit + 1, true), "");
}

// The same for the favourites, while another process holds the favourites
// file's turn (the settings file's is free): "first" adds two folders,
// removes one and recolours one; "later" reads what first left, removes one
// of its folders and adds one of its own.
TEST (SettingsChild, EditsFavouritesAndExits)
{
    const auto* home = std::getenv (childHomeVariable);
    const auto* step = std::getenv (exitingStepVariable);
    if (! kivtest::isChildTestRun() || home == nullptr || step == nullptr)
        GTEST_SKIP() << "runs as the child of another test";
    ::setenv ("HOME", home, 1);
    kivtest::Watchdog watchdog ("a host exiting while another holds a favourites file", 120);

    const int waitsBefore = SettingsWriter::turnWaitsBegun();
    {
        KivProperties settings;
        const auto kits = settings.kitsFavoritesFileName;
        const auto edit = [&] (std::function<void (juce::StringArray&)> change) { settings.changeFavorites (kits, std::move (change)); };
        if (juce::String (step) == "later")
        {
            // The expected line mixes three sources: what was there before, the holder's
            // "/holder", and the first host's edits. The first host never saw "/holder", so its
            // edits must have been applied to the present lines and not put back as a whole list.
            EXPECT_EQ (settings.loadFavorites (kits).joinIntoString ("|"),
                       juce::String ("1;/before/kept|7;/holder|2;/before/recoloured|3;/child/1|3;/child/2"))
                << "favourites a later instance reads";
            edit ([] (juce::StringArray& lines) { FavoriteLine::remove (lines, "/child/1"); });
            edit ([] (juce::StringArray& lines) { FavoriteLine::add (lines, { 4, "/later" }); });
        }
        else
        {
            // These four edits cover each kind of change. In the parent's log they show up as five
            // changed lines, because recolouring replaces a line.
            edit ([] (juce::StringArray& lines) { FavoriteLine::add (lines, { 3, "/child/1" }); });
            edit ([] (juce::StringArray& lines) { FavoriteLine::remove (lines, "/before/removed"); });
            edit ([] (juce::StringArray& lines) { FavoriteLine::recolour (lines, "/before/recoloured", 2); });
            edit ([] (juce::StringArray& lines) { FavoriteLine::add (lines, { 3, "/child/2" }); });
        }
        while (SettingsWriter::turnWaitsBegun() == waitsBefore)
            juce::Thread::sleep (1);
    }
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ (kivtest::threadsNamed ("settings writer"), 0) << "writer threads left as the framework shut down";
}

TEST_F (SettingsFixture, FavouritesOfAHostThatExitsWhileAnotherProcessHoldsTheTurnAreKeptReadAndWritten)
{
    const auto favourites = quorSonic.getChildFile ("Kiv-Sampler").getChildFile ("kits_favorites.txt");
    ASSERT_TRUE (favourites.getParentDirectory().createDirectory().wasOk());
    // Passing nullptr for the line endings keeps the text exactly as given, which the later
    // comparisons of the whole file rely on.
    ASSERT_TRUE (favourites.replaceWithText ("1;/before/kept\r\n1;/before/removed\r\n1;/before/recoloured", false, false, nullptr));
    const auto exitAsHost = [this] (const char* step) {
        const auto outcome = kivtest::runChildTest ("SettingsChild.EditsFavouritesAndExits", {},
                                                    { std::string (childHomeVariable) + "=" + home.getFullPathName().toStdString(),
                                                      std::string (exitingStepVariable) + "=" + step });
        EXPECT_TRUE (outcome.passed()) << outcome.output;
        return juce::String (outcome.output);
    };
    // Both hosts' edits on what the holder wrote meanwhile: a recoloured
    // line is taken away and added again, so it comes after the holder's.
    const juce::StringArray expected { "1;/before/kept", "7;/holder", "2;/before/recoloured", "3;/child/2", "4;/later" };
    // The lines an instance made now shows (a CR LF gives an empty line between two).
    const auto shown = [] {
        // Each call opens an instance and closes it again. That is more than a look: the writer
        // handed over has found the files kept aside, and it is this writer that brings them into
        // the favourites file once the turn is free.
        KivProperties fresh;
        auto lines = fresh.loadFavorites (fresh.kitsFavoritesFileName);
        lines.removeEmptyStrings();
        return lines.joinIntoString ("|");
    };

    {
        // Another process's turn of the favourites file, held for the whole of what follows.
        auto turn = std::make_unique<FolderLock> (SettingsWriter::lockFileFor (favourites), FolderLock::Target::lockFile);
        ASSERT_TRUE (turn->isHeld());
        kivtest::Watchdog watchdog ("a host exiting while another process holds the favourites", 240);

        // The host exits: its edits are kept aside, and the log says where.
        const auto firstOutput = exitAsHost ("first");
        // Five lines from four edits: "/before/removed" and the old line of "/before/recoloured"
        // are taken away, and the recoloured line, "/child/1" and "/child/2" are added.
        EXPECT_TRUE (firstOutput.contains ("5 changed lines were kept in")) << firstOutput;
        EXPECT_FALSE (firstOutput.contains ("lost")) << firstOutput;
        EXPECT_EQ (SettingsWriter::pendingFilesFor (favourites).size(), 1);
        EXPECT_EQ (favourites.loadFileAsString(), "1;/before/kept\r\n1;/before/removed\r\n1;/before/recoloured")
            << "written without the turn";

        // The holder adds a folder of its own; a later host reads both, edits and exits, the turn still held.
        ASSERT_TRUE (favourites.replaceWithText ("1;/before/kept\r\n1;/before/removed\r\n1;/before/recoloured\r\n7;/holder",
                                                 false, false, nullptr));
        const auto laterOutput = exitAsHost ("later");
        // The later host removes "/child/1" and adds "/later". The first host's lines, which it
        // had read, are not counted again.
        EXPECT_TRUE (laterOutput.contains ("2 changed lines were kept in")) << laterOutput;
        EXPECT_FALSE (laterOutput.contains ("lost")) << laterOutput;
        EXPECT_EQ (SettingsWriter::pendingFilesFor (favourites).size(), 2);

        // An instance made now shows them all; its writer, which found them, waits for the turn.
        EXPECT_EQ (shown(), expected.joinIntoString ("|")) << "read while the turn is still held";
        EXPECT_TRUE (favourites.loadFileAsString().endsWith ("7;/holder")) << "written without the turn";
    }

    // The turn let go, that writer writes what was kept into the file and removes what it wrote.
    ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
    // Compared as whole text, so order, separators and the absence of a break at the end are all
    // fixed, not just which favourites are present.
    EXPECT_EQ (favourites.loadFileAsString(), expected.joinIntoString ("\r\n"));
    EXPECT_EQ (SettingsWriter::pendingFilesFor (favourites).size(), 0);
    EXPECT_EQ (shown(), expected.joinIntoString ("|"));
}

TEST_F (SettingsFixture, EveryWriterThreadIsJoinedAsTheFrameworkShutsDown)
{
    {
        KivProperties first, second;
        // Alternates between the two instances, so two writers have changes open when the shutdown
        // is asked for, ten each.
        for (int i = 0; i < changesAtExit; ++i)
            (i % 2 == 0 ? first : second).setValue ("change " + juce::String (i), juce::String (i));
    }
    ASSERT_TRUE (SettingsWriter::shutDownForTests()) << "a writer was left running";
    EXPECT_EQ (kivtest::threadsNamed ("settings writer"), 0);
    int stored = 0;
    for (int i = 0; i < changesAtExit; ++i)
        stored += storedText ("change " + juce::String (i)) == juce::String (i) ? 1 : 0;
    EXPECT_EQ (stored, changesAtExit);
    // Nobody held the turn, so the writers could write before they ended. A pending file here
    // would mean that they took the emergency path without need.
    EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
}

//==============================================================================

TEST_F (SettingsFixture, ATakeInDuringAHandOverBecomesNoChangeOfTheNewInstance)
{
    // The values start at "0" and another process later raises "theirs 0" and adds more. Should
    // any of those be mistaken for a change made here, it would appear among the records kept
    // aside.
    writeSettings ({ { "kept", "0" }, { "theirs 0", "0" }, { "specialPresetsDirectory", "/nowhere" } });
    {
        // Another process's turn, held while an instance goes and the next
        // one comes: the one that went still waits to write.
        auto turn = std::make_unique<FolderLock> (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
        ASSERT_TRUE (turn->isHeld());
        kivtest::Watchdog watchdog ("a hand-over while another process holds the settings", 120);
        {
            KivProperties going;
            going.setValue ("mine", "1");
        }
        // As the new instance takes the records of the one that went, that
        // one takes in what another process wrote meanwhile.
        int seamRuns = 0;
        // A static hook that runs while the new instance takes over the records of the one that
        // went. In it the file is rewritten and the old writer takes the new text in, so its
        // values change in the middle of the hand-over.
        SettingsWriter::afterTakingRecordsOf = [&] (SettingsWriter& handedOver) {
            ++seamRuns;
            juce::XmlElement document ("PROPERTIES");
            // Twelve values in one loop: -2 stands for the presets path, -1 for "kept", and 0 to 9
            // for the "theirs" keys, which get the new value "1".
            for (int i = -2; i < 10; ++i)
            {
                auto* value = document.createNewChildElement ("VALUE");
                value->setAttribute ("name", i == -2 ? juce::String ("specialPresetsDirectory") : i == -1 ? juce::String ("kept") : "theirs " + juce::String (i));
                value->setAttribute ("val", i == -2 ? "/nowhere" : i == -1 ? "0" : "1");
            }
            ASSERT_TRUE (document.writeTo (settingsFile));
            handedOver.takeInFile();
        };
        {
            KivProperties coming;
            // Cleared as soon as the instance exists. The hook captures locals of this block by
            // reference, and it would otherwise run again for the next instance, long after they
            // are gone.
            SettingsWriter::afterTakingRecordsOf = nullptr;
            EXPECT_EQ (coming.getValue ("mine"), "1") << "the change of the one that went shows";
            EXPECT_EQ (seamRuns, 1);
        }
        // Both are stopped before the turn comes: what each keeps aside is
        // what it was asked to write, and nothing it took in.
        ASSERT_TRUE (SettingsWriter::shutDownForTests());
        // Gathers every record from all the files kept aside into one sorted list. The values
        // taken in during the hook must not appear in it, since writing them later would carry
        // them as this program's own changes over whatever another process has set by then.
        juce::StringArray kept;
        for (const auto& file : SettingsWriter::pendingFilesFor (settingsFile))
            if (auto document = juce::parseXML (file))
                for (auto* value : document->getChildIterator())
                    kept.add (value->getStringAttribute ("name") + (value->getBoolAttribute ("removed") ? " removed" : "=" + value->getStringAttribute ("val")));
        kept.sort (false);
        EXPECT_EQ (kept.joinIntoString (", "), "mine=1, mine=1") << "each of the two keeps the one record";
    }

    // The turn free, the next instance writes them in: another process's
    // values all stand.
    { KivProperties next; }
    ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
    EXPECT_EQ (storedText ("mine"), "1");
    EXPECT_EQ (storedText ("kept"), "0");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (storedText ("theirs " + juce::String (i)), "1") << i;
    EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
}

// The moment of the change decides, not the moment of the write. Each pair is played twice: first
// with the later change reaching the file ahead of the earlier one, then with the later change
// kept aside while the earlier one is still waiting.
TEST_F (SettingsFixture, TheChangeMadeLastStandsWhicheverInstanceWritesFirst)
{
    using Text = std::optional<juce::String>;
    struct Case
    {
        const char* what;
        // An empty optional is a removal. It needs the same treatment as a value, because a
        // removal must beat an older value and must itself be beaten by a newer one.
        Text earlier, later; // none: the key removed
    };
    const Case cases[] = {
        { "set, then set", Text ("3"), Text ("1") },
        { "set, then removed", Text ("3"), std::nullopt },
        { "removed, then set", std::nullopt, Text ("1") },
    };
    const auto expected = [] (const Case& c) { return c.later.value_or ("<absent>"); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        kivtest::Watchdog watchdog ("instances writing one key in turn", 120);

        // The later change written first: the earlier one's round is held
        // back until the later one is on disk.
        writeSettings ({ { "k", "0" } });
        {
            SettingsWriter earlier (settingsFile, testLimits, nullptr), later (settingsFile, testLimits, nullptr);
            // Stops the earlier writer inside a round. waitUntilHeld has to succeed before the
            // later change is made; otherwise the earlier writer might finish first, and the
            // writes would come in their natural order.
            HeldRound held (earlier);
            earlier.change ("k", c.earlier);
            earlier.writeSoon();
            ASSERT_TRUE (held.waitUntilHeld());
            later.change ("k", c.later);
            ASSERT_TRUE (later.flush (60000).wasOk());
            held.release();
            ASSERT_TRUE (earlier.flush (60000).wasOk());
            EXPECT_EQ (storedText ("k"), expected (c)) << "the later change written first";
            // The writer whose change lost has to show the winner too. If it kept its own value in
            // memory, its instance would go on with a setting that the file does not hold.
            EXPECT_EQ (shownValue (earlier.getValues(), "k"), expected (c)) << "shown by the one whose change lost";
        }

        // The earlier one waits for another process's turn; the later one
        // goes with the program before the turn comes, so its change is
        // kept aside; then the turn is free.
        writeSettings ({ { "k", "0" } });
        {
            // Declared outside the block with the lock, so this instance outlives the turn. Its
            // change is already made and waiting when the lock goes, while the later instance has
            // come, changed the key and gone within the block.
            KivProperties earlier;
            {
                auto turn = std::make_unique<FolderLock> (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
                ASSERT_TRUE (turn->isHeld());
                c.earlier.has_value() ? earlier.setValue ("k", *c.earlier) : earlier.removeValue ("k");
                {
                    KivProperties later;
                    c.later.has_value() ? later.setValue ("k", *c.later) : later.removeValue ("k");
                }
                // Stops the writer that the later instance left behind. It cannot get the turn, so
                // its one change goes into a pending file. The earlier instance is still open and
                // keeps its own change, hence the count of 1.
                ASSERT_TRUE (SettingsWriter::shutDownForTests());
                ASSERT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 1);
                KivProperties fresh;
                EXPECT_EQ (shownValue (fresh.getSettings(), "k"), expected (c)) << "shown while the turn is held";
            }
            ASSERT_TRUE (earlier.saveSettings (60000));
            EXPECT_EQ (storedText ("k"), expected (c)) << "kept aside, then the earlier one writes";
            EXPECT_EQ (shownValue (earlier.getSettings(), "k"), expected (c));
        }
        ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
        EXPECT_EQ (storedText ("k"), expected (c)) << "after every instance has gone";
        EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
    }
}

TEST_F (SettingsFixture, KeptAsideChangesThatDoNotFitAreRefusedAloneAndTheOthersWritten)
{
    // A file of 4,090 values, and 10 more kept aside by an instance that
    // went while another process held the turn.
    {
        juce::XmlElement document ("PROPERTIES");
        // The limit is 4096, so this makes 4,090 values. Ten more kept aside would come to 4,100
        // and do not fit, while the single keys set further down do.
        for (int i = 0; i < KivPropertiesBase::maxSettingsKeys - 6; ++i)
        {
            auto* value = document.createNewChildElement ("VALUE");
            value->setAttribute ("name", "key " + juce::String (i));
            value->setAttribute ("val", i);
        }
        quorSonic.createDirectory();
        ASSERT_TRUE (document.writeTo (settingsFile));
    }
    {
        const FolderLock turn (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
        ASSERT_TRUE (turn.isHeld());
        {
            KivProperties going;
            for (int i = 0; i < 10; ++i)
                going.setValue ("added " + juce::String (i), "1");
        }
        ASSERT_TRUE (SettingsWriter::shutDownForTests());
    }
    const auto kept = SettingsWriter::pendingFilesFor (settingsFile);
    ASSERT_EQ (kept.size(), 1);
    // The text is remembered now because the file is expected to move to another name later, with
    // its contents unchanged.
    const auto keptText = kept[0].loadFileAsString();

    // Two instances each set a key: both are written, and the file kept
    // aside is refused once, by name.
    CapturedLog log;
    juce::StringArray told;
    // Two instances in turn, to show that the kept-aside file blocks neither and is reported only
    // once. If it stayed in place, each instance would meet it and complain again.
    for (const char* key : { "b", "c" })
    {
        KivProperties instance;
        instance.setWriteFailureReporter ([&told] (const juce::String& message) { told.add (message); });
        instance.setValue (key, "1");
        EXPECT_TRUE (instance.saveSettings (60000)) << key;
        EXPECT_EQ (storedText (key), "1");
    }
    ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
    EXPECT_EQ (storedText ("key 0"), "0");
    EXPECT_EQ (storedText ("added 0"), "<absent>");
    ASSERT_EQ (told.size(), 1) << told.joinIntoString ("\n");
    // The new name loses the leading dot and gains ".refused". Files that instances look for begin
    // with a dot, as in ".Kiv-Sampler.xml.pending-", so dropping it takes the file out of their
    // reach and makes it visible to the user.
    const auto aside = kept[0].getSiblingFile (kept[0].getFileName().substring (1) + ".refused");
    EXPECT_EQ (told[0], "Could not write " + settingsFile.getFullPathName() + ": it would hold more than 4096 values with the changes kept aside in "
                            + kept[0].getFullPathName() + ", which were left out; it was moved to " + aside.getFullPathName());
    EXPECT_EQ (log.countContaining (kept[0].getFullPathName()), 1);
    EXPECT_EQ (aside.loadFileAsString(), keptText) << "kept for the user, under a name no instance reads";
    EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
}

TEST_F (SettingsFixture, DamagedKeptAsideFilesAreNamedOnceAndMovedAsideAndUnknownOnesLeftAlone)
{
    writeSettings ({ { "a", "0" }, { "b", "0" }, { "c", "0" } });
    const auto pendingFile = [this] (const char* name) { return quorSonic.getChildFile (".Kiv-Sampler.xml.pending-" + juce::String (name)); };
    // Damaged files are dated an hour back because age is part of the judgement. An empty file
    // that is new may be one another instance is just creating, and it is left alone, as
    // "being-made" shows below.
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    const juce::String sound = "<PENDING_SETTINGS written=\"1\"><VALUE name=\"a\" val=\"1\" seen=\"0\"/></PENDING_SETTINGS>";
    struct Damaged
    {
        const char* name;
        juce::String text;
        const char* why;
    };
    // The first row cuts the text after 40 characters, in the middle of the first VALUE tag; the
    // second ends after the opening tag, which is then never closed. Both look like the start of a
    // real file and must still be called damaged. The last row is well-formed XML, but with the
    // wrong root.
    const Damaged damaged[] = {
        { "truncated", sound.substring (0, 40), "is no XML document, or is cut short" },
        { "cut after its first tag", sound.substring (0, sound.indexOf ("<VALUE")), "is no XML document, or is cut short" },
        { "not-xml", "a=1", "is no XML document, or is cut short" },
        { "empty", "", "is empty" },
        { "another-document", "<PROPERTIES><VALUE name=\"b\" val=\"1\"/></PROPERTIES>", "is no file of pending changes" },
    };
    // Well-formed and with the right root, but each holds one thing the reader does not know: an
    // extra attribute, a removal that is neither yes nor no, and a nested element. Nothing in them
    // may be applied, not even the plain b=1 in the first.
    const juce::String unknown[] = {
        "<PENDING_SETTINGS written=\"1\"><VALUE name=\"b\" val=\"1\" type=\"int\"/></PENDING_SETTINGS>",
        "<PENDING_SETTINGS written=\"1\"><VALUE name=\"c\" removed=\"maybe\"/></PENDING_SETTINGS>",
        "<PENDING_SETTINGS written=\"1\"><GROUP><VALUE name=\"b\" val=\"2\"/></GROUP></PENDING_SETTINGS>",
    };
    for (const auto& file : damaged)
    {
        ASSERT_TRUE (pendingFile (file.name).replaceWithText (file.text));
        ASSERT_TRUE (pendingFile (file.name).setLastModificationTime (longAgo));
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (pendingFile (("unknown-" + juce::String (i)).toRawUTF8()).replaceWithText (unknown[i]));
    ASSERT_TRUE (pendingFile ("sound").replaceWithText (sound));
    // Empty and new: a name being claimed on a file system without an atomic claim.
    ASSERT_TRUE (pendingFile ("being-made").create());

    CapturedLog log;
    juce::StringArray told;
    // Used twice, so that the second run can show that nothing is reported again. The short run of
    // the message loop gives the reports time to arrive before the instance closes.
    const auto openAndClose = [&] {
        KivProperties instance;
        instance.setWriteFailureReporter ([&told] (const juce::String& message) { told.add (message); });
        EXPECT_EQ (instance.getValue ("a"), "1");
        EXPECT_EQ (instance.getValue ("b"), "0") << "nothing of a file half understood is applied";
        EXPECT_EQ (instance.getValue ("c"), "0");
        EXPECT_TRUE (instance.saveSettings (60000));
        kivtest::runMessageLoopFor (20);
    };
    openAndClose();
    ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
    EXPECT_EQ (storedText ("a"), "1");
    EXPECT_EQ (storedText ("b"), "0");
    EXPECT_EQ (storedText ("c"), "0");
    EXPECT_FALSE (pendingFile ("sound").exists()) << "applied and removed";

    // One message for each damaged file and none for the unknown ones. Those go to the log alone,
    // as nothing has been moved and there is nothing for the user to do.
    ASSERT_EQ (told.size(), (int) std::size (damaged)) << told.joinIntoString ("\n");
    for (const auto& file : damaged)
    {
        SCOPED_TRACE (file.name);
        // The same renaming as for refused files: the dot at the front goes and an ending is
        // added, here ".broken". The old name must be gone as well, or the next instance would
        // find the file again.
        const auto aside = quorSonic.getChildFile ("Kiv-Sampler.xml.pending-" + juce::String (file.name) + ".broken");
        EXPECT_FALSE (pendingFile (file.name).exists());
        EXPECT_EQ (aside.loadFileAsString(), file.text) << "moved aside as it was";
        EXPECT_TRUE (told.contains ("The changes kept aside for " + settingsFile.getFullPathName() + " in "
                                    + pendingFile (file.name).getFullPathName() + " could not be read: it " + file.why
                                    + "; it was moved to " + aside.getFullPathName()))
            << told.joinIntoString ("\n");
        EXPECT_EQ (log.countContaining (pendingFile (file.name).getFullPathName()), 1);
    }
    for (int i = 0; i < 3; ++i)
    {
        const auto file = pendingFile (("unknown-" + juce::String (i)).toRawUTF8());
        EXPECT_EQ (file.loadFileAsString(), unknown[i]) << "left as it is, for a version that understands it";
        EXPECT_EQ (log.countContaining (file.getFullPathName() + " holds changes kept aside that this version does not understand"), 1);
    }
    EXPECT_TRUE (pendingFile ("being-made").exists());

    // Named once: another instance finds nothing more to say.
    told.clear();
    // The damaged files now have other names and the unknown ones are still in place. The log
    // count of 1 for those shows that a file already named is not named again, although this
    // instance meets it too.
    openAndClose();
    ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
    EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (log.countContaining ("pending-unknown-" + juce::String (i) + " holds"), 1);
}

//==============================================================================
namespace
{
constexpr const char* hostRoundVariable = "KIV_SETTINGS_HOST_ROUND";
// 6 hosts with 600 keys each make 3,600 values, which stays below the limit of 4096. Raising
// either number past it would make the test fail for want of room and not for lost writes.
constexpr int hostProcesses = 6, keysPerHost = 600;

juce::String hostKey (int process, int i)
{
    return "p" + juce::String (process) + "_" + juce::String (i);
}
} // namespace

// One host process of the test below: an instance sets its keys, the
// message loop running between changes, and is closed; a second instance
// opens and closes (a host that replaces a plug-in, or opens a project as
// another instance closes); then the host exits.
TEST (SettingsChild, SetsItsKeysThenAnotherInstanceOpensAndCloses)
{
    const auto* home = std::getenv (childHomeVariable);
    const auto* name = std::getenv (childNameVariable);
    const auto* round = std::getenv (hostRoundVariable);
    if (! kivtest::isChildTestRun() || home == nullptr || name == nullptr || round == nullptr)
        GTEST_SKIP() << "runs as the child of another test";
    ::setenv ("HOME", home, 1);
    kivtest::Watchdog watchdog ("a host setting its keys", 240);
    const auto start = startFolder (juce::File (juce::String::fromUTF8 (home)));
    const int process = juce::String (name).getIntValue();
    const juce::String value (round);

    // The ready file carries both the host's number and the round, such as "2-1". Files of earlier
    // rounds stay in the folder, so a name without the round would let a later round start too
    // soon.
    ASSERT_TRUE (start.getChildFile (juce::String (name) + "-" + value).create());
    ASSERT_TRUE (waitForFile (start.getChildFile ("go-" + value)));
    {
        KivProperties first;
        for (int i = 0; i < keysPerHost; ++i)
        {
            first.setValue (hostKey (process, i), value);
            // Lets the message loop run once between changes, as a real host would, so that work
            // the instance has posted there mixes with the setters.
            kivtest::runMessageLoopFor (0);
        }
    }
    { KivProperties second; }
    juce::DeletedAtShutdown::deleteAll();
}

TEST_F (SettingsFixture, HostsThatCloseAndOpenInstancesAtOnceLoseNoKey)
{
    // Rounds of six hosts at once; KIV_SETTINGS_HOST_ROUNDS asks for more.
    const auto* asked = std::getenv ("KIV_SETTINGS_HOST_ROUNDS");
    // The number of rounds comes from the environment when it is given, and is raised to at least
    // 1, so that a text that is no number does not turn the test into one that checks nothing.
    const int rounds = asked != nullptr ? juce::jmax (1, juce::String (asked).getIntValue()) : 3;
    const auto start = startFolder (home);
    ASSERT_TRUE (start.createDirectory());
    writeSettings ({ { "specialPresetsDirectory", "/nowhere" } });

    for (int round = 1; round <= rounds; ++round)
    {
        const juce::String value (round);
        std::vector<std::thread> hosts;
        std::atomic<int> passed { 0 };
        for (int process = 0; process < hostProcesses; ++process)
            hosts.emplace_back ([&, process] {
                const auto outcome = kivtest::runChildTest ("SettingsChild.SetsItsKeysThenAnotherInstanceOpensAndCloses", {},
                                                            { std::string (childHomeVariable) + "=" + home.getFullPathName().toStdString(),
                                                              std::string (childNameVariable) + "=" + std::to_string (process),
                                                              std::string (hostRoundVariable) + "=" + value.toStdString() });
                if (outcome.passed())
                    ++passed;
                else
                    std::printf ("%s\n", outcome.output.c_str());
            });
        bool allReady = true;
        // The wait stands to the left of the &&, so every host is waited for even after one has
        // failed to show up. The other way round, the first failure would skip the rest.
        for (int process = 0; process < hostProcesses; ++process)
            allReady = waitForFile (start.getChildFile (juce::String (process) + "-" + value)) && allReady;
        // Created even when a host is missing, and the threads are joined before allReady is
        // asserted. The hosts that did start would otherwise sit waiting for "go", and leaving the
        // function with threads not joined would end the program.
        EXPECT_TRUE (start.getChildFile ("go-" + value).create());
        for (auto& host : hosts)
            host.join();
        ASSERT_TRUE (allReady);
        EXPECT_EQ (passed.load(), hostProcesses);

        // What the hosts kept aside as they exited is written in by the next instance.
        { KivProperties next; }
        ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
        auto document = juce::parseXML (settingsFile);
        ASSERT_NE (document, nullptr);
        // The file is parsed once and looked up in a map, as storedText for each of 3,600 keys
        // would read it again every time.
        std::map<juce::String, juce::String> stored;
        for (auto* element : document->getChildWithTagNameIterator ("VALUE"))
            stored[element->getStringAttribute ("name")] = element->getStringAttribute ("val");
        int lost = 0, stale = 0;
        for (int process = 0; process < hostProcesses; ++process)
            for (int i = 0; i < keysPerHost; ++i)
            {
                const auto found = stored.find (hostKey (process, i));
                lost += found == stored.end() ? 1 : 0;
                // Every round uses the same keys with the round number as value. A key that is
                // present but holds an older number is a write that was undone, which a check for
                // missing keys alone would not notice.
                stale += found != stored.end() && found->second != value ? 1 : 0;
            }
        EXPECT_EQ (lost, 0) << "keys lost in round " << round << " of " << hostProcesses * keysPerHost;
        EXPECT_EQ (stale, 0) << "keys holding an older round's value in round " << round;
        EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
        std::printf ("round %d: %d keys lost, %d stale of %d\n", round, lost, stale, hostProcesses * keysPerHost);
    }
}

TEST_F (SettingsFixture, KeptAsideChangesAreWrittenInByAnInstanceThatChangesNothing)
{
    // Changes kept aside by an instance that went while another process held the turn.
    const auto keepAside = [this] {
        // The turn is held across both the closing of the instance and the shutdown. The writer
        // therefore ends without having had the turn, which is what makes it put its two changes
        // into a pending file.
        const FolderLock turn (SettingsWriter::lockFileFor (settingsFile), FolderLock::Target::lockFile);
        ASSERT_TRUE (turn.isHeld());
        {
            KivProperties going;
            going.setValue ("kept", "1");
            going.setValue ("added", "1");
        }
        ASSERT_TRUE (SettingsWriter::shutDownForTests());
        ASSERT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 1);
    };

    // The turn free, an instance that changes nothing finds them as it is
    // made, or as it reads the file again, and goes.
    for (const bool foundAtStart : { true, false })
    {
        SCOPED_TRACE (foundAtStart ? "found as it is made" : "found as it reads again");
        writeSettings ({ { "kept", "0" } });
        // A bare writer is used so that nothing but the pending file can give it a reason to
        // write. A whole KivProperties might have changes of its own as it opens.
        std::unique_ptr<SettingsWriter> idle;
        if (foundAtStart)
        {
            // A fatal assertion inside the lambda only leaves the lambda. This wrapper makes the
            // test stop as well, so that it does not go on without the file kept aside.
            ASSERT_NO_FATAL_FAILURE (keepAside());
            idle = std::make_unique<SettingsWriter> (settingsFile, testLimits, nullptr);
        }
        else
        {
            idle = std::make_unique<SettingsWriter> (settingsFile, testLimits, nullptr);
            ASSERT_NO_FATAL_FAILURE (keepAside());
            idle->takeInFile();
        }
        EXPECT_EQ (idle->getValues().getValue ("added"), "1");
        // Does what closing an instance does: the writer finishes in the background. It has no
        // change of its own, so writing here shows that what it found in the pending file is
        // reason enough.
        SettingsWriter::handOver (std::move (idle));
        ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));
        EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
        EXPECT_EQ (storedText ("kept"), "1");
        EXPECT_EQ (storedText ("added"), "1");
    }
}

TEST_F (SettingsFixture, ThousandsOfKeptAsideFilesAreReadByTheWriterAndToldAsAFew)
{
    if (! kivtest::filesystem::available())
        GTEST_SKIP() << "the file-system counter is not available";
    writeSettings ({ { "specialPresetsDirectory", "/nowhere" } });
    const int sound = 300, damaged = 30;
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    for (int i = 0; i < sound; ++i)
        ASSERT_TRUE (quorSonic.getChildFile (".Kiv-Sampler.xml.pending-sound-" + juce::String (i))
                         .replaceWithText ("<PENDING_SETTINGS written=\"1\"><VALUE name=\"kept " + juce::String (i) + "\" val=\"1\"/></PENDING_SETTINGS>"));
    for (int i = 0; i < damaged; ++i)
    {
        const auto file = quorSonic.getChildFile (".Kiv-Sampler.xml.pending-damaged-" + juce::String (i));
        ASSERT_TRUE (file.replaceWithText ("<PENDING_SETTINGS"));
        ASSERT_TRUE (file.setLastModificationTime (longAgo));
    }

    // Made on the message thread, an instance reads a few of them; its
    // writer reads and writes them all.
    CapturedLog log;
    kivtest::filesystem::watch ({ quorSonic.getFullPathName().toStdString() });
    auto instance = std::make_unique<KivProperties>();
    const auto touched = kivtest::filesystem::watched();
    // Subtracts the opened .xml files from all those opened, which leaves mainly the pending
    // files. The bound depends on pendingReadHere and not on the 330 files present, so the work
    // done while opening an instance does not grow with the folder.
    EXPECT_LE (touched.openedEndingWith ("") - touched.openedEndingWith (".xml"), 2 * (int) SettingsWriter::pendingReadHere + 4)
        << touched.describe().substr (0, 2000);
    juce::StringArray told;
    instance->setWriteFailureReporter ([&told] (const juce::String& message) { told.add (message); });
    ASSERT_TRUE (instance->saveSettings (60000));
    kivtest::runMessageLoopFor (20);
    instance.reset();
    ASSERT_TRUE (SettingsWriter::waitForHandedOver (60000));

    int stored = 0;
    for (int i = 0; i < sound; ++i)
        stored += storedText ("kept " + juce::String (i)) == "1" ? 1 : 0;
    EXPECT_EQ (stored, sound);
    EXPECT_EQ (SettingsWriter::pendingFilesFor (settingsFile).size(), 0);
    ASSERT_EQ (told.size(), (int) SettingsWriter::maxFoundTold) << told.joinIntoString ("\n");
    // The last message stands for all files not named singly. With a cap of 5, say, 4 files would
    // be named and the last message would count 30 - 4 = 26 more; hence the + 1 in the sum.
    EXPECT_EQ (told[told.size() - 1], "... and " + juce::String (damaged - (int) SettingsWriter::maxFoundTold + 1)
                                          + " more files of changes kept aside, named in the log");
    // The log is not capped: each of the 30 damaged files is named there, so nothing is lost by
    // shortening what the user is told.
    EXPECT_EQ (log.countContaining ("could not be read: it is no XML document"), damaged);
}

TEST_F (SettingsFixture, AFileAsLargeAsTheLimitWrittenCompactlyStillTakesChanges)
{
    // Written on one line by another program, just within the limit: laid
    // out as the framework lays it out, the same values would not fit.
    constexpr int count = 4000;
    // Makes a document whose size depends on the padding alone, as the number of values and their
    // names are fixed. At 4,000 it stays below the limit on the number of values, so only the
    // limit on bytes is in play.
    const auto documentWith = [] (int paddingLength) {
        juce::XmlElement made ("PROPERTIES");
        for (int i = 0; i < count; ++i)
        {
            auto* value = made.createNewChildElement ("VALUE");
            value->setAttribute ("name", "key " + juce::String (i));
            value->setAttribute ("val", juce::String::repeatedString ("x", paddingLength));
        }
        return made;
    };
    // Each character of padding adds one byte per value: the length that
    // leaves the compact text a little below the limit.
    const auto measured = (juce::int64) documentWith (100).toString (juce::XmlElement::TextFormat().singleLine()).getNumBytesAsUTF8();
    // The room left is shared among the 4,000 values and rounded down, so the text ends at least
    // 100 bytes below the limit. With 1,000,000 bytes left over, for instance, each value would
    // get 250 more characters.
    const int paddingLength = 100 + (int) ((KivPropertiesBase::maxSettingsBytes - 100 - measured) / count);
    const auto document = documentWith (paddingLength);
    const auto padding = juce::String::repeatedString ("x", paddingLength);
    const auto compact = document.toString (juce::XmlElement::TextFormat().singleLine());
    // These two checks prove that the case is the one intended: the one-line text fits and the
    // same values in the framework's layout do not. If the limit or the layout changed, the test
    // would say so here and not pass for the wrong reason.
    ASSERT_LE ((juce::int64) compact.getNumBytesAsUTF8(), KivPropertiesBase::maxSettingsBytes);
    ASSERT_GT ((juce::int64) document.toString().getNumBytesAsUTF8(), KivPropertiesBase::maxSettingsBytes) << "the case is not made";
    quorSonic.createDirectory();
    ASSERT_TRUE (settingsFile.replaceWithText (compact));

    KivProperties settings;
    settings.removeValue ("key 0");
    settings.setValue ("key 1", "y");
    EXPECT_TRUE (settings.saveSettings (60000));
    // The saved file has to stay within the limit as well, or the next instance would refuse to
    // read what this one wrote.
    EXPECT_LE (settingsFile.getSize(), KivPropertiesBase::maxSettingsBytes);
    EXPECT_EQ (storedText ("key 0"), "<absent>");
    EXPECT_EQ (storedText ("key 1"), "y");
    // The last value is compared in full to show that the room was not won by cutting or dropping
    // values at the end of the file.
    EXPECT_EQ (storedText ("key 3999"), padding);
}
