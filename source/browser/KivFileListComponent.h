#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "browser/KivBrowserInterfaces.h"
#include "samples/FolderScan.h"

class KivIconButtonComponent;
class KivViewport;

/** One 24-pixel row of the file list: a folder (with a star that adds it to
    the favourites) or a file. A drag beyond 3 pixels hands the file's full
    path to the editor's drop targets; the right button offers to show the
    file or its folder in the system's file manager.

    An entry whose name cannot be stored (see NativeFileNames) shows that
    name, as well as it can, with a note that says so (its tooltip says what
    to do); it names no file, so it can be marked but not opened, loaded,
    dragged or added as a favourite.

    Thread contract: message thread.
*/
class KivFileListEntryComponent : public juce::Component,
                                  public juce::SettableTooltipClient
{
public:
    /** isFolder: what the scan found; the row does not ask the file system.
        unusableName: for an entry whose name cannot be stored, that name as
        shown (file is then empty). */
    KivFileListEntryComponent (const juce::File& file, IKivSelectedCallback& owner, int scanIndex, bool isFolder,
                               const juce::String& unusableName = {});
    ~KivFileListEntryComponent() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::File& getFile() const { return file; }
    /** The name the row shows, its note aside. */
    juce::String getName() const { return isUsable() ? file.getFileName() : unusableName; }
    /** What the row draws: the name, and for an entry whose name cannot be stored a note that says so. */
    juce::String getShownText() const;
    /** False for an entry whose name cannot be stored. */
    bool isUsable() const { return unusableName.isEmpty(); }
    int getScanIndex() const { return scanIndex; }
    bool isSelected() const { return selected; }
    bool isFolderRow() const { return isFolder; }
    void setSelected (bool s);
    /** The star of a folder row; null on a file row. */
    KivIconButtonComponent* getStarButton() { return starButton.get(); }

    /** The context menu's items for this row (ids 1 "Open file...", 2 "Open parent folder..."). */
    juce::PopupMenu createMenu() const;
    /** What a chosen context-menu item does. */
    void menuItemChosen (int result);

    /** How files and folders are shown to the user: reveal (true) shows the
        file selected in the file manager, otherwise the folder is opened.
        Tests replace it so no file manager starts. */
    static std::function<void (const juce::File&, bool reveal)>& systemOpener();

private:
    std::unique_ptr<KivIconButtonComponent> starButton; // folder rows only
    const int iconSize = 22;
    juce::File file;
    juce::String unusableName;
    IKivSelectedCallback* owner = nullptr;
    int scanIndex = 0;
    bool selected = false;
    bool hovered = false;
    bool isFolder = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivFileListEntryComponent)
};

/** One row of the list as the rebuild found it: what its component shows,
    should the row come into view. Any thread (a value). */
struct KivFileListRow
{
    juce::File file;
    int scanIndex = 0;  // position of the file in the scan (not in the rows)
    bool isFolder = false;
    juce::String unusableName; // an entry whose name cannot be stored: the name shown (file is empty)
};

/** The rows of the current folder, their selection and keys, and the latest
    folder scan waiting for the next rebuild (under getLock()).

    The list is as tall as all its rows, but a row has its component only
    near the part of the list that its parent (the viewport) shows: a folder
    of 50,000 files would otherwise make, add and later delete 50,000
    components on the message thread at each rebuild, some 20 ms. Components
    are made as rows scroll into view and deleted once they are more than a
    view's height out of it, but never while the mouse button is held on one
    (a click or a drag in progress keeps its row). What a row shows and does
    is its component's, wherever and whenever it is made.

    Thread contract: message thread, except the scan fields, which the scan
    thread writes under getLock(). scanGeneration tells the rebuild which
    request the stored scan answers (see KivFileNavigation).
*/
class KivFileListComponent : public juce::Component,
                             public IKivSelectedCallback
{
public:
    static constexpr int rowHeight = 24;

    explicit KivFileListComponent (IKivSelectDirectoryCallback& owner);
    ~KivFileListComponent() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void moved() override;
    void parentSizeChanged() override;
    void parentHierarchyChanged() override;

    void entrySelected (juce::File file) override;
    void selectEntry (juce::File file) override;
    void selectUnusableEntry (int scanIndex) override;
    void addFavorite (juce::File folder) override;

    void selectIndex (int index);
    void scrollIntoView (int index);

    void setViewport (KivViewport* v) { viewport = v; }
    /** Deletes every row: the list is empty at once (its height is kept until the next setRows). */
    void clearRows();
    /** The rows in list order, replacing any: the list becomes 24 pixels tall
        per row (width and position kept) and the rows in view get their components. */
    void setRows (std::vector<KivFileListRow> newRows);

    int getNumRows() const { return (int) rows.size(); }
    /** The row's file; an empty file out of range. */
    juce::File getRowFile (int index) const;
    /** The row's component, made now if it has none; null out of range. A
        component out of view lasts until the list scrolls, resizes or is rebuilt. */
    KivFileListEntryComponent* getRow (int index);
    int getSelectionIndex() const { return selectionIndex; }
    void setSelectionIndex (int index) { selectionIndex = index; }
    /** The selected row's file; an empty file when nothing is selected. */
    juce::File getSelectedFile() const;

    juce::CriticalSection& getLock() { return lock; }
    juce::File scannedFolder;
    juce::Array<KivScannedEntry> scannedFiles;
    juce::File fileToSelect;
    juce::uint32 scanGeneration = 0;

private:
    /** The rows that the parent shows, as a range of row indexes (empty without a parent). */
    juce::Range<int> rowsInView() const;
    /** Makes the components of the rows in view, deletes those far from it. */
    void updateRowComponents();
    KivFileListEntryComponent& makeRowComponent (int index);
    /** Marks the row (-1 none) and, for a row that names a file, opens it. */
    void markRow (int index);
    /** Shows the row (-1 none) marked and makes it the selection. */
    void setMarked (int index);

    std::vector<KivFileListRow> rows;
    std::map<int, std::unique_ptr<KivFileListEntryComponent>> components; // by row index; also the list's children
    IKivSelectDirectoryCallback* owner = nullptr;
    int selectionIndex = 0;
    int markedIndex = -1; // the row shown selected, by selectEntry
    KivViewport* viewport = nullptr;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivFileListComponent)
};
