/*
 * Turns a folder request into rows in three stages. changeDirectory records the folder and queues
 * a job, the job lists the folder on the pool thread and stores the result in the file list under
 * its lock, and handleAsyncUpdate filters that result by the search text on the message thread.
 * The mode decides which folder, stored property, favourites and file pattern apply, so switching
 * it changes what almost every method here works on. Favourites are kept twice, as tabs and as
 * lines in a file: edits reach the file as functions handed to the editor, and resized() puts the
 * tabs on screen.
 */
#include "browser/KivFileNavigation.h"

#include <vector>

#include "browser/KivFileBrowserTextButton.h"
#include "samples/FolderScan.h"
#include "state/ProgramFileList.h"
#include "widgets/EmbeddedResources.h"
#include "widgets/IKivSampleBrowser.h"
#include "widgets/InfoDialog.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivIconButtonComponent.h"
#include "widgets/KivLookAndFeel.h"

namespace
{
// Falls back to opaque black when there is no look-and-feel instance, so the components can be
// built without one.
juce::Colour schemeColour (int id)
{
    auto* laf = KivLookAndFeel::getInstance();
    return laf != nullptr ? laf->findColour (id) : juce::Colour (0xff000000);
}
} // namespace

//==============================================================================
class KivFileNavigation::ScanJob : public juce::ThreadPoolJob
{
public:
    ScanJob (KivFileNavigation& n, juce::File f, juce::File s, juce::uint32 g)
        : juce::ThreadPoolJob ("folder scan"), navigation (n), folder (std::move (f)), toSelect (std::move (s)), generation (g) {}

    JobStatus runJob() override
    {
        // True once the pool asks the job to stop or a later request has raised the generation.
        // Neither is undone, so a job that sees true once sees it at each later check.
        const auto superseded = [this] { return shouldExit() || navigation.scanGeneration.load() != generation; };
        if (superseded())
            return jobHasFinished;
        // The listing asks this callback as it goes and is cut short when it returns true, which
        // can leave entries incomplete.
        auto entries = scanFolder (folder, patternFor (navigation.mode.load()), [this, &superseded] {
            if (navigation.onScanStep)
                navigation.onScanStep (folder);
            return superseded();
        });
        {
            auto& list = *navigation.fileList;
            const juce::ScopedLock sl (list.getLock());
            // Asked again once the lock is held: a cut-short listing must not be stored, and a
            // request may have arrived while the job waited for the lock.
            if (superseded())
                return jobHasFinished;
            list.scannedFolder = folder;
            // Swapped, not copied, to keep the lock short. The previous array ends up in entries,
            // which is freed after the lock is released.
            list.scannedFiles.swapWith (entries);
            list.fileToSelect = toSelect;
            list.scanGeneration = generation;
        }
        // Called after the result is stored, so the rebuild finds it. Several triggers before the
        // message thread gets round to it lead to one rebuild.
        navigation.triggerAsyncUpdate();
        return jobHasFinished;
    }

private:
    KivFileNavigation& navigation;
    juce::File folder, toSelect;
    const juce::uint32 generation;
};

// Any value other than presetsMode gets the pattern for samples.
juce::String KivFileNavigation::patternFor (int m)
{
    return m == presetsMode ? filePatterns[3] : filePatterns[0];
}

juce::Array<KivScannedEntry> KivFileNavigation::scanFolder (const juce::File& folder, const juce::String& patterns,
                                                            const std::function<bool()>& shouldStop)
{
    return FolderScan::scan (folder, patterns, shouldStop);
}

//==============================================================================
KivFileBrowserComboBoxComponent::KivFileBrowserComboBoxComponent()
{
    textColour = schemeColour (KivColourIds::textColourId);
    setEditableText (false);
    setWantsKeyboardFocus (false);
    // paint() draws the text itself with textColour; the box's own label would otherwise draw it a
    // second time, aligned its own way.
    setColour (juce::ComboBox::textColourId, juce::Colours::transparentBlack);
    setColour (0x1000205, juce::Colours::transparentBlack);
}

void KivFileBrowserComboBoxComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (KivGraphicHelper::getControlBackgroundColour());
    g.setColour (textColour);
    g.setFont (KivGraphicHelper::getFont (13.0f, juce::Font::plain, KivGraphicHelper::defaultTypefaceName));
    // The text area starts 2000 pixels left of the box and the scale is held at 1, so a long path
    // runs out at the left instead of being squeezed or shortened. At a height of 26 the text ends
    // 17 pixels before the right edge, clear of the arrow, which starts 13 pixels before it.
    if (showText)
        g.drawFittedText (getText(), -2000, 0, w + 2000 - (int) ((float) h * 0.6666667f), h,
                          juce::Justification::centredRight, 1, 1.0f);
    juce::Path arrow;
    arrow.addTriangle ((float) w - (float) h / 2.0f, (float) h / 3.0f, (float) w - (float) h / 6.0f, (float) h / 3.0f,
                       (float) w - (float) h / 3.0f, 2.0f * (float) h / 3.0f);
    g.fillPath (arrow);
}

void KivFileBrowserTextEditorFocus::mouseEnter (const juce::MouseEvent& e)
{
    setWantsKeyboardFocus (true);
    juce::TextEditor::mouseEnter (e);
}

void KivFileBrowserTextEditorFocus::mouseExit (const juce::MouseEvent& e)
{
    setWantsKeyboardFocus (false);
    juce::TextEditor::mouseExit (e);
}

