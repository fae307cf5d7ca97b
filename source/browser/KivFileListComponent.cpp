/*
 * Shows a folder's entries as a list that keeps components only for rows in or near the view. The
 * row data stays in rows, while components maps a row's index to its component, and
 * updateRowComponents() makes and deletes these as the list moves or changes size. A click goes
 * from the row to the list, which marks the row and passes the file to its own owner; the keys
 * reach the same code through markRow(). markedIndex is the row painted as selected, and
 * selectionIndex is where the keys move from.
 */
#include "browser/KivFileListComponent.h"

#include <vector>

#include "samples/NativeFileNames.h"
#include "state/SafeXml.h"
#include "widgets/EmbeddedResources.h"
#include "widgets/KivColourIds.h"
#include "widgets/KivGraphicHelper.h"
#include "widgets/KivIconButtonComponent.h"
#include "widgets/KivLookAndFeel.h"
#include "widgets/KivViewport.h"

namespace
{
juce::Colour schemeColour (int id)
{
    // Opaque black stands in while there is no look-and-feel instance.
    auto* laf = KivLookAndFeel::getInstance();
    return laf != nullptr ? laf->findColour (id) : juce::Colour (0xff000000);
}

std::unique_ptr<KivIconButtonComponent> makeIcon (EmbeddedResources::Item item)
{
    const auto text = schemeColour (KivColourIds::textColourId);
    return std::make_unique<KivIconButtonComponent> (EmbeddedResources::getSvgText (item), text, text, false);
}

/** The folder and document icons, parsed once per colour and shared by every
    row: a folder of 10,000 files would otherwise parse 10,000 SVG documents
    on the message thread. Message thread. */
const juce::Drawable* sharedIcon (EmbeddedResources::Item item, juce::Colour colour)
{
    struct Entry { EmbeddedResources::Item item; juce::Colour colour; std::unique_ptr<juce::Drawable> drawable; };
    static std::vector<Entry> cache;
    for (auto& e : cache)
        if (e.item == item && e.colour == colour)
            return e.drawable.get();
    std::unique_ptr<juce::Drawable> drawable;
    if (auto svg = SafeXml::parse (EmbeddedResources::getSvgText (item)))
        drawable = juce::Drawable::createFromSVG (*svg);
    // A failed parse isn't cached, so the next paint tries it again.
    if (drawable == nullptr)
        return nullptr;
    // Recolours the drawable itself, which is why the cache needs one per colour and not one per
    // icon.
    drawable->replaceColour (juce::Colour (0xff000000), colour);
    // At 17 entries the oldest goes before the new one is added. Growth of the vector leaves
    // returned pointers valid, as the drawables live on the heap, but this erase doesn't: callers
    // must use the pointer at once, as paint() does.
    if (cache.size() > 16) // scheme changes: keep only recent colours
        cache.erase (cache.begin());
    cache.push_back ({ item, colour, std::move (drawable) });
    return cache.back().drawable.get();
}
} // namespace

//==============================================================================
std::function<void (const juce::File&, bool)>& KivFileListEntryComponent::systemOpener()
{
    // Handed out by reference, so assigning to it changes how all rows open files.
    static std::function<void (const juce::File&, bool)> opener = [] (const juce::File& f, bool reveal) {
        if (reveal)
            f.revealToUser();
        else
            f.startAsProcess();
    };
    return opener;
}

KivFileListEntryComponent::KivFileListEntryComponent (const juce::File& f, IKivSelectedCallback& o, int index, bool folder,
                                                      const juce::String& unusable)
    : file (f), unusableName (unusable), owner (&o), scanIndex (index), isFolder (folder)
{
    // A row whose name cannot be stored gets the tooltip and no star, even for a folder, since
    // there is no path to keep as a favourite.
    if (! isUsable())
        setTooltip (NativeFileNames::unstorableExplanation());
    else if (isFolder)
    {
        starButton = makeIcon (EmbeddedResources::starIcon);
        starButton->onClick = [this] { owner->addFavorite (file); };
        addAndMakeVisible (*starButton);
    }
}

KivFileListEntryComponent::~KivFileListEntryComponent() = default;

void KivFileListEntryComponent::setSelected (bool s)
{
    if (selected != s)
    {
        selected = s;
        repaint();
    }
}

void KivFileListEntryComponent::resized()
{
    const int a = iconSize;
    if (starButton != nullptr)
        starButton->setBounds (getWidth() - 2 * a, 0, a, a);
}

juce::String KivFileListEntryComponent::getShownText() const
{
    return isUsable() ? file.getFileName() : unusableName + " " + NativeFileNames::unstorableNote();
}

