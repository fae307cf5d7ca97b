// File names as the system holds them: which ones are text a preset can
// store, how the others are shown, and the way back to the system's form.

#include <gtest/gtest.h>

#include <string>

#include "state/NativeFileNames.h"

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
