/*
 * Converts names between the file system's form and text, and lists folders on top of that
 * conversion. Every UTF-8 decision rests on sequenceLength: the yes/no check and the decoder that
 * puts in replacement characters both step through the bytes with it. A listing decodes each
 * entry's name, combines its storable flag with that of the folder it lies in, and makes a
 * juce::File only where both hold. The functions share no state between calls, and results go back
 * by value.
 */
#include "samples/NativeFileNames.h"

#include <cstring>
#include <set>
#include <string>
#include <system_error>

namespace
{
constexpr const char* replacementCharacter = "\xef\xbf\xbd"; // U+FFFD in UTF-8

/** The length of the well-formed UTF-8 sequence at bytes (1 to 4), or 0 when
    none starts there; `valid` then says how many of its bytes could start
    one (at least one), which are shown as one U+FFFD. Table 3-7 of the
    Unicode standard. */
int sequenceLength (const unsigned char* bytes, size_t available, int& valid)
{
    // Read before available is looked at, so callers must pass at least one byte; both do, as
    // their loops run only while i < length.
    const unsigned char lead = bytes[0];
    valid = 1;
    if (lead < 0x80)
        return 1;

    int length = 0;
    unsigned char low = 0x80, high = 0xbf; // the bounds of the second byte
    // 0xc0 and 0xc1 could only begin overlong forms of ASCII. Like a stray continuation byte or
    // 0xf5 and above, they reach the last branch with valid still 1.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // no overlong form
        else if (lead == 0xed)
            high = 0x9f; // no surrogate
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90; // no overlong form
        else if (lead == 0xf4)
            high = 0x8f; // nothing beyond U+10FFFF
    }
    else
        return 0;

    for (int i = 1; i < length; ++i)
    {
        if ((size_t) i >= available)
            return 0;
        const unsigned char b = bytes[i];
        const bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xbf);
        if (! fits)
            return 0;
        // Counts accepted bytes only, so the one that failed is examined afresh by the caller: e2
        // 82 41 gives valid 2, shown as one U+FFFD, and then the "A" survives.
        valid = i + 1;
    }
    return length;
}

#if ! JUCE_WINDOWS
/** The bytes as text: well-formed sequences as they are, U+FFFD for each
    maximal part of an ill-formed one. */
NativeFileNames::Text decodeUtf8 (const char* bytes, size_t length)
{
    NativeFileNames::Text result;
    if (NativeFileNames::isWellFormedUtf8 (bytes, length))
    {
        result.text = juce::String::fromUTF8 (bytes, (int) length);
        return result;
    }

    std::string shown;
    shown.reserve (length + 8);
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    for (size_t i = 0; i < length;)
    {
        int valid = 1;
        const int n = sequenceLength (p + i, length - i, valid);
        if (n > 0)
        {
            shown.append (bytes + i, (size_t) n);
            i += (size_t) n;
        }
        else
        {
            shown.append (replacementCharacter);
            // valid is at least 1, so the loop advances on bad input too. In "Snare\xe9.wav" the
            // e9 wants a continuation byte but meets ".", so only e9 is replaced and ".wav" stays
            // readable for wildcards.
            i += (size_t) valid;
        }
    }
    result.text = juce::String::fromUTF8 (shown.data(), (int) shown.size());
    // The flag marks the name, not the presence of U+FFFD in the text: a file really named with
    // that character is well-formed, returns early above and stays storable.
    result.storable = false;
    return result;
}
#else
NativeFileNames::Text decodeUtf16 (const std::wstring& units)
{
    NativeFileNames::Text result;
    juce::String text;
    // A single unit needs at most three UTF-8 bytes and a surrogate pair four for its two units;
    // the extra byte is for the terminator.
    text.preallocateBytes (units.size() * 3 + 1);
    for (size_t i = 0; i < units.size(); ++i)
    {
        const auto u = (juce::uint32) (juce::uint16) units[i];
        if (u >= 0xd800 && u <= 0xdbff && i + 1 < units.size()
            && (juce::uint32) (juce::uint16) units[i + 1] >= 0xdc00 && (juce::uint32) (juce::uint16) units[i + 1] <= 0xdfff)
        {
            const auto v = (juce::uint32) (juce::uint16) units[++i];
            // For example, d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
            text += (juce::juce_wchar) (0x10000 + ((u - 0xd800) << 10) + (v - 0xdc00));
        }
        else if (u >= 0xd800 && u <= 0xdfff)
        {
            text += (juce::juce_wchar) 0xfffd;
            result.storable = false;
        }
        else
        {
            text += (juce::juce_wchar) u;
        }
    }
    result.text = text;
    return result;
}
#endif
} // namespace

