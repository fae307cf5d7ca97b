#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

#include "browser/FavoriteDirectoryComponent.h"
#include "browser/KivBrowserInterfaces.h"
#include "browser/KivFileListComponent.h"
#include "samples/PatientThreadPool.h"
#include "widgets/IKivSampleBrowser.h"
#include "widgets/KivViewport.h"

class KivIconButtonComponent;

/** The path box: shows the current folder's path right-aligned (so a long
    path shows its end); its items are the file-system roots. */
class KivFileBrowserComboBoxComponent : public juce::ComboBox
{
public:
    KivFileBrowserComboBoxComponent();
    void paint (juce::Graphics& g) override;

    juce::Colour textColour;
    bool showText = true;
};

/** The search box: wants the keyboard focus only while the mouse is over it. */
class KivFileBrowserTextEditorFocus : public juce::TextEditor
{
public:
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
};

/** The body of the side browser: favourite tabs, path box, up and refresh
    buttons, search box and the file list. One current folder per mode;
    folders are scanned on a one-thread pool of its own and the list is rebuilt
    on the message thread.

    Scans: each request (changeDirectory, so also every edit of the search
    box) takes the next generation number. A scan whose generation is no
    longer the latest stops where it is, or never starts its work, and stores
    nothing; a rebuild shows only the latest generation's result. So quick
    edits cost one scan, and the rows never show a folder that was left. The
    scan learns everything the rebuild needs (KivScannedEntry): the message
    thread reads no file attribute per entry.

    Thread contract: message thread, except the scan jobs on the scan pool.
*/
class KivFileNavigation : public juce::Component,
                          public juce::ComboBox::Listener,
                          public IKivSelectDirectoryCallback,
                          public IFavoriteDirectoryCallback,
                          public IFileBrowserColourChangedCallback,
                          public juce::AsyncUpdater
{
public:
    static constexpr int presetsMode = 1;
    static constexpr int samplesMode = 0;

    KivFileNavigation (IKivSampleBrowser& editor, IKivLoadFile& loader);
    ~KivFileNavigation() override;

    void resized() override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void handleAsyncUpdate() override;

    void changeDirectory (const juce::File& folder, const juce::File& fileToSelect);
    void refresh();

    // IKivSelectDirectoryCallback
    void selectDirectory (const juce::File& folder) override;
    void goToParentDirectory() override;
    void addFavoriteDirectory (const juce::File& folder) override;
    void loadFile (const juce::File& file) override;
    void openFile (const juce::File& file) override;
    void restartPreview() override;

    // IFavoriteDirectoryCallback
    void selectFavoriteDirectory (juce::File folder) override;
    void deleteFavoriteDirectory (juce::File folder) override;
    void changeFavoriteColour (juce::File folder) override;

    // IFileBrowserColourChangedCallback
    using juce::Component::colourChanged;
    void colourChanged (juce::Colour colour) override;

    /** Rebuilds the current mode's tabs from its favourites file (with the
        changes not yet written). Reading writes nothing. */
    void loadFavorites();
    /** Adds a tab unless the exact path is listed; save adds the folder's line
        to the file unless a line names it. */
    void addFavorite (const juce::String& folder, juce::uint32 colour, bool save);
    /** Edits the current mode's favourites file (see IKivSampleBrowser). */
    void changeFavorites (const IKivSampleBrowser::FavoritesChange& change);

    void setMode (int m) { mode.store (m); }
    int getMode() const { return mode.load(); }
    juce::String getCurrentFolder() const { return mode.load() == presetsMode ? presetsFolder : samplesFolder; }

    /** The scan of one folder as the worker does it (FolderScan::scan, which
        the program list shares). Any thread. */
    static juce::Array<KivScannedEntry> scanFolder (const juce::File& folder, const juce::String& patterns,
                                                    const std::function<bool()>& shouldStop = {});
    /** The file pattern of a mode. */
    static juce::String patternFor (int mode);

    KivFileListComponent& getFileList() { return *fileList; }
    KivViewport& getViewport() { return viewport; }
    KivFileBrowserTextEditorFocus& getSearchBox() { return searchBox; }
    KivFileBrowserComboBoxComponent& getPathBox() { return pathBox; }
    KivIconButtonComponent& getUpButton() { return *upButton; }
    KivIconButtonComponent& getRefreshButton() { return *refreshButton; }
    KivFileBrowserColourDialog& getColourDialog() { return *colourDialog; }
    juce::OwnedArray<FavoriteDirectoryComponent>& getFavorites() { return mode.load() == presetsMode ? presetsFavorites : samplesFavorites; }
    const juce::Array<juce::File>& getRoots() const { return roots; }
    /** True while no scan is queued or running and no rebuild is pending. */
    bool isIdle();

    /** Tests only: runs on the scan thread at each step of a folder's listing
        (once per listed entry, once more before sorting), with the folder,
        before the scan looks whether it has been superseded. Set it while no
        scan runs. */
    std::function<void (const juce::File& folder)> onScanStep;

private:
    class ScanJob;

    std::unique_ptr<KivIconButtonComponent> refreshButton, upButton;
    KivFileBrowserComboBoxComponent pathBox;
    std::unique_ptr<KivFileListComponent> fileList;
    KivFileBrowserTextEditorFocus searchBox;
    std::unique_ptr<KivFileBrowserColourDialog> colourDialog;
    juce::OwnedArray<FavoriteDirectoryComponent> presetsFavorites, samplesFavorites;
    KivViewport viewport;
    juce::Array<juce::File> roots;
    juce::String presetsFolder, samplesFolder;
    std::atomic<int> mode { samplesMode };
    std::atomic<juce::uint32> scanGeneration { 0 }; // written on the message thread
    IKivSampleBrowser& editor;
    IKivLoadFile& loader;
    std::unique_ptr<PatientThreadPool> scanPool;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivFileNavigation)
};
