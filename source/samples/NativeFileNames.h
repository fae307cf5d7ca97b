#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <vector>

/** File names as the file system holds them, turned into text that a preset
    can store, and back.

    A name on Linux is a string of bytes: nothing makes it UTF-8. Sample packs
    unpacked from other systems carry Latin-1 and other names ("Snare\xe9.wav").
    The framework's text cannot hold such bytes: it reads a name from the
    system as if it were UTF-8, keeps the bytes it cannot decode as they are,
    and every later step reads them differently (the extension of
    "Snare\xe9.wav" reads as "av", an XML attribute writes "\xff" as "&#15;",
    and a name with a stray continuation byte such as "\x80" overruns the
    string it is copied into). So such names never become a juce::String or a
    juce::File here: a listing reads them through std::filesystem, shows them
    with U+FFFD in place of each byte that is not UTF-8, and says that the
    name cannot be stored; nothing that would be stored (a zone's path, a
    favourite) is made from them.

    On Windows names are UTF-16 and every name but one with an unpaired
    surrogate (which no ordinary tool makes) is text; the same rule covers
    that case.

    Folders are listed here too (listFolder), so that no listing reads such
    a name through the framework.

    Any thread: functions of their arguments (listFolder reads the file
    system and returns what it found).
*/
namespace NativeFileNames
{
/** A name or path as text. storable is false when the system's form is not
    valid UTF-8 (UTF-16 on Windows): text then shows it with U+FFFD for
    each undecodable byte (unit) and names no file. */
struct Text
{
    juce::String text;
    bool storable = true;
};

/** The path (or a single name) as text. */
Text fromNative (const std::filesystem::path& path);

/** The system's form of a path held as text. */
std::filesystem::path toNative (const juce::String& path);

/** Whether the text's bytes are well-formed UTF-8 (no overlong form, no
    surrogate, nothing beyond U+10FFFF): what a path read from the system
    through the framework holds when the system's name was not UTF-8. */
bool isStorable (const juce::String& path);

/** Whether the bytes are well-formed UTF-8, as isStorable. */
bool isWellFormedUtf8 (const char* bytes, size_t length);

/** One entry of a folder. */
struct Entry
{
    std::filesystem::path path; ///< the system's form of the whole path
    Text name;                  ///< the entry's own name as text
    bool isFolder = false;
    /** The entry as a file, when its whole path can be stored (its name and
        the folder's path are text); juce::File() otherwise, so no path is
        made from it. */
    juce::File file;
};

/** The entries of the folder, like juce::File::findChildFiles: whatToLookFor
    takes juce::File::findFiles, findDirectories or both, plus
    ignoreHiddenFiles; wildcards is a ";"-separated list matched against the
    shown name, ignoring case where the system's names do. Links are
    followed; a recursive listing enters each folder once however links
    reach it. Entries whose names cannot be stored are listed too, with an
    empty file: a caller that makes paths passes over them, one that tells
    the user shows their names. Order is the system's. An unreadable folder
    gives what could be read (nothing when it cannot be opened). */
std::vector<Entry> listFolder (const juce::File& folder, int whatToLookFor, bool recursive = false,
                               const juce::String& wildcards = "*");

/** The files listFolder finds whose paths can be stored. */
juce::Array<juce::File> findStorableChildFiles (const juce::File& folder, int whatToLookFor, bool recursive = false,
                                                const juce::String& wildcards = "*");

/** A few words shown beside a name that cannot be stored. */
juce::String unstorableNote();

/** A sentence that says what is wrong with such a name and what to do. */
juce::String unstorableExplanation();
} // namespace NativeFileNames
