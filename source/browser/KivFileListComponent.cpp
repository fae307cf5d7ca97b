#include "browser/KivFileListComponent.h"

#include <vector>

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
    if (drawable == nullptr)
        return nullptr;
    drawable->replaceColour (juce::Colour (0xff000000), colour);
    if (cache.size() > 16) // scheme changes: keep only recent colours
        cache.erase (cache.begin());
    cache.push_back ({ item, colour, std::move (drawable) });
    return cache.back().drawable.get();
}
} // namespace

//==============================================================================
std::function<void (const juce::File&, bool)>& KivFileListEntryComponent::systemOpener()
{
    static std::function<void (const juce::File&, bool)> opener = [] (const juce::File& f, bool reveal) {
        if (reveal)
            f.revealToUser();
        else
            f.startAsProcess();
    };
    return opener;
}

KivFileListEntryComponent::KivFileListEntryComponent (const juce::File& f, IKivSelectedCallback& o, int index, bool folder)
    : file (f), owner (&o), scanIndex (index), isFolder (folder)
{
    if (isFolder)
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
    if (! file.isDirectory())
        menu.addItem (1, "Open file...");
    menu.addItem (2, "Open parent folder...");
    return menu;
}

void KivFileListEntryComponent::menuItemChosen (int result)
{
    if (result == 1)
        systemOpener() (file, true);
    else if (result == 2)
        systemOpener() (file.isDirectory() ? file : file.getParentDirectory(), false);
}

void KivFileListEntryComponent::mouseDown (const juce::MouseEvent& e)
{
    owner->selectEntry (file);
    if (e.mods.isRightButtonDown())
    {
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
    if (std::abs (offset.x) <= 3 && std::abs (offset.y) <= 3)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr || file.getFullPathName().isEmpty() || ! file.existsAsFile() || container->isDragAndDropActive())
        return;
    container->startDragging (juce::var (file.getFullPathName()), this, juce::ScaledImage(), false);
}

void KivFileListEntryComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    owner->entrySelected (file);
}

void KivFileListEntryComponent::paint (juce::Graphics& g)
{
    const int a = iconSize;
    float p = selected ? 0.17f : (hovered ? 0.1f : 0.0f) + ((scanIndex % 2) == 0 ? 0.05f : 0.0f);
    const auto text = findColour (KivColourIds::textColourId);
    g.fillAll (findColour (KivColourIds::backgroundColourId).interpolatedWith (text, p));
    if (auto* icon = sharedIcon (isFolder ? EmbeddedResources::folderIcon : EmbeddedResources::documentIcon, text))
        icon->drawWithin (g, juce::Rectangle<float> (0.0f, 0.0f, (float) a, (float) a), juce::RectanglePlacement::centred, 1.0f);
    g.setColour (text);
    g.setFont (KivGraphicHelper::getFont (13.0f, juce::Font::plain, KivGraphicHelper::defaultTypefaceName));
    const int width = isFolder ? getWidth() - 3 * a : getWidth() - a - 4;
    g.drawFittedText (file.getFileName(), a + 3, 0, width, getHeight(), juce::Justification::centredLeft, 1, 0.5f);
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
    removeAllChildren();
    rows.clear();
}

void KivFileListComponent::addRow (std::unique_ptr<KivFileListEntryComponent> row)
{
    auto* r = rows.add (row.release());
    addAndMakeVisible (r);
}

juce::File KivFileListComponent::getSelectedFile() const
{
    if (auto* row = rows[selectionIndex])
        return row->getFile();
    return {};
}

void KivFileListComponent::entrySelected (juce::File file)
{
    if (file.isDirectory())
        owner->selectDirectory (file);
    else
        owner->loadFile (file);
}

void KivFileListComponent::selectEntry (juce::File file)
{
    selectionIndex = -1;
    for (int i = 0; i < rows.size(); ++i)
    {
        const bool match = rows[i]->getFile() == file && selectionIndex < 0;
        rows[i]->setSelected (match);
        if (match)
            selectionIndex = i;
    }
    owner->openFile (file);
}

void KivFileListComponent::addFavorite (juce::File folder)
{
    owner->addFavoriteDirectory (folder);
}

void KivFileListComponent::selectIndex (int index)
{
    if (rows.isEmpty())
    {
        selectionIndex = -1;
        return;
    }
    index = juce::jlimit (0, rows.size() - 1, index);
    selectEntry (rows[index]->getFile());
    selectionIndex = index;
    scrollIntoView (index);
}

void KivFileListComponent::scrollIntoView (int index)
{
    auto* row = rows[index];
    if (viewport == nullptr || row == nullptr)
        return;
    const int visibleTop = viewport->getViewPositionY();
    const int visibleHeight = viewport->getViewHeight();
    if (row->getY() < visibleTop)
        viewport->setViewPosition (viewport->getViewPositionX(), row->getY());
    else if (row->getBottom() > visibleTop + visibleHeight)
        viewport->setViewPosition (viewport->getViewPositionX(), row->getBottom() - visibleHeight);
}

void KivFileListComponent::resized()
{
    for (auto* row : rows)
        row->setBounds (row->getX(), row->getY(), getWidth(), 24);
}

bool KivFileListComponent::keyPressed (const juce::KeyPress& key)
{
    const int n = rows.size();
    const int s = selectionIndex;

    if (key.getKeyCode() == juce::KeyPress::leftKey)
    {
        owner->goToParentDirectory();
        return true;
    }
    if (s < 0)
        return true;

    auto selectAndShow = [this, n] (int index) {
        if (n == 0)
        {
            selectionIndex = -1;
            return;
        }
        selectEntry (rows[index]->getFile());
        selectionIndex = index;
        scrollIntoView (index);
    };

    const int rowHeight = (s < n && rows[s]->getHeight() > 0) ? rows[s]->getHeight() : 24;
    const int page = viewport != nullptr ? viewport->getViewHeight() / rowHeight : 0;
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();

    if (code == juce::KeyPress::rightKey && (mods.isShiftDown() || mods.isCtrlDown()))
    {
        if (s < n && ! rows[s]->getFile().isDirectory())
            owner->loadFile (rows[s]->getFile());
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
        if (s < n)
        {
            const auto f = rows[s]->getFile();
            if (f.isDirectory())
            {
                owner->selectDirectory (f);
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
