// Telling files apart as the file system does: a file's stamp (which version
// of it this is), and the order in which a sample run takes the turns of its
// folders (one order in every process, each folder once whatever path names
// it). Built for Windows as well (tests/windows), where both take other ways.
#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "samples/FileStamp.h"
#include "samples/SafeFileWriter.h"
#include "samples/SampleFileRun.h"

using samplefixtures::TempFolder;

TEST (FileStamp, EachSaveIsAnotherVersionAndReadingChangesNothing)
{
    TempFolder temp;
    const auto file = temp.file ("Kit.kivsmpl");
    EXPECT_FALSE (FileStamp::of (file).exists);

    ASSERT_TRUE (SafeFileWriter::writeText (file, "one"));
    const auto first = FileStamp::of (file);
    EXPECT_TRUE (first.exists);
    EXPECT_EQ (first.size, 3);
    (void) file.loadFileAsString();
    EXPECT_EQ (FileStamp::of (file), first) << "a read is no new version";

    // The same bytes saved again at once, within one tick of the clock: still another version.
    ASSERT_TRUE (SafeFileWriter::writeText (file, "one"));
    EXPECT_NE (FileStamp::of (file), first);

    // Written in place by another program: the size or the time tells.
    const auto second = FileStamp::of (file);
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.truncate();
        out.writeText ("other", false, false, nullptr);
    }
    EXPECT_NE (FileStamp::of (file), second);
    ASSERT_TRUE (file.deleteFile());
    EXPECT_FALSE (FileStamp::of (file).exists);
}

TEST (SampleFileRunTurns, EachFolderOnceInOneOrderWhateverNamesIt)
{
    TempFolder temp;
    const auto b = temp.file ("b"), a = temp.file ("a");
    ASSERT_TRUE (b.createDirectory() && a.createDirectory());
    juce::Array<juce::File> other;
#if JUCE_WINDOWS
    other.add (temp.file ("B")); // letter case does not count here
#else
    const auto link = temp.file ("link to b");
    ASSERT_TRUE (b.createSymbolicLink (link, true));
    other.add (link);
#endif
    const auto itemIn = [] (const juce::File& folder) {
        SampleFileRun::Item item;
        item.folder = folder;
        item.nameFor = [] (int) { return juce::String ("x.wav"); };
        return item;
    };
    SampleFileRun::Item replacing; // written over a file of its own: no turn
    replacing.target = temp.file ("c/chosen.wav");
    const std::vector<SampleFileRun::Item> items { itemIn (b), itemIn (a), replacing, itemIn (other[0]), itemIn (b) };
    const auto turns = SampleFileRun::turnsFor (items);
    ASSERT_EQ (turns.size(), 2);
    EXPECT_EQ (turns[0], a);
    EXPECT_TRUE (turns[1] == b || turns[1] == other[0]);
    // Asked in another order, the same order.
    const std::vector<SampleFileRun::Item> reversed { itemIn (other[0]), itemIn (a) };
    EXPECT_EQ (SampleFileRun::turnsFor (reversed)[0], a);
}