//==============================================================================
KivFileNavigation::KivFileNavigation (IKivSampleBrowser& e, IKivLoadFile& l) : editor (e), loader (l)
{
    colourDialog = std::make_unique<KivFileBrowserColourDialog> (this);
    scanPool = std::make_unique<PatientThreadPool>();

    const auto text = schemeColour (KivColourIds::textColourId);
    const auto on = KivFileBrowserTextButton::darkened (text, 0.71428573f);
    upButton = std::make_unique<KivIconButtonComponent> (EmbeddedResources::getSvgText (EmbeddedResources::upArrowIcon), on, text, true);
    refreshButton = std::make_unique<KivIconButtonComponent> (EmbeddedResources::getSvgText (EmbeddedResources::refreshIcon), on, text, true);
    for (auto* b : { upButton.get(), refreshButton.get() })
    {
        b->setButtonColour (KivGraphicHelper::getControlBackgroundColour());
        addAndMakeVisible (*b);
    }
    upButton->onClick = [this] {
        if (upButton->getToggleState())
            goToParentDirectory();
    };
    refreshButton->onClick = [this] {
        if (refreshButton->getToggleState())
            refresh();
    };

    searchBox.setTextToShowWhenEmpty ("Search...", text.withAlpha ((juce::uint8) 0x80));
    searchBox.setColour (juce::TextEditor::textColourId, text);
    searchBox.setColour (juce::TextEditor::backgroundColourId, KivGraphicHelper::getControlBackgroundColour());
    searchBox.setFont (KivGraphicHelper::getFont (13.0f, juce::Font::plain, KivGraphicHelper::defaultTypefaceName));
    searchBox.setWantsKeyboardFocus (false);
    // The text is not passed along: the current folder is scanned again and handleAsyncUpdate
    // reads the box when it builds the rows.
    searchBox.onTextChange = [this] { refresh(); };
    addAndMakeVisible (searchBox);

    juce::File::findFileSystemRoots (roots);
    // Ids are the index plus one because a combo box uses id 0 for "nothing selected". A root with
    // an empty path is left out but the others keep their index: roots[2] has id 3 either way.
    for (int i = 0; i < roots.size(); ++i)
        if (roots[i].getFullPathName().isNotEmpty())
            pathBox.addItem (roots[i].getFullPathName(), i + 1);
    pathBox.addListener (this);
    // Sent asynchronously, so comboBoxChanged runs after the constructor, when the file list
    // exists. If changeDirectory has meanwhile shown a path that is not a root, the selected id is
    // 0 and the late call does nothing.
    pathBox.setSelectedId (1, juce::sendNotificationAsync);
    addAndMakeVisible (pathBox);

    fileList = std::make_unique<KivFileListComponent> (*this);
    // false: the viewport does not own the list, fileList does.
    viewport.setViewedComponent (fileList.get(), false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (16);
    fileList->setViewport (&viewport);
    addAndMakeVisible (viewport);

    // No user music folder on Linux: the home folder stands in.
    auto fallback = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    if (fallback.getFullPathName().isEmpty() || ! fallback.isDirectory())
        fallback = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    auto stored = [&] (const char* key) {
        const auto value = editor.getProperty (key);
        // The absolute-path test comes first because juce::File expects an absolute path.
        if (value.isNotEmpty() && juce::File::isAbsolutePath (value) && juce::File (value).exists())
            return value;
        return fallback.getFullPathName();
    };
    presetsFolder = stored ("currentkitspath");
    samplesFolder = stored ("currentsamplespath");
    mode = samplesMode;
}

KivFileNavigation::~KivFileNavigation()
{
    // The pool goes first: a running scan stops and nothing writes the list afterwards.
    scanPool.reset();
    // Final only because the pool is gone: a job still running could trigger another update.
    cancelPendingUpdate();
    pathBox.removeListener (this);
    viewport.setViewedComponent (nullptr, false);
    presetsFavorites.clear();
    samplesFavorites.clear();
}

bool KivFileNavigation::isIdle()
{
    // The order matters. A job triggers the update before it leaves the pool, so a scan that ends
    // between the two tests is still seen as a pending update; the other way round it could be
    // missed.
    return scanPool->getNumJobs() == 0 && ! isUpdatePending();
}

// Shows a folder in the current mode and remembers it for the next start. An empty path or
// something that is not a folder is refused before anything changes. An empty fileToSelect means
// no row is looked for after the rebuild.
void KivFileNavigation::changeDirectory (const juce::File& folder, const juce::File& fileToSelect)
{
    const auto path = folder.getFullPathName();
    if (path.isEmpty() || ! folder.isDirectory())
        return;
    const bool presets = mode.load() == presetsMode;
    editor.setProperty (presets ? "currentkitspath" : "currentsamplespath", path);
    (presets ? presetsFolder : samplesFolder) = path;

    // No notification, or comboBoxChanged would request the same folder again when it is a root.
    pathBox.setText (path, juce::dontSendNotification);
    fileList->clearRows();
    // Earlier scans, queued or running, are superseded: they store nothing.
    const auto generation = scanGeneration.load() + 1;
    // A plain load and store is enough, as the message thread is the only writer. It must come
    // before addJob: a job that started earlier would find a different generation and give up.
    scanGeneration.store (generation);
    scanPool->addJob (new ScanJob (*this, folder, fileToSelect, generation), true);
}

void KivFileNavigation::refresh()
{
    const juce::File current (getCurrentFolder());
    if (getCurrentFolder().isNotEmpty() && current.exists())
        changeDirectory (current, {});
}

// Item id 1 is roots[0]. With no item selected the id is 0 and the index -1, which the range test
// drops.
void KivFileNavigation::comboBoxChanged (juce::ComboBox*)
{
    const int index = pathBox.getSelectedId() - 1;
    if (index >= 0 && index < roots.size())
        changeDirectory (roots[index], {});
}

void KivFileNavigation::handleAsyncUpdate()
{
    auto& list = *fileList;
    // Held for the whole rebuild, since the loop below keeps references into scannedFiles that a
    // scan thread could otherwise swap away.
    const juce::ScopedLock sl (list.getLock());
    // A newer request has emptied the list already; its own scan rebuilds it.
    if (list.scanGeneration != scanGeneration.load())
        return;

    // One look at the folder, none per entry: a folder removed since its scan lists nothing.
    if (list.scannedFolder != juce::File() && ! list.scannedFolder.isDirectory())
        list.scannedFiles.clear();

    const auto text = searchBox.getText();
    list.clearRows();
    list.setSelectionIndex (list.scannedFiles.isEmpty() ? -1 : 0);

    juce::StringArray tokens;
    // One comma makes commas the only separators, so that a term can contain spaces: "kick,snare
    // drum" gives "kick" and "snare drum", while "kick snare" gives two terms.
    if (text.containsChar (','))
        tokens = juce::StringArray::fromTokens (text, ",", "");
    else
        tokens = juce::StringArray::fromTokens (text, " ", "");
    tokens.removeEmptyStrings (true);
    const bool showAll = text.isEmpty();

    // Rows are only noted here; the list makes components for those in view.
    std::vector<KivFileListRow> rows;
    rows.reserve ((size_t) list.scannedFiles.size());
    for (int j = 0; j < list.scannedFiles.size(); ++j)
    {
        const auto& entry = list.scannedFiles.getReference (j);
        if (! FolderScan::isShown (entry))
            continue;
        bool matches = showAll;
        // One matching term is enough, in any letter case. Folders are filtered like files.
        for (int t = 0; t < tokens.size() && ! matches; ++t)
            matches = entry.name.containsIgnoreCase (tokens[t]);
        if (! matches)
            continue;
        // j counts scan entries, not rows: if only entries 1 and 3 match, rows 0 and 1 carry 1 and
        // 3. The name is passed only for an entry that cannot be stored, as a non-empty one marks
        // the row unusable.
        rows.push_back ({ entry.file, j, entry.isFolder, entry.storable ? juce::String() : entry.name });
    }
    list.setRows (std::move (rows));

    // Needs the new rows, so it follows setRows. A file that the search text filtered out is not
    // found and nothing is selected for it.
    if (list.fileToSelect != juce::File())
    {
        const auto wanted = list.fileToSelect.getFullPathName();
        for (int i = 0; i < list.getNumRows(); ++i)
            if (list.getRowFile (i).getFullPathName() == wanted)
            {
                list.selectEntry (list.getRowFile (i));
                list.scrollIntoView (i);
                break;
            }
    }
}

//==============================================================================
void KivFileNavigation::selectDirectory (const juce::File& folder)
{
    changeDirectory (folder, {});
}

void KivFileNavigation::goToParentDirectory()
{
    const auto parent = juce::File (getCurrentFolder()).getParentDirectory();
    if (parent.getFullPathName().isNotEmpty() && parent.exists())
        changeDirectory (parent, {});
}

void KivFileNavigation::addFavoriteDirectory (const juce::File& folder)
{
    // The file holds one folder per line: a name with a line break would come
    // back as fragments at every later change.
    if (! FavoriteLine::canHold (folder.getFullPathName()))
    {
        // Each line-break character becomes a space, so the name stays on one line in the message.
        InfoDialog::showInEditorOf (this, "The folder \"" + folder.getFullPathName().replaceCharacters ("\r\n", "  ")
                                              + "\" cannot be a favourite: its name holds a line break");
        return;
    }
    // addFavorite only creates the tab; resized() then places it and makes it visible.
    addFavorite (folder.getFullPathName(), FavoriteDirectoryComponent::randomLightColour(), true);
    resized();
}

void KivFileNavigation::loadFile (const juce::File& file) { loader.loadFile (file); }
void KivFileNavigation::openFile (const juce::File& file) { loader.openFile (file); }
void KivFileNavigation::restartPreview() { loader.restartPreview(); }

//==============================================================================
void KivFileNavigation::loadFavorites()
{
    auto& list = getFavorites();
    for (auto* tab : list)
        removeChildComponent (tab);
    list.clear();

    // Lines of folders missing now (an unmounted drive) stay in the file:
    // every change edits the file's lines, never writes the tabs alone.
    const auto lines = mode.load() == presetsMode ? editor.loadKitFavorites() : editor.loadSampleFavorites();
    for (const auto& line : lines)
    {
        if (line.isEmpty())
            continue;
        const auto parsed = FavoriteLine::parse (line);
        // save is false below because the line has just come from the file.
        if (parsed.path.isNotEmpty() && juce::File::isAbsolutePath (parsed.path) && juce::File (parsed.path).exists())
            addFavorite (parsed.path, parsed.colour, false);
    }
    resized();
}

void KivFileNavigation::addFavorite (const juce::String& folder, juce::uint32 colour, bool save)
{
    auto& list = getFavorites();
    bool listed = false;
    for (auto* tab : list)
        listed = listed || tab->getFolder() == folder;
    if (! listed)
        list.add (new FavoriteDirectoryComponent (folder, this, colour));
    // Added again even when a tab shows it: another instance may have removed it.
    if (save)
    {
        // Captured by value, so the change does not depend on this call's variables whenever the
        // editor runs it.
        const FavoriteLine line { colour, folder };
        changeFavorites ([line] (juce::StringArray& lines) { FavoriteLine::add (lines, line); });
    }
}

void KivFileNavigation::changeFavorites (const IKivSampleBrowser::FavoritesChange& change)
{
    if (mode.load() == presetsMode)
        editor.changeKitFavorites (change);
    else
        editor.changeSampleFavorites (change);
}

void KivFileNavigation::selectFavoriteDirectory (juce::File folder)
{
    changeDirectory (folder, {});
}

void KivFileNavigation::deleteFavoriteDirectory (juce::File folder)
{
    const auto path = folder.getFullPathName();
    auto& list = getFavorites();
    for (int i = 0; i < list.size(); ++i)
        if (list[i]->getFolder() == path)
        {
            removeChildComponent (list[i]);
            // Deletes the tab, so a tab that asked for its own removal must not touch its members
            // after this call. The loop can stop here because addFavorite lists a path once.
            list.remove (i);
            break;
        }
    changeFavorites ([path] (juce::StringArray& lines) { FavoriteLine::remove (lines, path); });
    resized();
}

void KivFileNavigation::changeFavoriteColour (juce::File folder)
{
    // Makes the folder current first, because colourChanged recolours the tab of the current
    // folder and is not told which tab opened the dialog.
    changeDirectory (folder, {});
    colourDialog->setBounds (0, searchBox.getBottom(), getWidth(), getWidth());
    colourDialog->setVisible (true);
    addAndMakeVisible (*colourDialog);
    colourDialog->toFront (false);
}

void KivFileNavigation::colourChanged (juce::Colour colour)
{
    const auto current = getCurrentFolder();
    const auto argb = colour.getARGB();
    for (auto* tab : getFavorites())
        if (tab->getFolder() == current)
            tab->setColour (argb);
    changeFavorites ([current, argb] (juce::StringArray& lines) { FavoriteLine::recolour (lines, current, argb); });
    repaint();
}

//==============================================================================
void KivFileNavigation::resized()
{
    const int w = getWidth(), h = getHeight();
    // Tabs of both modes are taken out and only the current mode's are put back below. setMode
    // alone changes nothing on screen; a layout has to follow it.
    for (auto* list : { &presetsFavorites, &samplesFavorites })
        for (auto* tab : *list)
            removeChildComponent (tab);

    int x = 1, y = 1;
    auto& tabs = getFavorites();
    for (auto* tab : tabs)
    {
        // Starts a new row when the tab would pass the right edge. With a width of 200 and tabs of
        // 80, two fit at x 1 and 82, and the third would end at 242, so it goes to x 1, y 22. A
        // tab wider than the whole row stays where it is if it is the first, which avoids an empty
        // row.
        if (x + tab->getWidth() - 1 > w && x > 1)
        {
            x = 1;
            y += 21;
        }
        tab->setBounds (x, y, tab->getWidth(), 20);
        x += tab->getWidth() + 1;
        addAndMakeVisible (tab);
    }
    // One row of tabs gives 1 + 26 = 27, the same as no tabs, so the first favourite does not move
    // the controls; a second row gives 48.
    const int top = tabs.isEmpty() ? 27 : y + 26;

    pathBox.setBounds (2, top, w - 4, 26);
    upButton->setBounds (2, pathBox.getBottom() + 4, 26, 26);
    refreshButton->setBounds (upButton->getRight() + 2, upButton->getY(), 26, 26);
    searchBox.setBounds (refreshButton->getRight() + 2, upButton->getY(), w - refreshButton->getRight() - 4, 26);
    const int preview = mode.load() == samplesMode ? 40 : 0;
    // Samples mode leaves 40 more pixels free at the bottom. With one tab row and a height of 400
    // the view runs from 91 to 352. The lower bound of 0 covers a component too short for its
    // controls.
    viewport.setBounds (2, upButton->getBottom() + 8, w - 2, juce::jmax (0, h - upButton->getBottom() - 16 - preview));
    // Only the width follows the layout; the height comes from the number of rows and is set by
    // setRows.
    fileList->setSize (w - 2, fileList->getHeight());
    // The tabs added above went in front of the other children, so an open dialog has to be raised
    // again.
    if (colourDialog->isVisible())
        colourDialog->toFront (false);
}
