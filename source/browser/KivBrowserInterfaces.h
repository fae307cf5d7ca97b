#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The side browser's inner interfaces: how its navigation, file list, rows,
    favourite tabs and preview strip talk back to their owners. None of them
    deletes through these.

    Thread contract: message thread.
*/
class IKivLoadFile
{
public:
    /** Commits the file: loads it into the target zone (or opens the preset). */
    virtual void loadFile (const juce::File& file) = 0;
    /** A row became selected: preview in the zone and auto-preview. */
    virtual void openFile (const juce::File& file) = 0;
    virtual void restartPreview() = 0;

protected:
    ~IKivLoadFile() = default;
};

class IPlaySampleCallback
{
public:
    virtual void playSample (double volume) = 0;
    virtual void stopSample() = 0;
    virtual void setLoadToPad (bool on) = 0;
    virtual void copyPad() = 0;
    virtual void pastePad() = 0;

protected:
    ~IPlaySampleCallback() = default;
};

class IStopPreviewCallback
{
public:
    virtual void stopPreview() = 0;

protected:
    ~IStopPreviewCallback() = default;
};

class IKivSelectDirectoryCallback
{
public:
    virtual void selectDirectory (const juce::File& folder) = 0;
    virtual void goToParentDirectory() = 0;
    virtual void addFavoriteDirectory (const juce::File& folder) = 0;
    virtual void loadFile (const juce::File& file) = 0;
    virtual void openFile (const juce::File& file) = 0;
    virtual void restartPreview() = 0;

protected:
    ~IKivSelectDirectoryCallback() = default;
};

class IKivSelectedCallback
{
public:
    /** Double click: open the folder or commit the file. */
    virtual void entrySelected (juce::File file) = 0;
    /** Marks the row of the file selected. */
    virtual void selectEntry (juce::File file) = 0;
    /** Marks the row of an entry whose name cannot be stored (it names no
        file), by its place in the scan; nothing is opened. */
    virtual void selectUnusableEntry (int scanIndex) = 0;
    virtual void addFavorite (juce::File folder) = 0;

protected:
    ~IKivSelectedCallback() = default;
};

class IFavoriteDirectoryCallback
{
public:
    virtual void selectFavoriteDirectory (juce::File folder) = 0;
    virtual void deleteFavoriteDirectory (juce::File folder) = 0;
    virtual void changeFavoriteColour (juce::File folder) = 0;

protected:
    ~IFavoriteDirectoryCallback() = default;
};

class IFileBrowserColourChangedCallback
{
public:
    virtual void colourChanged (juce::Colour colour) = 0;

protected:
    ~IFileBrowserColourChangedCallback() = default;
};
