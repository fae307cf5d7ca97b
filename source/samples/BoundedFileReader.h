#pragma once

#include <juce_core/juce_core.h>

/** The one way the program reads a whole file from outside into memory:
    preset and bank files, the settings file, colour schemes, favourites, SFZ
    text, WAV files packed into containers.

    Only a regular file is read (a FIFO, socket or device is refused without
    waiting on it), and only when its size, taken from the opened file, is at
    most the caller's limit; the read never goes past that size, whatever the
    file does meanwhile. The framework's loadFileAsString reads until the file
    says it has ended, which a device never does.

    Threads: any thread.
*/
namespace BoundedFileReader
{
enum class Status
{
    ok,
    missing,        ///< no file of that name (or a folder)
    notRegularFile, ///< a FIFO, socket or device
    tooLarge,       ///< larger than the caller's limit
    unreadable      ///< could not be opened or read to its end
};

/** A short English phrase for a failure, to follow a file's name:
    "is not a regular file", "is too large" ... Empty for ok. */
juce::String describe (Status status);

/** The whole file into bytes (replacing what they held). On failure bytes is empty. */
Status readBytes (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes);

/** The whole file as text, decoded as the framework decodes a file's text
    (UTF-8, or UTF-16 after a byte-order mark). On failure text is empty. */
Status readText (const juce::File& file, juce::int64 maxBytes, juce::String& text);

/** The file's text, or empty text on any failure: for callers to whom an
    unreadable file and an empty one mean the same. */
juce::String readTextOrEmpty (const juce::File& file, juce::int64 maxBytes);
} // namespace BoundedFileReader
