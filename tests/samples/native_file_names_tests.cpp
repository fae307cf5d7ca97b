// File names as the system holds them: which ones are text a preset can
// store, how the others are shown, and the way back to the system's form.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/RawFileNames.h"
#include "common/TempFolder.h"
#include "samples/NativeFileNames.h"

namespace
{
const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xfffd);
} // namespace

TEST (NativeFileNames, WellFormedUtf8IsTextAndEverythingElseIsShownWithReplacements)
{
    struct Case
    {
        std::string bytes;
        bool storable;
        juce::String shown; // "?" stands for U+FFFD
    };
    const Case cases[] = {
        { "Kick.wav", true, "Kick.wav" },
        { "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\xa5\x81.wav", true, {} }, // e acute, CJK, a drum (4 bytes)
        { "Snare\xe9.wav", false, "Snare?.wav" },     // Latin-1
        { "bad\xff\xfename", false, "bad??name" },    // never in UTF-8
        { "x\x80y.wav", false, "x?y.wav" },           // a stray continuation byte
        { "\xc0\xafslash", false, "??slash" },        // an overlong "/"
        { "\xed\xa0\x80.wav", false, "???.wav" },     // a surrogate
        { "\xf4\x90\x80\x80.wav", false, "????.wav" }, // beyond U+10FFFF
        { "end\xe2\x82", false, "end?" },             // cut short: one replacement
        { "\xe2\x82.wav", false, "?.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.shown).toStdString());
        const auto name = NativeFileNames::fromNative (std::filesystem::path (c.bytes));
        EXPECT_EQ (name.storable, c.storable);
        EXPECT_EQ (NativeFileNames::isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.storable);
        if (c.storable)
        {
            EXPECT_EQ (std::string (name.text.toRawUTF8()), c.bytes) << "text that names the file, byte for byte";
            EXPECT_EQ (NativeFileNames::toNative (name.text).native(), c.bytes);
        }
        else
        {
            EXPECT_EQ (name.text, c.shown.replace ("?", replacement));
            EXPECT_TRUE (NativeFileNames::isStorable (name.text)) << "what is shown is text itself";
        }
    }
}

TEST (NativeFileNames, TextTheFrameworkReadFromSuchANameIsNotStorable)
{
    // What the framework's listing and file choosers hand over for a folder
    // named "bad\xff\xfe...": the bytes kept as they were in its string.
    const juce::String read (juce::CharPointer_UTF8 ("/samples/bad\xff\xfename/Kick.wav"));
    EXPECT_FALSE (NativeFileNames::isStorable (read));
    EXPECT_TRUE (NativeFileNames::isStorable ("/samples/Caf" + juce::String::charToString ((juce::juce_wchar) 0xe9)));

    // The framework writes those bytes into XML as other characters: the
    // stored path would name another file.
    juce::XmlElement element ("zone");
    element.setAttribute ("url", read);
    EXPECT_TRUE (element.toString().contains ("&#15;&#14;"));
}

TEST (NativeFileNames, AListingHoldsEveryNameAndMakesFilesOnlyOfTextPaths)
{
    kivtest::TempFolder temp;
    namespace rawnames = kivtest::rawnames;
    const rawnames::Cleanup cleanup (temp.folder);
    const auto root = temp.folder;
    ASSERT_TRUE (root.getChildFile ("Kick.WAV").replaceWithText ("k"));
    ASSERT_TRUE (root.getChildFile (".hidden.wav").replaceWithText ("h"));
    ASSERT_TRUE (root.getChildFile ("notes.txt").replaceWithText ("n"));
    ASSERT_TRUE (root.getChildFile ("deep/Tom.wav").create());
    for (const char* raw : { "Snare\xe9.wav", "\x80.wav", "bad\xff\xfename/Clap.wav" })
        ASSERT_TRUE (rawnames::copyTo (root.getChildFile ("Kick.WAV"), root, raw)) << raw;
    // A link back up: a recursive listing enters each folder once.
    std::error_code error;
    std::filesystem::create_directory_symlink (rawnames::below (root, ""), rawnames::below (root, "deep/loop"), error);
    ASSERT_FALSE (error);

    // Each entry: its path relative to root ("?" for U+FFFD), and whether it has a file.
    const auto list = [&root] (int what, bool recursive, const juce::String& wildcards) {
        std::vector<std::pair<juce::String, bool>> found;
        for (const auto& entry : NativeFileNames::listFolder (root, what, recursive, wildcards))
        {
            const auto relative = NativeFileNames::fromNative (entry.path.lexically_relative (rawnames::below (root, "")));
            found.emplace_back (relative.text.replace (replacement, "?"), entry.file != juce::File());
            if (entry.file != juce::File())
            {
                EXPECT_TRUE (entry.file.exists()) << entry.file.getFullPathName();
                EXPECT_TRUE (entry.name.storable);
            }
        }
        std::sort (found.begin(), found.end());
        return found;
    };
    using L = std::vector<std::pair<juce::String, bool>>;
    EXPECT_EQ (list (juce::File::findFiles, false, "*.wav"),
               (L { { ".hidden.wav", true }, { "?.wav", false }, { "Snare?.wav", false } }))
        << "names matched in letter case, as the system holds them; names not text listed without a file";
    EXPECT_EQ (list (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*.wav;*.txt"),
               (L { { "?.wav", false }, { "Snare?.wav", false }, { "notes.txt", true } }));
    EXPECT_EQ (list (juce::File::findDirectories, false, "*"), (L { { "bad??name", false }, { "deep", true } }));
    EXPECT_EQ (list (juce::File::findFiles, true, "*.wav;*.WAV"),
               (L { { ".hidden.wav", true },
                    { "?.wav", false },
                    { "Kick.WAV", true },
                    { "Snare?.wav", false },
                    { "bad??name/Clap.wav", false }, // a text name below a folder whose name is not
                    { "deep/Tom.wav", true } }));

    EXPECT_TRUE (NativeFileNames::listFolder (root.getChildFile ("missing"), juce::File::findFilesAndDirectories).empty());
    EXPECT_EQ (NativeFileNames::findStorableChildFiles (root, juce::File::findFiles, true, "*.wav;*.WAV").size(), 3);
}