void KivFileListEntryComponent::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void KivFileListEntryComponent::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

juce::PopupMenu KivFileListEntryComponent::createMenu() const
{
    juce::PopupMenu menu;
    // Asks the disk as the menu is built, not the isFolder given at construction.
    if (! file.isDirectory())
        menu.addItem (1, "Open file...");
    menu.addItem (2, "Open parent folder...");
    return menu;
}

void KivFileListEntryComponent::menuItemChosen (int result)
{
    // Item 1 shows the file in the system's file manager and doesn't start it. Item 2 opens the
    // folder around a file, but for a folder row it opens that folder itself.
    if (result == 1)
        systemOpener() (file, true);
    else if (result == 2)
        systemOpener() (file.isDirectory() ? file : file.getParentDirectory(), false);
}

void KivFileListEntryComponent::mouseDown (const juce::MouseEvent& e)
{
    if (! isUsable())
    {
        owner->selectUnusableEntry (scanIndex);
        return;
    }
    // Reaches the list owner's openFile() before returning. The row is still used below for a
    // right click, so that call must not replace the rows.
    owner->selectEntry (file);
    if (e.mods.isRightButtonDown())
    {
        // Scrolling or a new folder can delete this row while its menu is open.
        juce::Component::SafePointer<KivFileListEntryComponent> safe (this);
        createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                                    [safe] (int result) {
                                        if (safe != nullptr)
                                            safe->menuItemChosen (result);
                                    });
    }
}

void KivFileListEntryComponent::mouseDrag (const juce::MouseEvent& e)
{
    const auto offset = e.getOffsetFromDragStart();
    // The pointer must move more than 3 pixels along one axis: (4, 0) starts a drag, (3, 3)
    // doesn't.
    if (std::abs (offset.x) <= 3 && std::abs (offset.y) <= 3)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    // Only files that exist can be dragged, so folders and unusable rows stop here. mouseDrag()
    // keeps being called during a drag, and the last test prevents a second start.
    if (container == nullptr || file.getFullPathName().isEmpty() || ! file.existsAsFile() || container->isDragAndDropActive())
        return;
    container->startDragging (juce::var (file.getFullPathName()), this, juce::ScaledImage(), false);
}

void KivFileListEntryComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    if (isUsable())
        owner->entrySelected (file);
}

void KivFileListEntryComponent::paint (juce::Graphics& g)
{
    const int a = iconSize;
    // Selection overrides the rest; otherwise hover and stripe add up, so a hovered even row gets
    // 0.15. Stripes follow the scan index and not the position in the list.
    float p = selected ? 0.17f : (hovered ? 0.1f : 0.0f) + ((scanIndex % 2) == 0 ? 0.05f : 0.0f);
    const auto text = findColour (KivColourIds::textColourId);
    g.fillAll (findColour (KivColourIds::backgroundColourId).interpolatedWith (text, p));
    if (auto* icon = sharedIcon (isFolder ? EmbeddedResources::folderIcon : EmbeddedResources::documentIcon, text))
        icon->drawWithin (g, juce::Rectangle<float> (0.0f, 0.0f, (float) a, (float) a), juce::RectanglePlacement::centred, 1.0f);
    g.setColour (text);
    g.setFont (KivGraphicHelper::getFont (13.0f, juce::Font::plain, KivGraphicHelper::defaultTypefaceName));
    // A usable folder's name gets less width because of its star button. Other names start at a +
    // 3 and end one pixel before the right edge.
    const int width = isFolder && isUsable() ? getWidth() - 3 * a : getWidth() - a - 4;
    g.drawFittedText (getShownText(), a + 3, 0, width, getHeight(), juce::Justification::centredLeft, 1, 0.5f);
}

//==============================================================================
KivFileListComponent::KivFileListComponent (IKivSelectDirectoryCallback& o) : owner (&o)
{
    setWantsKeyboardFocus (true);
}

KivFileListComponent::~KivFileListComponent()
{
    clearRows();
}

void KivFileListComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (KivColourIds::backgroundColourId));
}

void KivFileListComponent::clearRows()
{
    components.clear(); // each component leaves the list as it is deleted
    rows.clear();
    // selectionIndex is left alone, so after a change of rows it can point past the last one.
    // keyPressed() allows for that.
    markedIndex = -1;
}

void KivFileListComponent::setRows (std::vector<KivFileListRow> newRows)
{
    // Components go first, as their indices refer to the old rows.
    clearRows();
    rows = std::move (newRows);
    setSize (getWidth(), rowHeight * getNumRows());
    // setSize() calls resized() only when the size changes, so a folder with as many rows as the
    // last one depends on this call.
    updateRowComponents();
}

