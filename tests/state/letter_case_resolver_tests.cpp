// Sample paths from another machine, looked up without regard to letter case:
// each folder listed once per import, nothing looked for below a missing
// folder, and paths no file system takes refused unlooked.

#include <gtest/gtest.h>

#include "StateFixtures.h"
#include "common/RawFileNames.h"
#include "state/LetterCaseResolver.h"

using statefixtures::TempFolder;

TEST (LetterCaseResolver, FindsEachPartIgnoringCaseAndListsEachFolderOnce)
{
    TempFolder temp;
    temp.file ("Piano/Soft").createDirectory();
    temp.file ("Piano/Soft/C3.wav").create();
    temp.file ("Piano/Soft/D3.wav").create();
    for (int i = 0; i < 50; ++i)
        temp.file ("Piano/Soft/other" + juce::String (i) + ".wav").create();

    LetterCaseResolver resolver;
    const struct
    {
        const char* path;
        const char* found; // relative to the folder; null: as written
    } cases[] = {
        { "piano/soft/c3.WAV", "Piano/Soft/C3.wav" },
        { "PIANO/SOFT/d3.wav", "Piano/Soft/D3.wav" },
        { "Piano/Soft/C3.wav", "Piano/Soft/C3.wav" }, // exists as written
        { "./piano/../PIANO/soft/c3.wav", "Piano/Soft/C3.wav" },
        { "piano/soft/missing.wav", "Piano/Soft/missing.wav" },
        { "nowhere/deeper/still/c3.wav", "nowhere/deeper/still/c3.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (resolver.resolve (temp.folder, c.path), temp.folder.getChildFile (c.found));
    }

    // The folder, Piano and Soft: one listing each, whatever the number of
    // regions; nothing below the missing "nowhere" is listed.
    EXPECT_EQ (resolver.getNumListings(), 3);
    for (int i = 0; i < 1000; ++i)
        resolver.resolve (temp.folder, "piano/soft/missing.wav");
    EXPECT_EQ (resolver.getNumListings(), 3);

    const auto absolute = temp.file ("Piano").getFullPathName().toLowerCase().replace ("/piano", "/PIANO") + "/soft/c3.wav";
    EXPECT_EQ (resolver.resolve (juce::File ("/elsewhere"), absolute), temp.file ("Piano/Soft/C3.wav"));
}

TEST (LetterCaseResolver, NamesThatAreNotTextAreNeverMatched)
{
    TempFolder temp;
    const kivtest::rawnames::Cleanup cleanup (temp.folder);
    ASSERT_TRUE (temp.file ("Kit/Kick.wav").create());
    for (const char* raw : { "Kit/Snare\xe9.wav", "Kit/\x80 from another system.wav", "Kit/bad\xff\xfe" })
        ASSERT_TRUE (kivtest::rawnames::copyTo (temp.file ("Kit/Kick.wav"), temp.folder, raw)) << raw;

    LetterCaseResolver resolver;
    EXPECT_EQ (resolver.resolve (temp.folder, "KIT/kick.WAV"), temp.file ("Kit/Kick.wav"));
    // A region naming the Latin-1 file in other letters: no path is made from
    // the listed name, so nothing that exists is found (the load then says why).
    const juce::String written (juce::CharPointer_UTF8 ("kit/SNARE\xe9.WAV"));
    const auto resolved = resolver.resolve (temp.folder, written);
    EXPECT_FALSE (resolved.exists()) << resolved.getFullPathName();
    EXPECT_EQ (resolved.getParentDirectory(), temp.file ("Kit"));
}

TEST (LetterCaseResolver, AnOverlongPathIsKeptAsWrittenWithoutLookingItUp)
{
    TempFolder temp;
    juce::String path;
    for (int i = 0; i < 12000; ++i)
        path << "a/";
    path << "x.wav";

    LetterCaseResolver resolver;
    const auto start = std::chrono::steady_clock::now();
    const auto resolved = resolver.resolve (temp.folder, path);
    const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    std::printf ("[ measured ] 12,000-component path refused in %.2f ms\n", ms);
    EXPECT_EQ (resolver.getNumListings(), 0);
    EXPECT_FALSE (resolved.exists());
    EXPECT_TRUE (resolved.getFullPathName().endsWith ("a/a/x.wav"));

    // Just under the limit the path is walked, and stops listing at the first missing folder.
    juce::String shorter;
    while (shorter.length() < LetterCaseResolver::maxPathLength - 10)
        shorter << "b/";
    shorter << "x.wav";
    resolver.resolve (temp.folder, shorter);
    EXPECT_EQ (resolver.getNumListings(), 1);
}
