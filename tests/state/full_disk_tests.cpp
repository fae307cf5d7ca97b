// Every kind of file the program saves, written over a valid old file on a
// disk too small for the new content (a file-size limit on this process while
// the save runs; a forked child could inherit a lock that one of the
// instrument's threads held, and hang):
// the old file stays byte for byte, no temporary is left beside it, and the
// caller is told why.

#include <gtest/gtest.h>

#include "StateFixtures.h"
#include "common/FileSizeLimit.h"
#include "common/TestHelpers.h"
#include "mapping/SaveSampleUtility.h"
#include "mapping/SliceMidiFile.h"
#include "samples/KivWavFile.h"
#include "state/KivProperties.h"
#include "state/SfzExporter.h"
#include "widgets/ColourSchemeFile.h"

using namespace statefixtures;

namespace
{
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

/** Every name in the folder, hidden ones included, with each file's size. */
juce::StringArray listing (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName() + " " + juce::String (entry.getFileSize()));
    names.sort (false);
    return names;
}

/** One kind of file: the valid file already there, the disk's limit, and the
    save as its caller makes it (run under the limit), giving what the caller learns. */
struct Kind
{
    juce::String name;
    juce::File target;
    juce::int64 limit;
    std::function<juce::Result()> save;
    bool saysWhy = true; ///< the caller learns the reason, not only the failure
};
} // namespace

TEST (FullDisk, NoKindOfFileIsLostWhenTheDiskFillsDuringItsSave)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "no file-size limits on this system";
#else
    TempFolder folder;
    KivCore core;
    auto& loader = *core.getAudioDataLoader();
    const auto tone = writeSine (folder, "samples/tone.wav", 440.0, 4410);
    const auto other = writeSine (folder, "samples/other.wav", 660.0, 4410);
    mapFiles (core, 0, { tone, other });
    auto* settings = core.getProperties();

    std::vector<Kind> kinds;

    // A valid preset, then a new state to save over it.
    auto preset = folder.file ("Kit.kivsmpl");
    ASSERT_TRUE (core.savePreset (preset));
    set (core, ParameterIds::volume, 0.3f);
    kinds.push_back ({ "preset", preset, 4096, [&core, preset] {
                          auto file = preset;
                          return core.savePreset (file);
                      } });

    const auto settingsFile = settings->getSettingsFile();
    ASSERT_TRUE (settings->saveSettings());
    ASSERT_TRUE (settingsFile.existsAsFile());
    kinds.push_back ({ "settings", settingsFile, settingsFile.getSize() + 200, [settings] {
                          // A value the file holds already: re-reading the file must not put it back.
                          const auto note = juce::String::repeatedString ("x", 20000);
                          settings->setValue (settings->specialPresetsDirectoryKey, note);
                          settings->loadColourScheme();
                          if (settings->getValue (settings->specialPresetsDirectoryKey) != note)
                              return juce::Result::fail ("the pending value was lost");
                          return settings->saveSettings();
                      } });

    const auto favourites = settings->getSettingsFolder().getChildFile ("kits_favorites.txt");
    ASSERT_TRUE (settings->saveFavorites ({ "4294901760;" + folder.folder.getFullPathName() }, "kits_favorites.txt"));
    kinds.push_back ({ "favourites", favourites, 64, [settings, &folder] {
                          juce::StringArray lines;
                          for (int i = 0; i < 50; ++i)
                              lines.add ("4294901760;" + folder.folder.getFullPathName() + "/" + juce::String (i));
                          return settings->saveFavorites (lines, "kits_favorites.txt");
                      } });

    const auto bank = settings->getSettingsFolder().getChildFile ("presetbank.xml");
    ASSERT_TRUE (bank.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<programs/>\r\n"));
    kinds.push_back ({ "preset bank", bank, 10, [settings] { return settings->exportPresetBank(); } });

    const auto scheme = folder.file ("Mine.kivsamplercolor");
    ASSERT_TRUE (ColourSchemeFile::write (scheme, { 1, 2, 3, 4, 5, 6, 7, 8 }));
    kinds.push_back ({ "colour scheme", scheme, 20, [scheme] {
                          return ColourSchemeFile::write (scheme, { 0xff191919, 0xffdadada, 0xffefefef, 0xffc03838,
                                                                    0xff3a3a3a, 0xfff6f6f6, 0xff272727, 0xff414141 });
                      } });

    const auto sfz = folder.file ("Kit.sfz");
    ASSERT_TRUE (sfz.replaceWithText ("<group>\r\n<region> sample=old.wav\r\n"));
    kinds.push_back ({ "SFZ export", sfz, 40, [&loader, sfz] { return SfzExporter::writeLayer (loader, 0, sfz); } });

    const auto key = loader.getMappingStore().getCipherKey();
    const auto container = folder.file ("samples/tone.kivwav");
    ASSERT_TRUE (KivWavFile::writeContainer (other, container, key));
    kinds.push_back ({ "kivwav container", container, 1000, [tone, container, key] {
                          return KivWavFile::writeContainer (tone, container, key);
                      } });

    // "Save File" of the mapping editor: a sample copied over a file the user chose.
    const auto copyTarget = folder.file ("copies/chosen.wav");
    ASSERT_TRUE (copyTarget.getParentDirectory().createDirectory());
    ASSERT_TRUE (other.copyFileTo (copyTarget));
    kinds.push_back ({ "sample copy", copyTarget, 1000, [&core, copyTarget] {
                          SaveSampleUtility utility (&core, 0);
                          utility.getFileChooser().setScript ([copyTarget] (const FileChooserSeam::Request&, FileChooserSeam::Answer answer) {
                              answer (copyTarget);
                          });
                          juce::String told = "the user was not told";
                          utility.onFailure = [&told] (const juce::String& message) { told = message; };
                          auto* zone = core.getAudioDataLoader()->getMappingLists().getZone (0, 0);
                          utility.save (*zone);
                          // Written on a thread of its own, under the same limit.
                          if (! kivtest::runMessageLoopUntil ([&utility] { return ! utility.isRunning(); }, 20000))
                              return juce::Result::fail ("the write did not end");
                          return juce::Result::fail (told);
                      } });

    // A slice MIDI file is always new: nothing of it may stay behind.
    const auto midiFolder = folder.file ("midi");
    ASSERT_TRUE (midiFolder.createDirectory());
    kinds.push_back ({ "slice MIDI", midiFolder, 20, [midiFolder] {
                          MappedSample a, b;
                          a.rootkey = 60, a.startsample = 0, a.endsample = 22050;
                          b.rootkey = 61, b.startsample = 22050, b.endsample = 44100;
                          juce::String path;
                          const auto written = SliceMidiFile::write ({ &a, &b }, 120.0f, midiFolder, path);
                          return written.failed() && path.isNotEmpty() ? juce::Result::fail ("a path to a file not written")
                                                                       : written;
                      } });

    for (const auto& kind : kinds)
    {
        const bool isFile = kind.target.existsAsFile();
        const auto before = isFile ? bytesOf (kind.target) : juce::MemoryBlock();
        const auto place = isFile ? kind.target.getParentDirectory() : kind.target;
        const auto beforeListing = listing (place);

        auto outcome = juce::Result::ok();
        {
            kivtest::ScopedFileSizeLimit fullDisk (kind.limit);
            ASSERT_TRUE (fullDisk.isActive()) << kind.name;
            outcome = kind.save();
        }
        EXPECT_TRUE (outcome.failed()) << kind.name << ": the caller was told of no failure";
        if (kind.saysWhy)
        {
            EXPECT_TRUE (outcome.getErrorMessage().contains ("File too large")) << kind.name << ": " << outcome.getErrorMessage();
        }
        if (isFile)
        {
            EXPECT_EQ (bytesOf (kind.target), before) << kind.name << ": the old file changed";
        }
        EXPECT_EQ (listing (place), beforeListing) << kind.name << ": something was left beside it";
    }

    EXPECT_FALSE (settingsFile.loadFileAsString().contains ("xxxxxxxx"));
#endif
}