juce::File KivFileListComponent::getRowFile (int index) const
{
    return juce::isPositiveAndBelow (index, getNumRows()) ? rows[(size_t) index].file : juce::File();
}

KivFileListEntryComponent* KivFileListComponent::getRow (int index)
{
    // A row made here outside the kept range is deleted by the next updateRowComponents(), so the
    // pointer is for immediate use.
    return juce::isPositiveAndBelow (index, getNumRows()) ? &makeRowComponent (index) : nullptr;
}

// The index must be valid, as rows is read unchecked. The lookup adds an empty slot for a new
// index, which is filled below.
KivFileListEntryComponent& KivFileListComponent::makeRowComponent (int index)
{
    auto& slot = components[index];
    if (slot == nullptr)
    {
        const auto& row = rows[(size_t) index];
        slot = std::make_unique<KivFileListEntryComponent> (row.file, *this, row.scanIndex, row.isFolder, row.unusableName);
        // Marked and placed before it joins the list: the list repaints its area once.
        slot->setSelected (index == markedIndex);
        slot->setBounds (0, rowHeight * index, getWidth(), rowHeight);
        addAndMakeVisible (*slot);
    }
    return *slot;
}

juce::Range<int> KivFileListComponent::rowsInView() const
{
    auto* parent = getParentComponent();
    if (parent == nullptr || rows.empty())
        return {};
    // The parent's visible area in the list's own coordinates, cut to the list.
    const auto area = getLocalArea (parent, parent->getLocalBounds()).getIntersection (getLocalBounds());
    if (area.isEmpty())
        return {};
    // Rounds the start down and the end up, so rows partly in view count. With a rowHeight of 20,
    // an area from 50 to 130 gives 2 and 149 / 20 = 7, so rows 2 to 6.
    const int first = juce::jlimit (0, getNumRows(), area.getY() / rowHeight);
    const int end = juce::jlimit (first, getNumRows(), (area.getBottom() + rowHeight - 1) / rowHeight);
    return { first, end };
}

void KivFileListComponent::updateRowComponents()
{
    const auto shown = rowsInView();
    // A view's height of rows either side stays made: scrolling back and
    // forth by a little makes and deletes nothing.
    const int margin = juce::jmax (1, shown.getLength());
    // For rows 20 to 29 in view the margin is 10 and rows 10 to 39 are kept. Margin rows are only
    // spared from deletion, not made ahead.
    const juce::Range<int> kept (shown.getStart() - margin, shown.getEnd() + margin);
    std::vector<int> far;
    // Indices are collected first because erasing inside the loop would invalidate its iterator. A
    // row with a mouse button held on it or its star stays, so its click or drag can finish.
    for (const auto& [index, component] : components)
        if (! kept.contains (index) && ! component->isMouseButtonDown (true))
            far.push_back (index);
    for (const int index : far)
        components.erase (index);
    for (int i = shown.getStart(); i < shown.getEnd(); ++i)
        makeRowComponent (i);
}

juce::File KivFileListComponent::getSelectedFile() const
{
    return getRowFile (selectionIndex);
}

void KivFileListComponent::entrySelected (juce::File file)
{
    if (file.isDirectory())
        owner->selectDirectory (file);
    else
        owner->loadFile (file);
}

void KivFileListComponent::setMarked (int index)
{
    // Any index outside the list means no marked row. Rows without a component take their mark
    // from markedIndex when they are made.
    markedIndex = juce::isPositiveAndBelow (index, getNumRows()) ? index : -1;
    selectionIndex = markedIndex;
    for (const auto& [i, component] : components)
        component->setSelected (i == markedIndex);
}

void KivFileListComponent::selectEntry (juce::File file)
{
    int found = -1;
    // Unusable rows are skipped because they name no file to compare. If nothing matches, the mark
    // is cleared but the file is still opened.
    for (int i = 0; i < getNumRows() && found < 0; ++i)
        if (rows[(size_t) i].unusableName.isEmpty() && rows[(size_t) i].file == file)
            found = i;
    setMarked (found);
    owner->openFile (file);
}

void KivFileListComponent::selectUnusableEntry (int scanIndex)
{
    // The scan index is a place in the folder scan, not a position in rows, so it has to be
    // searched for.
    for (int i = 0; i < getNumRows(); ++i)
        if (rows[(size_t) i].scanIndex == scanIndex)
            setMarked (i);
}

