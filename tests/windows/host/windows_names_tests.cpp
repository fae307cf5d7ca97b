// File names on Windows, where the system holds them as UTF-16: names
// beyond ASCII are text that a preset stores and that leads back to the
// file, through the missing-sample search and the side browser's scan; a
// name with an unpaired surrogate (which no ordinary tool makes) is shown
// and marked as one that cannot be stored, as a name that is not UTF-8 is on
// Linux.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/KivFileNavigation.h"
#include "samples/NativeFileNames.h"
#include "state/SearchSamplesInDirectoryThread.h"

namespace
{
struct Folder
{
    Folder() : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("kiv-names-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
    }
    ~Folder()
    {
        std::error_code error;
        std::filesystem::remove_all (NativeFileNames::toNative (folder.getFullPathName()), error);
    }
    juce::File folder;
};

const wchar_t* const unicodeFolder = L"\u00c9chantillons \u65e5\u672c \U0001f941"; // E acute, CJK, a drum
} // namespace

TEST (WindowsNames, NamesBeyondAsciiAreTextThatLeadsBackToTheFile)
{
    Folder temp;
    const auto native = NativeFileNames::toNative (temp.folder.getFullPathName()) / unicodeFolder / L"Kick.wav";
    std::filesystem::create_directories (native.parent_path());
    std::ofstream (native) << "RIFF";

    const auto text = NativeFileNames::fromNative (native);
    EXPECT_TRUE (text.storable);
    EXPECT_TRUE (juce::File (text.text).existsAsFile()) << "the text names the file";
    EXPECT_EQ (NativeFileNames::toNative (text.text), native);

    const auto matches = SearchSamplesInDirectoryThread::search (temp.folder, { "kick.wav" }, [] { return false; });
    ASSERT_EQ (matches.size(), 1u);
    EXPECT_TRUE (matches[0].found.existsAsFile());
    EXPECT_TRUE (matches[0].unstorable.isEmpty());

    const auto entries = KivFileNavigation::scanFolder (juce::File (text.text).getParentDirectory(), "*.wav");
    ASSERT_EQ (entries.size(), 1);
    EXPECT_TRUE (entries[0].storable);
    EXPECT_TRUE (entries[0].file.existsAsFile());
}

TEST (WindowsNames, AnUnpairedSurrogateIsShownAndCannotBeStored)
{
    std::wstring name = L"Snare";
    name += (wchar_t) 0xd800;
    name += L".wav";
    const auto text = NativeFileNames::fromNative (std::filesystem::path (name));
    EXPECT_FALSE (text.storable);
    EXPECT_EQ (text.text, "Snare" + juce::String::charToString ((juce::juce_wchar) 0xfffd) + ".wav");

    // The same on the disk, where the file system takes such a name.
    Folder temp;
    const auto native = NativeFileNames::toNative (temp.folder.getFullPathName()) / name;
    std::ofstream (native) << "RIFF";
    if (! std::filesystem::exists (native))
        GTEST_SKIP() << "this file system refuses an unpaired surrogate";
    const auto entries = KivFileNavigation::scanFolder (temp.folder, "*.wav");
    ASSERT_EQ (entries.size(), 1);
    EXPECT_FALSE (entries[0].storable);
    EXPECT_EQ (entries[0].file, juce::File());
}

TEST (WindowsNames, TheSharedListingGivesFilesOfTextNamesOnly)
{
    Folder temp;
    const auto root = NativeFileNames::toNative (temp.folder.getFullPathName());
    std::filesystem::create_directories (root / unicodeFolder);
    std::ofstream (root / unicodeFolder / L"Kick.WAV") << "RIFF";
    std::wstring odd = L"Snare";
    odd += (wchar_t) 0xdc00;
    odd += L".wav";
    std::ofstream (root / odd) << "RIFF";
    const bool oddExists = std::filesystem::exists (root / odd);

    int text = 0, notText = 0;
    for (const auto& entry : NativeFileNames::listFolder (temp.folder, juce::File::findFiles, true, "*.wav"))
    {
        if (entry.name.storable)
        {
            ++text;
            EXPECT_TRUE (entry.file.existsAsFile()) << "letter case ignored as the system does; the text leads back";
        }
        else
        {
            ++notText;
            EXPECT_EQ (entry.file, juce::File());
        }
    }
    EXPECT_EQ (text, 1);
    EXPECT_EQ (notText, oddExists ? 1 : 0);
}
