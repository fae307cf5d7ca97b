#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** One entry of a folder scan with what the scan thread learned about it, so
    that the rebuild on the message thread reads no file attribute: a stat per
    entry there costs milliseconds per thousand files on a local disk, and far
    more on a network share. Any thread (a value). */
struct KivScannedEntry
{
    juce::File file;           // none when the name cannot be stored
    juce::String name;         // the file name with its extension
    bool isFolder = false;
    bool isHidden = false;     // the system's hidden mark
    bool hasExtension = false;
    bool storable = true;      // false: the system's name is not text (see NativeFileNames); name shows it
};

/** A folder's entries as the side browser lists them, and which of them it
    shows. The program list that MIDI program changes and the preset steps
    walk counts the same entries in the same order, so that program n is the
    n-th preset the browser shows: one rule for both, or a folder holding
    the companion files another system leaves ("._Kit.kivsmpl") would number
    its programs differently from the rows the user sees.

    Any thread: functions of their arguments (scan reads the file system).
*/
namespace FolderScan
{
/** The scan of one folder: folders, then matching files (";"-separated
    wildcards, letter case ignored; regular files only, so pipes and devices
    never show), each group in natural order ignoring case (compareNames).
    An entry whose name is not text is listed too, marked as one that cannot
    be stored (see NativeFileNames). Each entry is stat()ed once; nothing is
    opened. Empty when the folder is gone or shouldStop says so (asked once
    per entry and once before sorting). */
juce::Array<KivScannedEntry> scan (const juce::File& folder, const juce::String& patterns,
                                   const std::function<bool()>& shouldStop = {});

/** Whether the browser shows the entry when nothing is searched for: not
    hidden (a name that starts with "." or the system's hidden mark), and a
    file only when its name has an extension. */
bool isShown (const KivScannedEntry& entry);

/** The order of two names of entries of one folder, as scan sorts them:
    negative when a goes before b, 0 when the order does not tell them apart. */
int compareNames (const juce::String& a, const juce::String& b);
} // namespace FolderScan