void KivFileListComponent::markRow (int index)
{
    // An index outside the list would reach the owner as an empty File, so callers clamp it first.
    if (juce::isPositiveAndBelow (index, getNumRows()) && rows[(size_t) index].unusableName.isNotEmpty())
        setMarked (index);
    else
        selectEntry (getRowFile (index));
}

void KivFileListComponent::addFavorite (juce::File folder)
{
    owner->addFavoriteDirectory (folder);
}

void KivFileListComponent::selectIndex (int index)
{
    if (rows.empty())
    {
        selectionIndex = -1;
        return;
    }
    index = juce::jlimit (0, getNumRows() - 1, index);
    markRow (index);
    // markRow() searches by file and could settle on an earlier equal row, so the requested
    // position is set again for the keys.
    selectionIndex = index;
    scrollIntoView (index);
}

void KivFileListComponent::scrollIntoView (int index)
{
    if (viewport == nullptr || ! juce::isPositiveAndBelow (index, getNumRows()))
        return;
    // Moves the view as little as possible: a row above it lands at the top, one below at the
    // bottom. With rowHeight 20 and a view of 100 at position 0, row 7 ends at 160 and the view
    // moves to 60.
    const int top = rowHeight * index, bottom = top + rowHeight;
    const int visibleTop = viewport->getViewPositionY();
    const int visibleHeight = viewport->getViewHeight();
    if (top < visibleTop)
        viewport->setViewPosition (viewport->getViewPositionX(), top);
    else if (bottom > visibleTop + visibleHeight)
        viewport->setViewPosition (viewport->getViewPositionX(), bottom - visibleHeight);
}

void KivFileListComponent::resized()
{
    for (const auto& [index, component] : components)
        component->setBounds (component->getX(), component->getY(), getWidth(), rowHeight);
    updateRowComponents();
}

// The viewport scrolls by moving the list, and resizes the list's parent.
void KivFileListComponent::moved() { updateRowComponents(); }
void KivFileListComponent::parentSizeChanged() { updateRowComponents(); }
void KivFileListComponent::parentHierarchyChanged() { updateRowComponents(); }

bool KivFileListComponent::keyPressed (const juce::KeyPress& key)
{
    const int n = getNumRows();
    const int s = selectionIndex;

    // Comes before the selection test, so it also leaves an empty folder.
    if (key.getKeyCode() == juce::KeyPress::leftKey)
    {
        owner->goToParentDirectory();
        return true;
    }
    // Without a selection the remaining keys are swallowed and do nothing.
    if (s < 0)
        return true;

    // Unlike selectIndex() this doesn't clamp, so the callers below do.
    auto selectAndShow = [this, n] (int index) {
        if (n == 0)
        {
            selectionIndex = -1;
            return;
        }
        markRow (index);
        selectionIndex = index;
        scrollIntoView (index);
    };

    // Whole rows per view. Without a viewport it is 0, and the page keys stay on the current row.
    const int page = viewport != nullptr ? viewport->getViewHeight() / rowHeight : 0;
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();

    // Must be tested before the plain right key below. It returns false, so the key press is still
    // offered to other handlers after the load.
    if (code == juce::KeyPress::rightKey && (mods.isShiftDown() || mods.isCtrlDown()))
    {
        // A row whose name cannot be stored names no file.
        if (const auto f = getRowFile (s); f != juce::File() && ! f.isDirectory())
            owner->loadFile (f);
        return false;
    }
    if (code == juce::KeyPress::pageUpKey)
    {
        selectAndShow (juce::jmax (0, juce::jmin (s - page, n - 1)));
        return true;
    }
    if (code == juce::KeyPress::pageDownKey)
    {
        selectIndex (s + page);
        return true;
    }
    if (code == juce::KeyPress::upKey)
    {
        // Limits s to n first: with s = 12 left over from a longer folder and n = 5, this gives
        // row 4, the last one.
        selectAndShow (juce::jmax (0, juce::jmin (s, n) - 1));
        return true;
    }
    if (code == juce::KeyPress::downKey)
    {
        selectAndShow (juce::jmin (s + 1, n - 1));
        return true;
    }
    if (code == juce::KeyPress::rightKey)
    {
        // A copy of the file, since selectDirectory() may replace the rows it came from.
        if (const auto f = getRowFile (s); f != juce::File())
        {
            if (f.isDirectory())
            {
                owner->selectDirectory (f);
                // Acts on the rows the list holds once selectDirectory() returns. If there are
                // none, the selection becomes -1 and only the left key still does anything.
                selectIndex (0);
            }
            else
            {
                owner->restartPreview();
            }
        }
        return true;
    }
    return false;
}