TEST (FullDisk, AFailedPresetSaveKeepsTheCurrentPresetAndSaysWhy)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "no file-size limits on this system";
#else
    TempFolder folder;
    KivCore core;
    mapFiles (core, 0, { writeSine (folder, "tone.wav", 440.0, 4410) });
    auto current = folder.file ("Current.kivsmpl");
    auto other = folder.file ("Other.KIVSMPL");
    ASSERT_TRUE (core.savePreset (other));
    EXPECT_EQ (other.getFileName(), "Other.KIVSMPL") << "an extension in capitals is the extension";
    ASSERT_TRUE (core.savePreset (current));
    const auto otherBytes = bytesOf (other);

    // "Save as..." over another preset on a full disk: the current preset is still the current one.
    auto outcome = juce::Result::ok();
    {
        kivtest::ScopedFileSizeLimit fullDisk (4096);
        ASSERT_TRUE (fullDisk.isActive());
        auto file = other;
        outcome = core.savePreset (file);
    }
    EXPECT_EQ (outcome.getErrorMessage(), "Could not write " + other.getFullPathName() + ": File too large");
    EXPECT_EQ (core.getCurrentPresetPath(), current.getFullPathName());
    EXPECT_EQ (core.getParamHelper()->presetPath, current.getFullPathName());
    EXPECT_TRUE (core.mayOverwriteCurrentPreset());
    EXPECT_EQ (bytesOf (other), otherBytes);

    // The old file still loads as the preset it was.
    KivCore reader;
    EXPECT_TRUE (reader.loadPreset (other, true));
    EXPECT_EQ (reader.getProgramName(), "Other");
#endif
}