namespace NativeFileNames
{
bool isWellFormedUtf8 (const char* bytes, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    for (size_t i = 0; i < length;)
    {
        // Names are mostly ASCII: eight bytes at a time while they are.
        juce::uint64 word;
        if (i + sizeof (word) <= length)
        {
            std::memcpy (&word, p + i, sizeof (word));
            // Tests the top bit of all eight bytes at once, so byte order does not matter. If one
            // is set, a single sequence is checked below and the next round tries a whole word
            // again.
            if ((word & 0x8080808080808080ull) == 0)
            {
                i += sizeof (word);
                continue;
            }
        }
        int valid = 1;
        const int n = sequenceLength (p + i, length - i, valid);
        if (n == 0)
            return false;
        i += (size_t) n;
    }
    return true;
}

bool isStorable (const juce::String& path)
{
    const char* bytes = path.toRawUTF8();
    return isWellFormedUtf8 (bytes, std::strlen (bytes));
}

Text fromNative (const std::filesystem::path& path)
{
#if JUCE_WINDOWS
    return decodeUtf16 (path.native());
#else
    const auto& bytes = path.native();
    return decodeUtf8 (bytes.data(), bytes.size());
#endif
}

std::filesystem::path toNative (const juce::String& path)
{
#if JUCE_WINDOWS
    return std::filesystem::path (path.toWideCharPointer());
#else
    return std::filesystem::path (path.toStdString());
#endif
}

std::vector<Entry> listFolder (const juce::File& folder, int whatToLookFor, bool recursive, const juce::String& wildcards)
{
    namespace fs = std::filesystem;
    juce::StringArray patterns;
    patterns.addTokens (wildcards, ";", "\"");
    patterns.trim();
    // "*.wav; *.aif;" leaves two patterns. An empty wildcard string leaves none, and then nothing
    // matches.
    patterns.removeEmptyStrings();
    const bool ignoreCase = ! juce::File::areFileNamesCaseSensitive();
    const auto matches = [&patterns, ignoreCase] (const juce::String& name) {
        for (const auto& pattern : patterns)
            if (pattern == "*" || name.matchesWildcard (pattern, ignoreCase))
                return true;
        return false;
    };

    std::vector<Entry> entries;
    std::set<fs::path> entered; // canonical paths: a link back up is not entered again
    struct Pending
    {
        fs::path path;
        bool storable;
    };
    const juce::String rootText = folder.getFullPathName();
    std::vector<Pending> pending { { toNative (rootText), isStorable (rootText) } };
    while (! pending.empty())
    {
        // Moved out before the pop because the loop below pushes subfolders onto the same vector,
        // which may reallocate.
        const auto here = std::move (pending.back());
        pending.pop_back();
        std::error_code error;
        if (recursive)
        {
            // With a link inside a folder pointing back to it, the canonical path is already in
            // the set, insert reports false and the folder is skipped.
            auto canonical = fs::canonical (here.path, error);
            if (error || ! entered.insert (std::move (canonical)).second)
                continue;
        }

        for (fs::directory_iterator it (here.path, fs::directory_options::skip_permission_denied, error), end;
             ! error && it != end;
             it.increment (error))
        {
            Entry entry;
            entry.path = it->path();
            entry.name = fromNative (entry.path.filename());
            // Kept apart from error, which ends the loop: an entry whose type cannot be read
            // counts as a file and the listing goes on.
            std::error_code typeError;
            entry.isFolder = it->is_directory (typeError);
            // "kick.wav" inside a folder named "Dr\xffums" has a storable name but no storable
            // path, so its file stays empty.
            const bool storable = here.storable && entry.name.storable;
            if (storable)
                entry.file = juce::File (fromNative (entry.path).text);

#if JUCE_WINDOWS
            const bool hidden = storable && entry.file.isHidden();
#else
            const bool hidden = entry.name.text.startsWithChar ('.');
#endif
            // Comes before the push, so the contents of an ignored hidden folder are left out as
            // well.
            if (hidden && (whatToLookFor & juce::File::ignoreHiddenFiles) != 0)
                continue;
            // Pushed before the wildcards are applied, so "*.wav" still descends into "Drums";
            // also before entry is moved from.
            if (recursive && entry.isFolder)
                pending.push_back ({ entry.path, storable });

            const int kind = entry.isFolder ? juce::File::findDirectories : juce::File::findFiles;
            if ((whatToLookFor & kind) != 0 && matches (entry.name.text))
                entries.push_back (std::move (entry));
        }
    }
    return entries;
}

juce::Array<juce::File> findStorableChildFiles (const juce::File& folder, int whatToLookFor, bool recursive,
                                                const juce::String& wildcards)
{
    juce::Array<juce::File> files;
    for (const auto& entry : listFolder (folder, whatToLookFor, recursive, wildcards))
        if (entry.file != juce::File())
            files.add (entry.file);
    return files;
}

juce::String unstorableNote()
{
#if JUCE_WINDOWS
    return "(name is not valid Unicode: cannot be used)";
#else
    return "(name is not UTF-8: cannot be used)";
#endif
}

juce::String unstorableExplanation()
{
#if JUCE_WINDOWS
    // A juce::String, since the + below could not join two plain character pointers.
    const juce::String encoding ("valid Unicode");
#else
    const juce::String encoding ("UTF-8 text");
#endif
    return "This name is not " + encoding + ", so a preset could not store it and would lose the file. "
           "Rename it (or its folder) to use it.";
}
} // namespace NativeFileNames
